// Design description loader: parses addresses.xml with libxml2 and builds
// the register list, one record per item, per repeated instance and per
// module instance.
//
// The loader never stops early except at the root: whatever can be read
// becomes the register list and every irregularity is only reported.  Lists
// are built with a tail pointer so that loading stays linear in the size of
// the description however many modules and instances it holds.
#include <err.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "c_util.h"
#include "loader_xml.h"
#include "log.h"
#include "loader_limit.h"
#include "parser.h"
#include "stat.h"

using orvik::xstrdup;
using namespace orvik::loader_xml;

namespace {

char err_msg[orvik::kErrMsgSize];

// No network access: a description is a local file, and a hostile one must
// not make the card tool fetch anything.  Entities stay unsubstituted as
// with xmlParseFile.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_COMPACT;

// The records a load may still make.  Records are counted before they are
// made, so a small description that would expand to more than the memory
// holds is refused before it takes any; once refused, the rest of the walk
// makes nothing.  Set only for the length of one load_config_limited.
struct RecordBudget {
  uint64_t left;
  bool exceeded = false;
};
RecordBudget *budget = nullptr;

// False, and the load refused, when n more records would pass the limit.
bool take_records(uint64_t n) {
  if (budget == nullptr) return true;
  if (budget->exceeded || n > budget->left) {
    budget->exceeded = true;
    return false;
  }
  budget->left -= n;
  return true;
}

bool refused() { return budget != nullptr && budget->exceeded; }

// Owns a register list while it is being built and keeps its last node, so
// appending costs nothing however long the list grows.
class RegList {
 public:
  RegList() = default;
  RegList(const RegList &) = delete;
  RegList &operator=(const RegList &) = delete;
  ~RegList() { free_config_list(&head_); }

  // Appends a whole list with the messages of concat_module_list.  Handing
  // it our last node instead of the head keeps it from walking the list.
  void append(module_reg_list_t *other) {
    if (tail_ == nullptr) {
      concat_module_list(&head_, other);
      tail_ = head_;
    } else {
      concat_module_list(&tail_, other);
    }
    settle_tail();
  }

  // Appends one record, taking ownership.
  void push(module_reg_t *reg) {
    module_reg_list_t *node = new_module_reg_list_t();
    node->data = reg;
    if (tail_ == nullptr)
      head_ = node;
    else
      tail_->next = node;
    tail_ = node;
  }

  module_reg_list_t *head() const { return head_; }
  module_reg_list_t **tail_slot() { return &tail_; }

  module_reg_list_t *release() {
    module_reg_list_t *head = head_;
    head_ = tail_ = nullptr;
    return head;
  }

 private:
  void settle_tail() {
    while (tail_ != nullptr && tail_->next != nullptr) tail_ = tail_->next;
  }

  module_reg_list_t *head_ = nullptr;
  module_reg_list_t *tail_ = nullptr;
};

class AddressList {
 public:
  AddressList() = default;
  AddressList(const AddressList &) = delete;
  AddressList &operator=(const AddressList &) = delete;
  ~AddressList() { free_address_list(&head_); }

  void append(address_list_t *list) {
    *tail_ = list;
    while (*tail_ != nullptr) tail_ = &(*tail_)->next;
  }
  const address_list_t *head() const { return head_; }
  address_list_t *release() {
    address_list_t *head = head_;
    head_ = nullptr;
    tail_ = &head_;
    return head;
  }

 private:
  address_list_t *head_ = nullptr;
  address_list_t **tail_ = &head_;
};

// ---- modules -----------------------------------------------------------

const xmlNode *find_child(const xmlNode *parent, const char *name) {
  for (const xmlNode *c = parent->children; c != nullptr; c = c->next)
    if (named(c, name)) return c;
  return nullptr;
}

// The bus and header of a module element carry over to the next module of
// the same "modules" element when that one does not name its own.
struct ModuleDefaults {
  int32_t bus = BUS_VQBUS;
  std::optional<std::string> header;

  void update(const xmlNode *module) {
    AttrText bus_attr(module, "bus");
    if (bus_attr.present()) bus = reg_type_val(bus_attr.c_str());
    AttrText header_attr(module, "header");
    if (header_attr.present()) header = header_attr.c_str();
  }
  const char *header_text() const { return header ? header->c_str() : nullptr; }
};

module_reg_list_t *build_module(xmlNode *module, const ModuleDefaults &defaults) {
  AddressList addresses;
  for (xmlNode *c = module->children; c != nullptr; c = c->next)
    if (named(c, "addresses")) addresses.append(get_addresses(c));
  module_reg_list_t *list = parse_module_tag(module, defaults.bus, defaults.header_text());
  map_modules(list, addresses.head());
  return list;
}

void print_attributes(const xmlNode *node) {
  for (const xmlAttr *a = node->properties; a != nullptr; a = a->next) {
    XmlString value(xmlNodeListGetString(node->doc, a->children, 1));
    orvik::log_msg(err_msg, 2, "%s:%s\n", as_text(a->name),
                   value ? as_text(value.get()) : "");
  }
}

void print_node(const xmlNode *node) {
  if (is_element(node)) {
    orvik::log_msg(err_msg, 1, "node type: Element, name: %s\n", as_text(node->name));
    if (orvik::log_enabled(2)) print_attributes(node);
  } else if (node->type == XML_TEXT_NODE && node->parent != nullptr &&
             named(node->parent, "param")) {
    orvik::log_msg(err_msg, 2, "node type: text, name: %s\n",
                   node->content ? as_text(node->content) : "");
  }
}

}  // namespace

extern "C" {

address_list_t *get_addresses(xmlNode *addresses) try {
  if (addresses == nullptr) return nullptr;
  AddressList list;
  for (const xmlNode *c = addresses->children; c != nullptr; c = c->next) {
    if (!named(c, "address")) continue;
    AttrText ba(c, "ba");
    if (!ba.present()) continue;
    orvik::log_msg(err_msg, 1, "ba: %s\n", ba.c_str());
    int64_t address;
    if (!read_int64(ba.c_str(), &address)) {
      orvik::log_msg(err_msg, 2, "Cannot parse base address '%s'", ba.c_str());
      continue;
    }
    orvik::log_msg(err_msg, 1, "addresses tag: %llx\n",
                   static_cast<unsigned long long>(address));
    list.append(create_address_list(static_cast<uint64_t>(address)));
  }
  return list.release();
} catch (...) {
  return nullptr;
}

// A heading is no register: it is never read (access NONE), and its offset
// is the last byte of the 24-bit local-bus offset space, a place no word of
// a module window starts at, so a heading never shares a register's key.
constexpr uint32_t kHeadingOffset = 0xFFFFFF;

module_reg_t *create_header(module_reg_t *item) {
  if (item == nullptr || item->params == nullptr) return nullptr;
  module_reg_t *heading = copy_reg(item);
  param_t *first = item->params;
  replace_text(&heading->display, first->text ? first->text : "");
  heading->format = FORMAT_HEADER;
  heading->repeat = 0;
  heading->access = ACCESS_NONE;
  heading->offset = kHeadingOffset;
  item->params = first->next;
  free_1param(&first);
  return heading;
}

// Most instances one item may have; far more than any register file holds.
constexpr int32_t kMaxRepeat = 1 << 16;

void check_repeat(module_reg_list_t **tail) {
  if (tail == nullptr || *tail == nullptr || (*tail)->data == nullptr) return;
  module_reg_t *first = (*tail)->data;
  const int32_t count = first->repeat;
  if (count == 0 || count == -1) {
    first->repeat = 0;
    return;
  }
  if (count < -1 || count > kMaxRepeat) {
    // As an unsigned count this would ask for billions of instances: one
    // line of a description must not exhaust the memory of the tools.
    orvik::log_msg(err_msg, 2, "Invalid repeat count %i in %s, using 0", count,
                   first->name ? first->name : "(unnamed)");
    first->repeat = 0;
    return;
  }
  if (!take_records(static_cast<uint64_t>(count) - 1)) return;
  module_reg_t *tmpl = copy_reg(first);
  module_reg_list_t tmpl_node = {tmpl, nullptr};  // for get_bus_interval
  module_reg_list_t *last = *tail;
  // 64-bit counter: a count of INT32_MAX must not overflow the loop.
  for (int64_t k = 1; k <= count; ++k) {
    module_reg_t *inst = first;
    if (k > 1) {
      inst = copy_reg(tmpl);
      // Instance k lies k steps after instance 1; the product wraps like
      // the 32-bit arithmetic the address maps were written for.
      int32_t steps = static_cast<int32_t>(static_cast<uint32_t>(k) *
                                           static_cast<uint32_t>(tmpl->incoffset));
      inst->offset = static_cast<uint32_t>(tmpl->offset + get_bus_interval(&tmpl_node, steps));
      module_reg_list_t *node = new_module_reg_list_t();
      node->data = inst;
      last->next = node;
      last = node;
    }
    if (tmpl->params != nullptr && tmpl->params->text != nullptr) {
      param_t *label = tmpl->params;
      replace_text(&inst->display, label->text);
      tmpl->params = label->next;
      free_1param(&label);
    } else {
      index_string(&inst->display, static_cast<int32_t>(k), ' ');
    }
    index_string(&inst->name, static_cast<int32_t>(k), '-');
    inst->repeat_index = static_cast<int32_t>(k);
  }
  free_module_reg(&tmpl);
  first->repeat = 0;
  *tail = last;
}

void map_modules(module_reg_list_t *list, const address_list_t *addresses) {
  if (addresses == nullptr) {
    orvik::log_msg(err_msg, 2, "Error - missing base addresses");
    return;
  }
  if (list == nullptr) return;
  size_t first_len = 0;
  module_reg_list_t *last = list;
  for (module_reg_list_t *n = list; n != nullptr; n = n->next) {
    n->data->baddr = static_cast<uint32_t>(addresses->address);
    n->data->instance = 1;
    last = n;
    ++first_len;
  }
  uint64_t further = 0;
  for (const address_list_t *a = addresses->next; a != nullptr; a = a->next) ++further;
  if (!take_records(further * first_len)) return;
  int32_t k = 2;
  for (const address_list_t *a = addresses->next; a != nullptr; a = a->next, ++k) {
    module_reg_list_t *src = list;
    for (size_t i = 0; i < first_len; ++i, src = src->next) {
      module_reg_t *copy = copy_reg(src->data);
      copy->baddr = static_cast<uint32_t>(a->address);
      copy->instance = k;
      index_string(&copy->name, k, '~');
      index_string(&copy->module_name, k, ' ');
      module_reg_list_t *node = new_module_reg_list_t();
      node->data = copy;
      last->next = node;
      last = node;
    }
  }
}

module_reg_list_t *parse_module_tag(xmlNode *module, int32_t bus, const char *header) try {
  if (module == nullptr) return nullptr;
  const xmlNode *items = find_child(module, "items");
  if (items == nullptr) {
    orvik::log_msg(err_msg, 2, "tmp == NULL\n");
    return nullptr;
  }
  if (items->children == nullptr) {
    orvik::log_msg(err_msg, 2, "tmp->children == NULL\n");
    return nullptr;
  }
  RegList list;
  for (xmlNode *c = items->children; c != nullptr && !refused(); c = c->next) {
    if (!is_element(c)) continue;
    module_reg_t *reg = parse_item_tag(c, bus, header);
    if (reg == nullptr) {
      orvik::log_msg(err_msg, 2, "item is NULL\n");
      continue;
    }
    if (!take_records(reg->format == FORMAT_HIST && reg->params != nullptr ? 2 : 1)) {
      free_module_reg(&reg);
      break;
    }
    if (reg->format == FORMAT_HIST && reg->params != nullptr) {
      module_reg_t *heading = create_header(reg);
      if (heading != nullptr) list.push(heading);
    }
    list.push(reg);
    check_repeat(list.tail_slot());
  }
  return list.release();
} catch (...) {
  return nullptr;
}

module_reg_list_t *parse_modules_tag(xmlNode *modules) try {
  if (modules == nullptr) return nullptr;
  orvik::log_msg(err_msg, 1, "module: %s\n", as_text(modules->name));
  RegList result;
  ModuleDefaults defaults;
  for (xmlNode *m = modules->children; m != nullptr && !refused(); m = m->next) {
    if (!is_element(m)) continue;
    defaults.update(m);
    result.append(build_module(m, defaults));
  }
  return result.release();
} catch (...) {
  return nullptr;
}

module_reg_list_t *load_xml_config(xmlNode *root) try {
  if (root == nullptr) return nullptr;
  if (!named(root, "device")) {
    orvik::log_msg(err_msg, 2, "Invalid root tag %s", as_text(root->name));
    return nullptr;
  }
  // The table grows: a description may hold any number of groups.
  std::vector<xmlNode *> groups;
  for (xmlNode *c = root->children; c != nullptr; c = c->next) {
    if (!is_element(c)) continue;
    if (named(c, "modules")) {
      orvik::log_msg(err_msg, 0, "found %s", as_text(c->name));
      groups.push_back(c);
    } else {
      orvik::log_msg(err_msg, 2, "Expected tag modules not found, '%s' found instead.",
                     as_text(c->name));
    }
  }
  orvik::log_msg(err_msg, 0, "found %u modules", static_cast<unsigned>(groups.size()));
  // Later groups come first in the register list.
  RegList result;
  for (auto it = groups.rbegin(); it != groups.rend() && !refused(); ++it)
    result.append(parse_modules_tag(*it));
  if (refused()) return nullptr;  // what was made goes with result
  return result.release();
} catch (...) {
  return nullptr;
}

module_reg_list_t *load_config(const char *filename) {
  return orvik::load_config_limited(filename, OVKC_MAX_RECORDS, nullptr);
}

void print_element_names(xmlNode *node) try {
  for (; node != nullptr; node = node->next) {
    print_node(node);
    print_element_names(node->children);
  }
} catch (...) {
}

}  // extern "C"

namespace orvik {

module_reg_list_t *load_config_limited(const char *filename, uint64_t limit,
                                       bool *too_large) try {
  if (too_large != nullptr) *too_large = false;
  if (filename == nullptr) return nullptr;
  module_reg_list_t *list = nullptr;
  RecordBudget records{limit};
  budget = &records;
  {
    DocPtr doc(xmlReadFile(filename, nullptr, kParseOptions));
    xmlNode *root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (root != nullptr) list = load_xml_config(root);
  }
  budget = nullptr;
  if (records.exceeded) {
    log_msg(err_msg, 1, "Error - the design description expands to more than %llu items",
            static_cast<unsigned long long>(limit));
    if (too_large != nullptr) *too_large = true;
  }
  // The loader is the process's only libxml2 user; release its globals so
  // a long-lived front end does not keep them.
  xmlCleanupParser();
  return list;
} catch (...) {
  budget = nullptr;
  xmlCleanupParser();
  return nullptr;
}

}  // namespace orvik
