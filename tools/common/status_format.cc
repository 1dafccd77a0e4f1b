// JSON form of the value list, and what the console report and both
// machine-readable forms share.
#include "status_format.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <time.h>

#include <charconv>
#include <cmath>

#include "console_text.h"
#include "format_text.h"
#include "html.h"
#include "json_text.h"
#include "tessel.h"

namespace orvik_status {

namespace {

// Indexed by the format code: format_keyword returns kFormats[format], so the k-th keyword names
// code k, and any code past the end of the table gives "UNKNOWN".
const char *const kFormats[] = {"HEX",       "DEC",  "BIN",        "SWITCH", "VSWITCH",
                                "HIST",      "INDICATE", "VINDICATE", "TIMESTAMP", "HEADER",
                                "ENUM",      "CONFIG"};
// Indexed by the access code in the same way; any code past the end gives "NONE".
const char *const kAccess[] = {"NONE", "RO", "RW", "CNT", "CFG"};

// Formats whose values Rates keeps without a counter mark. A SWITCH item, for example, gets a rate
// only when its register record says METRIC_COUNTER.
bool counts(uint32_t format) {
  return format == FORMAT_DEC || format == FORMAT_HEX || format == FORMAT_HIST;
}

}  // namespace

// Texts from the card or the description may hold any bytes: what is not
// UTF-8 becomes U+FFFD, control characters are escaped, everything else is
// copied.
void append_json_string(std::string *out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  *out += '"';
  // When plain_text accepts the text, it goes out between quotes unchanged, and the byte-by-byte
  // pass below is skipped.
  if (plain_text(text)) {
    *out += text;
    *out += '"';
    return;
  }
  // Invalid sequences are already replaced here. Bytes of 0x80 and above fall through to the
  // default branch and are copied unchanged.
  for (char c : valid_utf8(text)) {
    switch (c) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\b': *out += "\\b"; break;
      case '\f': *out += "\\f"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          *out += "\\u00";
          *out += kHex[c >> 4];
          *out += kHex[c & 0xF];
        } else {
          *out += c;
        }
    }
  }
  *out += '"';
}

namespace {

// ,"name":{"card":...,"chip":...} of one network interface.
void write_interface(JsonText &j, const char *name, const char *card, const char *chip) {
  // Starts with a comma because it is only called after the board_subtype member.
  j.raw(",\"");
  j.raw(name);
  j.raw("\":{\"card\":");
  j.text(card);
  j.raw(",\"chip\":");
  j.text(chip);
  j.raw("}");
}

}  // namespace

// Writes only the member and its object, with no outer braces. Each caller opens the document
// object and adds the comma that follows.
void write_identification(JsonText &j, const Identity &id) {
  j.key("identification");
  j.raw("{\"firmware_version\":");
  j.number(uint64_t{id.fw_version});
  j.raw(",\"board\":");
  j.text(id.board);
  j.raw(",\"board_subtype\":");
  j.text(id.board_subtype);
  write_interface(j, "if0", id.if0_card, id.if0_chip);
  write_interface(j, "if1", id.if1_card, id.if1_chip);
  j.raw("}");
}

namespace {

// Leaves the section object and its items array open. write_sections_doc closes both with "]}"
// when the section number changes or the list ends. The name is null for a number outside
// 1..names.size(), such as section 0.
void write_section_head(JsonText &j, const ValueView &view, int32_t number) {
  const std::vector<std::string> &names = *view.names;
  j.raw("{");
  j.key("number");
  j.number(int64_t{number});
  j.raw(",");
  j.key("name");
  if (number >= 1 && static_cast<size_t>(number) <= names.size())
    j.text(names[number - 1].c_str());
  else
    j.text(static_cast<const char *>(nullptr));
  j.raw(",");
  j.key("items");
  j.raw("[");
}

// The fixed keys go out with their punctuation in one piece each.
void write_name_fields(JsonText &j, const value_t &v, int32_t section) {
  // Used alone for the names document and as the first fields of each values item, so both
  // documents share name, label and section.
  j.raw("\"name\":");
  j.text(v.name);
  j.raw(",\"label\":");
  j.text(v.display);
  j.raw(",\"section\":");
  j.number(int64_t{section});
}

// display is set to the item's "display" text; false where it is null.
bool write_value_item(JsonText &j, const value_t &v, int32_t section, const Rates *rates,
                      std::string *display) {
  write_name_fields(j, v, section);
  j.raw(",\"format\":\"");
  j.raw(format_keyword(v.format));
  j.raw("\",\"access\":\"");
  j.raw(access_keyword(v.access));
  // Only RW and CFG access count as writable.
  j.raw(v.access == ACCESS_RW || v.access == ACCESS_CFG ? "\",\"writable\":true"
                                                        : "\",\"writable\":false");
  // The raw value is written even when valid is false.
  j.raw(value_valid(v) ? ",\"valid\":true,\"value\":" : ",\"valid\":false,\"value\":");
  j.value(v.value);
  j.raw(",\"text\":");
  j.text(value_text(v).c_str());
  // The result decides whether "display" is a string or null. The text left in display also goes
  // to the caller's further fields.
  bool shown = html_plain_value_text(v, display);
  j.raw(",");
  j.key("display");
  j.text(shown ? display->c_str() : nullptr);
  double per_second = 0;
  // Without Rates, or for kNone, no rate key is written. kReset writes a null rate and
  // "reset":true instead.
  Rate rate = rates != nullptr ? rates->rate(v, &per_second) : Rate::kNone;
  if (rate == Rate::kRate) {
    j.raw(",");
    j.key("rate");
    j.real(per_second);
  } else if (rate == Rate::kReset) {
    j.raw(",\"rate\":null,\"reset\":true");
  }
  return shown;
}

// The document: the identification, then the entries grouped into runs of
// one section in list order; write_item(j, entry, section) writes the
// fields of each entry that is not a heading.
template <typename WriteItem>
void write_sections_doc(FILE *out, const ValueView &view, WriteItem write_item,
                        double time = -1) {
  JsonText j(out);
  j.raw("{");
  write_identification(j, view.identity);
  if (time >= 0) {
    j.raw(",");
    j.key("time");
    j.real(time);
  }
  j.raw(",");
  j.key("sections");
  j.raw("[");
  // A run ends whenever the section number changes, so one section can appear twice. For example,
  // sections 1,1,2,1 give three runs.
  bool open = false;
  int32_t current = 0;
  size_t i = 0;
  for (const value_list_t *n = view.list; n != nullptr; n = n->next, ++i) {
    // Without a sections array, every entry is in section 0: one run with a null name.
    int32_t number = view.sections != nullptr ? view.sections[i] : 0;
    if (!open || number != current) {
      if (open) j.raw("]},");
      write_section_head(j, view, number);
      open = true;
      current = number;
    } else {
      j.raw(",");
    }
    const value_t &v = *n->data;
    j.raw("{");
    if (v.format == FORMAT_HEADER) {
      j.key("heading");
      j.text(v.display);
    } else {
      write_item(j, v, number);
    }
    j.raw("}");
    j.maybe_flush();
  }
  // Closes the last run. An empty list opens no section and leaves "sections":[].
  if (open) j.raw("]}");
  j.raw("]}\n");
}

}  // namespace

std::string value_text(const value_t &v) {
  // Checked before the status, so UINT64_MAX shows "MAX" even when its status is STATUS_NA.
  // value_valid follows the same order.
  if (v.value == UINT64_MAX) return "MAX";
  if (v.status == STATUS_NA) return "N/A";
  char buf[64];
  switch (v.format) {
    case FORMAT_HEX: {
      // "0x%llX"
      buf[0] = '0';
      buf[1] = 'x';
      // to_chars writes lower-case digits; the loop raises them. For example, 42 becomes "2a" and
      // then "0x2A".
      char *end = std::to_chars(buf + 2, buf + sizeof buf, v.value, 16).ptr;
      for (char *p = buf + 2; p < end; ++p)
        if (*p >= 'a') *p = static_cast<char>(*p - 'a' + 'A');
      return std::string(buf, end);
    }
    case FORMAT_BIN: {
      char *bits = nullptr;
      // The buffer printbits fills is copied and then freed here. A null result gives an empty
      // text.
      printbits(&bits, v.value);
      std::string text = bits != nullptr ? bits : "";
      free(bits);
      return text;
    }
    case FORMAT_SWITCH:
    case FORMAT_INDICATE:
      return v.value != 0 ? "ON" : "OFF";
    case FORMAT_TIMESTAMP: {
      uint32_t sec = 0, nsec = 0;
      tl_interpret_time(&v.value, &sec, &nsec);
      // Nanoseconds are padded to nine digits. For example, sec 5 and nsec 1200 give
      // "5s000001200ns".
      snprintf(buf, sizeof buf, "%us%09uns", sec, nsec);
      return buf;
    }
    default:
      // Every format not named above, VSWITCH and VINDICATE included, shows the decimal number.
      return std::string(buf, std::to_chars(buf, buf + sizeof buf, v.value).ptr);
  }
}

bool value_valid(const value_t &v) { return v.value == UINT64_MAX || v.status != STATUS_NA; }

const char *format_keyword(uint32_t format) {
  return format < std::size(kFormats) ? kFormats[format] : "UNKNOWN";
}

const char *access_keyword(uint32_t access) {
  return access < std::size(kAccess) ? kAccess[access] : "NONE";
}

Identity library_identity() {
  return Identity{ovkc_fw_version, ovkc_board,    ovkc_board_subtype, ovkc_if0_card,
                  ovkc_if0_chip,   ovkc_if1_card, ovkc_if1_chip};
}

std::string init_error(int rc) {
  if (rc == OVKC_INIT_NOT_FOUND) return "Error - could not open configuration file";
  if (rc == OVKC_INIT_TOO_LARGE)
    return "Error - the design description expands to more than " +
           std::to_string(OVKC_MAX_RECORDS) + " items";
  return "Error - initialisation of ovkc";
}

std::vector<std::string> section_names() {
  std::vector<std::string> names;
  // The names are copied before the list is freed, so the result does not depend on the library's
  // list. A null name becomes "".
  name_list_t *list = ovkc_get_namelist();
  for (const name_list_t *n = list; n != nullptr; n = n->next)
    names.emplace_back(n->name != nullptr ? n->name : "");
  ovkc_free_namelist(&list);
  return names;
}

ValueView current_values(const std::vector<std::string> &names) {
  return ValueView{ovkc_get_datalist(), ovkc_get_datalist_sections(), &names, library_identity(),
                   ovkc_get_datalist_items()};
}

void Rates::update(const value_list_t *list, const module_reg_t *const *items) {
  // The last round becomes the previous one and current_ is refilled. have_previous_ first turns
  // true on the second update, so the first round has no rates.
  previous_.swap(current_);
  previous_time_ = current_time_;
  have_previous_ = have_current_;
  current_.clear();
  size_t i = 0;
  for (const value_list_t *n = list; n != nullptr; n = n->next, ++i) {
    const value_t &v = *n->data;
    // items runs parallel to the list. When it is given, every entry needs a record, since
    // items[i] is read without a check.
    bool counter = items != nullptr && items[i]->metric == METRIC_COUNTER;
    // MAX and N/A values are not stored, so rate finds nothing for them and gives kNone. For two
    // entries with one name, the later value overwrites the earlier one.
    if ((counts(v.format) || counter) && v.status != STATUS_NA && v.value != UINT64_MAX &&
        v.name != nullptr)
      current_[v.name] = v.value;
  }
  current_time_ = Clock::now();
  have_current_ = true;
}

Rate Rates::rate(const value_t &v, double *per_second) const {
  if (!have_previous_ || v.name == nullptr) return Rate::kNone;
  auto now = current_.find(v.name);
  auto before = previous_.find(v.name);
  if (now == current_.end() || before == previous_.end()) return Rate::kNone;
  std::chrono::duration<double> elapsed = current_time_ - previous_time_;
  // A zero interval would divide by zero, so it gives no rate.
  if (elapsed.count() <= 0) return Rate::kNone;
  // A register that was cleared or wrapped has no rate for this round.
  if (now->second < before->second) return Rate::kReset;
  *per_second = static_cast<double>(now->second - before->second) / elapsed.count();
  return Rate::kRate;
}

void write_json_identification(FILE *out, const Identity &id) {
  JsonText j(out);
  j.raw("{");
  write_identification(j, id);
  j.raw("}\n");
}

void write_json_sections(FILE *out, const std::vector<std::string> &names,
                         const Identity &id) {
  JsonText j(out);
  j.raw("{");
  write_identification(j, id);
  j.raw(",\"sections\":[");
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) j.raw(",");
    j.raw("{\"number\":");
    // Numbered from 1, matching the section numbers of the value entries.
    j.number(uint64_t{i + 1});
    j.raw(",\"name\":");
    j.text(names[i].c_str());
    j.raw("}");
  }
  j.raw("]}\n");
}

void write_json_names(FILE *out, const ValueView &view) {
  write_sections_doc(out, view, write_name_fields);
}

void write_json_values(FILE *out, const ValueView &view, const Rates *rates,
                       const ItemFields &more, double time) {
  std::string display;
  // One display string serves every item; write_value_item refills it for each one.
  write_sections_doc(
      out, view,
      [&](JsonText &j, const value_t &v, int32_t section) {
        bool shown = write_value_item(j, v, section, rates, &display);
        // The extra fields are appended after the item's own fields, before write_sections_doc
        // closes the object.
        if (more) more(v, shown ? &display : nullptr, j.buffer());
      },
      time);
}

void write_json_error(FILE *out, unsigned status, const char *message) {
  JsonText j(out);
  j.raw("{\"error\":{\"status\":");
  j.number(uint64_t{status});
  j.raw(",\"message\":");
  j.text(message);
  j.raw("}}\n");
}

double wall_time() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    uint32_t cp = 0;
    // A length of 0 means no valid sequence starts at i. Each such byte is replaced on its own, so
    // three bad bytes give three U+FFFD.
    size_t len = orvik::utf8_sequence(text.data() + i, text.size() - i, &cp);
    if (len != 0) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::string console_text(const char *text) {
  std::string out = text != nullptr ? text : "";
  // Works in place on the copy, so the caller's text is left unchanged.
  orvik::make_printable(out.data(), out.size());
  return out;
}

}  // namespace orvik_status
