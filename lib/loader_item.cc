// Design description loader, items: one "item" element becomes one
// register record, with its params, repeat and metric; an irregular field
// is reported and the rest of the item still read.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <optional>
#include <string>

#include "c_util.h"
#include "loader_xml.h"
#include "log.h"
#include "parser.h"

using orvik::xstrdup;
using namespace orvik::loader_xml;

namespace {

char err_msg[orvik::kErrMsgSize];

uint32_t parse_size(const char *text, const module_reg_t *reg) {
  if (strcmp(text, "W") == 0) return SIZE_W;
  if (strcmp(text, "D") == 0) return SIZE_D;
  if (strcmp(text, "S") == 0) return SIZE_S;
  // "size" may come before "name": the name is not known yet then.
  orvik::log_msg(err_msg, 2, "Unknown register size in %s",
                 reg->name ? reg->name : "(unnamed)");
  return SIZE_W;
}

// Only the first two characters count: "RWX" is RW and "CNTR" is CNT, but
// a lone "R" matches nothing.
uint32_t parse_access(const char *text) {
  if (strncmp(text, "RW", 2) == 0) return ACCESS_RW;
  if (strncmp(text, "CN", 2) == 0) return ACCESS_CNT;
  if (strncmp(text, "RO", 2) == 0) return ACCESS_RO;
  if (strncmp(text, "CF", 2) == 0) return ACCESS_CFG;
  return ACCESS_NONE;
}

void parse_repeat(const xmlNode *element, module_reg_t *reg) {
  read_int32(ElementText(element).c_str(), &reg->repeat);
  AttrText inc(element, "incoffset");
  if (inc.present()) read_int32(inc.c_str(), &reg->incoffset);
}

param_t *parse_param(const xmlNode *element) {
  param_t *param = new_param();
  std::unique_ptr<param_t *, void (*)(param_t **)> guard(&param, free_1param);
  AttrText value(element, "value");
  if (value.present()) read_int64(value.c_str(), &param->value);
  AttrText uimg(element, "uimg");
  if (uimg.present()) param->uimg = xstrdup(uimg.c_str());
  AttrText showtext(element, "showtext");
  if (showtext.present() && strcmp(showtext.c_str(), "0") == 0) param->showtext = 0;
  param->text = xstrdup(ElementText(element).c_str());
  guard.release();
  return param;
}

// What an item element has given so far, beyond the record's own fields.
struct ItemProgress {
  bool has_name = false;
  bool has_display = false;
  param_t **params_tail = nullptr;
  // An "access" text that names no access kind: the item is never read.
  std::optional<std::string> unknown_access;
};

// The optional "metric" element: how monitoring exports the item.  A type
// other than gauge, counter or link, or a unit that is not a word of
// letters, digits and underscores, is reported and ignored.
void parse_metric(const xmlNode *element, module_reg_t *reg) {
  AttrText type(element, "type");
  if (type.present()) {
    if (strcmp(type.c_str(), "counter") == 0)
      reg->metric = METRIC_COUNTER;
    else if (strcmp(type.c_str(), "link") == 0)
      reg->metric = METRIC_LINK;
    else if (strcmp(type.c_str(), "gauge") == 0)
      reg->metric = METRIC_GAUGE;
    else
      orvik::log_msg(err_msg, 2, "Unknown metric type '%s', using gauge", type.c_str());
  }
  AttrText unit(element, "unit");
  if (!unit.present()) return;
  const char *u = unit.c_str();
  bool word = *u != '\0';
  for (const char *c = u; *c != '\0'; ++c)
    if (!isalnum(static_cast<unsigned char>(*c)) && *c != '_') word = false;
  if (!word) {
    orvik::log_msg(err_msg, 2, "Invalid metric unit '%s', ignored", u);
    return;
  }
  replace_text(&reg->metric_unit, u);
}

void apply_item_field(const xmlNode *child, module_reg_t *reg, ItemProgress &seen) {
  const char *tag = as_text(child->name);
  if (strcmp(tag, "param") == 0) {
    *seen.params_tail = parse_param(child);
    seen.params_tail = &(*seen.params_tail)->next;
    return;
  }
  if (strcmp(tag, "repeat") == 0) return parse_repeat(child, reg);
  if (strcmp(tag, "comment") == 0) return;
  if (strcmp(tag, "metric") == 0) return parse_metric(child, reg);

  ElementText text(child);
  if (strcmp(tag, "name") == 0) {
    replace_text(&reg->name, text.c_str());
    seen.has_name = true;
  } else if (strcmp(tag, "display") == 0) {
    replace_text(&reg->display, text.c_str());
    seen.has_display = true;
  } else if (strcmp(tag, "offset") == 0) {
    read_hex32(text.c_str(), &reg->offset);
  } else if (strcmp(tag, "bitmask") == 0) {
    read_hex32(text.c_str(), &reg->bitmask);
  } else if (strcmp(tag, "mdiodev") == 0) {
    read_dec32(text.c_str(), &reg->mdiodev);
  } else if (strcmp(tag, "size") == 0) {
    reg->size = parse_size(text.c_str(), reg);
  } else if (strcmp(tag, "access") == 0) {
    reg->access = parse_access(text.c_str());
    if (reg->access == ACCESS_NONE)
      seen.unknown_access = text.c_str();
    else
      seen.unknown_access.reset();
  } else if (strcmp(tag, "format") == 0) {
    reg->format = parse_format(text.c_str());
  } else {
    orvik::log_msg(err_msg, 2, "unused parameter %s: %s\n", tag, text.c_str());
  }
}

// Decides what becomes of a filled record: an item with neither name nor
// display is dropped, one with only one of them is kept with the other as
// the empty text (every copy and every front end needs all three texts).
module_reg_t *finish_item(module_reg_t *reg, const ItemProgress &seen) {
  if (!seen.has_name && !seen.has_display) {
    free_module_reg(&reg);
    return nullptr;
  }
  if (!seen.has_name || !seen.has_display) {
    orvik::log_msg(err_msg, 2,
                   "Configuration file is probably malformed - some item is not set");
    if (!seen.has_name) reg->name = xstrdup("");
    if (!seen.has_display) reg->display = xstrdup("");
  }
  // A typo in the access kind leaves an item that is never read; say which.
  if (seen.unknown_access)
    orvik::log_msg(err_msg, 1, "Unknown access '%s' of item %s: it is never read",
                   seen.unknown_access->c_str(), reg->name);
  return reg;
}

}  // namespace

extern "C" {

int32_t reg_type_val(const char *text) {
  if (text == nullptr) text = "";
  if (strncmp(text, "VQBUS", 5) == 0) return BUS_VQBUS;
  if (strncmp(text, "MDIO", 4) == 0) return BUS_MDIO;
  orvik::log_msg(err_msg, 2, "Unknown BUS type '%s', using VQBUS", text);
  return BUS_VQBUS;
}

uint32_t parse_format(const char *text) {
  // The first keyword the text begins with wins, in this order; so
  // HEXADECIMAL is HEX and CONFIGURATION is CONFIG.
  static constexpr struct {
    const char *keyword;
    uint32_t code;
  } kFormats[] = {
      {"HEX", FORMAT_HEX},         {"BIN", FORMAT_BIN},
      {"DEC", FORMAT_DEC},         {"SWITCH", FORMAT_SWITCH},
      {"HIST", FORMAT_HIST},       {"INDICATE", FORMAT_INDICATE},
      {"TIMESTAMP", FORMAT_TIMESTAMP}, {"HEADER", FORMAT_HEADER},
      {"VSWITCH", FORMAT_VSWITCH}, {"VINDICATE", FORMAT_VINDICATE},
      {"ENUM", FORMAT_ENUM},       {"CONFIG", FORMAT_CONFIG},
  };
  if (text == nullptr) return FORMAT_UNKNOWN;
  for (const auto &f : kFormats)
    if (strncmp(text, f.keyword, strlen(f.keyword)) == 0) return f.code;
  return FORMAT_UNKNOWN;
}

module_reg_t *parse_item_tag(xmlNode *item, int32_t bus, const char *header) try {
  if (item == nullptr || !named(item, "item")) return nullptr;
  module_reg_t *reg = new_module_reg_t();
  std::unique_ptr<module_reg_t *, void (*)(module_reg_t **)> guard(&reg, free_module_reg);
  reg->bus = bus;
  reg->module_name = xstrdup(header ? header : "");
  ItemProgress seen;
  seen.params_tail = &reg->params;
  for (const xmlNode *c = item->children; c != nullptr; c = c->next)
    if (is_element(c)) apply_item_field(c, reg, seen);
  guard.release();
  return finish_item(reg, seen);
} catch (...) {
  return nullptr;
}

}  // extern "C"
