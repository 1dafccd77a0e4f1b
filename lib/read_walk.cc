// Register runtime, the read: walks the register list, reads every
// chosen item from the card (one read per register word, windows mapped
// as the modules change) and makes the value list, reusing the entries of
// the list read before.
#include <regex.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "c_util.h"
#include "log.h"
#include "stat.h"
#include "stat_internal.h"

namespace orvik {

std::vector<int32_t> value_sections;
std::vector<const module_reg_t *> value_items;
ValuePool value_pool;

namespace {

char err_msg[kErrMsgSize];

// Owns a compiled expression; regfree only runs after a successful regcomp.
class Regex {
 public:
  Regex() = default;
  Regex(const Regex &) = delete;
  Regex &operator=(const Regex &) = delete;
  ~Regex() {
    if (compiled_) regfree(&re_);
  }
  bool compile(const char *pattern) {
    compiled_ = regcomp(&re_, pattern, REG_ICASE | REG_NOSUB) == 0;
    return compiled_;
  }
  bool search(const char *text) const {
    return regexec(&re_, text ? text : "", 0, nullptr, 0) == 0;
  }

 private:
  regex_t re_;
  bool compiled_ = false;
};

// Appends in O(1) by keeping the last node.
class ValueListBuilder {
 public:
  ValueListBuilder() = default;
  ValueListBuilder(const ValueListBuilder &) = delete;
  ValueListBuilder &operator=(const ValueListBuilder &) = delete;
  ~ValueListBuilder() { free_ovkc_value_list(&head_); }

  void append(value_list_t *node) {
    *tail_ = node;
    tail_ = &node->next;
  }
  value_list_t *release() {
    value_list_t *head = head_;
    head_ = nullptr;
    tail_ = &head_;
    return head;
  }

 private:
  value_list_t *head_ = nullptr;
  value_list_t **tail_ = &head_;
};

// A mapped window remembers its base so consecutive items of one module
// instance share one mapping.
struct Window {
  vq_space_t space = nullptr;
  bool mapped = false;
  uint32_t base = 0;
  uint32_t size;

  explicit Window(uint32_t window_size) : size(window_size) {}

  bool follow(uint32_t baddr) {
    if (mapped && base == baddr) return true;
    if (mapped) vq_space_unmap(dev, &space);
    mapped = vq_space_map(dev, &space, 0, size, baddr, 0) == 0;
    base = baddr;
    return mapped;
  }
};

struct RegKey {
  int32_t bus;
  uint32_t baddr, offset, mdiodev;
  bool operator==(const RegKey &) const = default;
};

RegKey key_of(const module_reg_t &r) {
  return {r.bus, r.baddr, r.offset, r.bus == BUS_MDIO ? r.mdiodev : 0};
}

uint64_t read_vqbus(vq_space_t w, const module_reg_t &r) {
  uint64_t raw = 0;
  switch (r.size) {
    case SIZE_D:
      tl_concat_nums(vq_space_read_4(dev, w, r.offset + 4), vq_space_read_4(dev, w, r.offset),
                     &raw);
      return raw;
    case SIZE_S:
      tl_concat_nums(vq_space_read_4(dev, w, r.offset), vq_space_read_4(dev, w, r.offset + 4),
                     &raw);
      return raw;
    default:
      return vq_space_read_4(dev, w, r.offset);
  }
}

uint64_t read_mdio(vq_space_t w, const module_reg_t &r) {
  auto reg = [&](uint32_t n) -> uint32_t { return vq_mdio_read(dev, w, 0, r.mdiodev, n); };
  switch (r.size) {
    case SIZE_D:
      return (reg(r.offset + 1) << 16 | reg(r.offset)) & 0xFFFFFFFFu;
    case SIZE_S:
      return (reg(r.offset) << 16 | reg(r.offset + 1)) & 0xFFFFFFFFu;
    default:
      return reg(r.offset);
  }
}

uint64_t decode(const module_reg_t &r, uint64_t raw) {
  if (r.bitmask == 0) return raw;
  return tl_shiftval(static_cast<uint32_t>(raw) & r.bitmask, r.bitmask);
}

// The section number of every item of the register list, in list order:
// a section is a run of items with equal module names.  Counted once per
// register list.
std::vector<int32_t> item_sections;

const std::vector<int32_t> &sections_of_items() {
  if (!item_sections.empty() || global_reg_list == nullptr) return item_sections;
  const char *prev_module = nullptr;
  int32_t section = 0;
  for (const module_reg_list_t *node = global_reg_list; node; node = node->next) {
    const module_reg_t &r = *node->data;
    if (section == 0 || !same_text(r.module_name, prev_module)) ++section;
    prev_module = r.module_name;
    item_sections.push_back(section);
  }
  return item_sections;
}

// What a narrowed read does with each item: the selected ones are
// reported; add_equation_inputs then adds what their equations need.
std::vector<uint8_t> pick_items(int section, const Regex *regex) {
  std::vector<uint8_t> picks;
  const std::vector<int32_t> &sections = sections_of_items();
  size_t i = 0;
  for (const module_reg_list_t *node = global_reg_list; node; node = node->next) {
    const module_reg_t &r = *node->data;
    int number = sections[i++];
    bool chosen = (regex == nullptr || regex->search(r.name)) && (section <= 0 || number == section);
    picks.push_back(chosen ? kPickReport : kPickSkip);
  }
  return picks;
}

// The entry of r showing value: the one the last read made for r, brought
// up to date, or a new one.
value_list_t *value_node(const module_reg_t &r, uint64_t value) {
  if (value_list_t *node = value_pool.take(&r, value)) return node;
  value_list_t *node = new_value_list_t();
  try {
    node->data = create_value(&r, value);
  } catch (...) {
    free(node);
    throw;
  }
  return node;
}

value_list_t *not_available(const module_reg_t &r) {
  value_list_t *node = value_node(r, 0);
  node->data->status = STATUS_NA;
  return node;
}

class Walk {
 public:
  // picks: one entry per item of the register list; nullptr reports all.
  explicit Walk(const std::vector<uint8_t> *picks) : picks_(picks) {}
  Walk(const Walk &) = delete;
  Walk &operator=(const Walk &) = delete;
  // Both windows go back before the card session ends.
  ~Walk() {
    if (!ovkc_is_ludra_hw) return;
    vq_space_unmap(dev, &vqbus_.space);
    vq_space_unmap(dev, &mdio_.space);
  }

  // Builds the entries into list, their section numbers into sections and
  // their picks into entry_picks; false when a window could not be mapped
  // and the walk stopped there.
  bool run(ValueListBuilder &list, std::vector<int32_t> &sections,
           std::vector<const module_reg_t *> &items, std::vector<uint8_t> &entry_picks) {
    const std::vector<int32_t> &item_sections = sections_of_items();
    size_t i = 0;
    for (const module_reg_list_t *node = global_reg_list; node; node = node->next, ++i) {
      const module_reg_t &r = *node->data;
      int section = item_sections[i];
      if (r.bus == BUS_MDIO) last_mdiodev_ = static_cast<int>(r.mdiodev);
      if (ovkc_is_ludra_hw && !follow_window(r)) {
        log_msg(err_msg, 2, "vq_space_map failed to map component\n");
        return false;
      }
      uint8_t pick = picks_ != nullptr ? (*picks_)[i] : uint8_t{kPickReport};
      if (pick == kPickSkip) continue;
      sections.push_back(section);
      items.push_back(&r);
      entry_picks.push_back(pick);
      list.append(entry(node));
    }
    return true;
  }

 private:
  bool follow_window(const module_reg_t &r) {
    if (r.bus == BUS_VQBUS) return vqbus_.follow(r.baddr);
    if (r.bus == BUS_MDIO) return mdio_.follow(r.baddr);
    return true;
  }

  // The value entry of the item.  A register item decodes the word read
  // from the card, or the kept word when it lives in the register read
  // last.  An item that is not read never takes another register's word:
  // a configuration item shows the field it has just written, an equation
  // waits for the solver, and an item of no access kind (a typo in
  // "access") is not available.
  value_list_t *entry(const module_reg_list_t *node) {
    const module_reg_t &r = *node->data;
    switch (r.access) {
      case ACCESS_RO:
      case ACCESS_RW:
        if (needs_read(r)) {
          kept_ = read_word(r);
          kept_key_ = key_of(r);
          have_kept_ = true;
        }
        return value_node(r, decode(r, kept_));
      case ACCESS_CFG:
        return configured(node);
      case ACCESS_CNT:
        return value_node(r, 0);
      default:
        return r.format == FORMAT_HEADER ? value_node(r, 0) : not_available(r);
    }
  }

  // Writes the configured value (the first param's) and shows the field
  // as written; without a card nothing is written and the value is 0, as
  // every value is then.
  value_list_t *configured(const module_reg_list_t *node) {
    const module_reg_t &r = *node->data;
    if (!ovkc_is_ludra_hw) return value_node(r, 0);
    uint32_t word = 0;
    if (r.params == nullptr ||
        write_reg_value(node, MODE_SET, static_cast<uint64_t>(r.params->value), &word) != OVKC_OK)
      return not_available(r);
    return value_node(r, decode(r, word));
  }

  // Instances of a register repeated at one offset are separate reads of
  // the same place (a FIFO or a counter that clears on read), not bit
  // fields of one word.
  bool needs_read(const module_reg_t &r) const {
    if (r.repeat != 0 && r.incoffset == 0) return true;
    return !(have_kept_ && kept_key_ == key_of(r));
  }

  uint64_t read_word(const module_reg_t &r) {
    int shown_dev = r.bus == BUS_MDIO ? static_cast<int>(r.mdiodev) : last_mdiodev_;
    log_msg(err_msg, 0, "read val: bus %i, baddr %x, offset %x, mdiodev %i\n", r.bus, r.baddr,
            r.offset, shown_dev);
    if (!ovkc_is_ludra_hw) return 0;
    if (r.bus == BUS_VQBUS) return read_vqbus(vqbus_.space, r);
    if (r.bus == BUS_MDIO) return read_mdio(mdio_.space, r);
    return 0;
  }

  const std::vector<uint8_t> *picks_;
  int last_mdiodev_ = -1;
  Window vqbus_{0};
  Window mdio_{16};
  bool have_kept_ = false;
  RegKey kept_key_{};
  uint64_t kept_ = 0;
};

// Unlinks and frees the entries that were read only as equation inputs,
// and their section numbers.
void drop_inputs(value_list_t **list, const std::vector<uint8_t> &entry_picks,
                 std::vector<int32_t> *sections, std::vector<const module_reg_t *> *items) {
  size_t kept = 0;
  value_list_t **link = list;
  for (size_t i = 0; *link != nullptr; ++i) {
    value_list_t *node = *link;
    if (entry_picks[i] == kPickInput) {
      *link = node->next;
      node->next = nullptr;
      free_ovkc_value_list(&node);
    } else {
      (*sections)[kept] = (*sections)[i];
      (*items)[kept++] = (*items)[i];
      link = &node->next;
    }
  }
  sections->resize(kept);
  items->resize(kept);
}

}  // namespace

void forget_register_list() {
  item_sections.clear();
  drop_solver_plans();
}

int read_values(int section, const char *regex) {
  Regex re;
  if (regex && !re.compile(regex)) {
    log_msg(err_msg, 0, "Could not compile regular expression");
    return OVKC_READ_FAILED;
  }
  value_pool.keep(&global_value_list, value_items);
  value_sections.clear();
  value_items.clear();
  CardSession card(ovkc_is_ludra_hw);
  if (card.failed()) return OVKC_READ_FAILED;
  // A narrowed read also reads what its equations need (empty: all).
  std::vector<uint8_t> picks;
  bool inputs = false;
  if (section > 0 || regex != nullptr) {
    picks = pick_items(section, regex ? &re : nullptr);
    inputs = add_equation_inputs(global_reg_list, &picks);
  }
  ValueListBuilder list;
  std::vector<int32_t> sections;
  std::vector<const module_reg_t *> items;
  std::vector<uint8_t> entry_picks;
  size_t count = sections_of_items().size();  // entries at most
  sections.reserve(count);
  items.reserve(count);
  entry_picks.reserve(count);
  bool complete;
  {
    // The walk's windows go back before the card is detached, on every
    // way out.
    Walk walk(picks.empty() ? nullptr : &picks);
    complete = walk.run(list, sections, items, entry_picks);
  }
  value_pool.clear();
  global_value_list = list.release();
  if (inputs) {
    // The equations are solved among their inputs, which then go: the
    // list holds the selection alone, its equations already computed.
    solve_list(global_value_list, &items);
    drop_inputs(&global_value_list, entry_picks, &sections, &items);
  }
  value_sections = std::move(sections);
  value_items = std::move(items);
  if (!complete) return OVKC_READ_FAILED;
  return OVKC_OK;
}

}  // namespace orvik
