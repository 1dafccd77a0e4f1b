// Item writes: a read-modify-write of the one register word an item lives
// in, changing only the item's bits.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "log.h"
#include "stat.h"
#include "stat_internal.h"

namespace orvik {
namespace {

char err_msg[kErrMsgSize];

constexpr uint32_t kMdioWindow = 16;

// The new register word.  MODE_SET takes a right-aligned value that is
// already moved to the mask's position here; any other mode but toggle
// takes the value as given, in position.
uint32_t new_word(uint32_t current, uint32_t bitmask, int8_t mode, uint64_t value) {
  uint32_t mask = bitmask ? bitmask : 0xFFFFFFFFu;
  if (mode == MODE_TOGGLE) return current ^ mask;
  uint32_t v = static_cast<uint32_t>(mode == MODE_SET ? tl_rshiftval(value, bitmask, -1) : value);
  return (current & ~mask) | (v & mask);
}

// A window of the item's own bus at its base, released on every path.
class ItemWindow {
 public:
  ItemWindow() = default;
  ItemWindow(const ItemWindow &) = delete;
  ItemWindow &operator=(const ItemWindow &) = delete;
  ~ItemWindow() {
    if (mapped_) vq_space_unmap(dev, &space_);
  }
  bool map(uint32_t size, uint32_t baddr) {
    mapped_ = vq_space_map(dev, &space_, 0, size, baddr, 0) == 0;
    return mapped_;
  }
  vq_space_t get() const { return space_; }

 private:
  vq_space_t space_ = nullptr;
  bool mapped_ = false;
};

// What the last change has to tell (ovkc_change_message).
std::string change_message;

// The width of the field a set value fills: from the mask's lowest to its
// highest bit, or the whole word of the item's bus without a mask.
unsigned field_bits(const module_reg_t &r) {
  if (r.bitmask == 0) return r.bus == BUS_MDIO ? 16 : 32;
  return static_cast<unsigned>(32 - __builtin_clz(r.bitmask) - __builtin_ctz(r.bitmask));
}

// 0 .. 2^bits - 1, or -2^(bits-1) .. -1 read as a signed number.
bool fits(uint64_t value, unsigned bits) {
  auto v = static_cast<int64_t>(value);
  if (v >= 0) return value < (uint64_t{1} << bits);
  return v >= -(int64_t{1} << (bits - 1));
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
  char buf[kErrMsgSize];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// "value 999 does not fit mac_speed (2 bits: 0 to 3)"; for a negative
// value the range starts at the smallest negative value.
std::string misfit(const module_reg_t &r, uint64_t value, unsigned bits) {
  auto v = static_cast<int64_t>(value);
  unsigned long long top = (uint64_t{1} << bits) - 1;
  const char *unit = bits == 1 ? "bit" : "bits";
  if (v >= 0)
    return format("value %llu does not fit %s (%u %s: 0 to %llu)",
                  static_cast<unsigned long long>(value), r.name, bits, unit, top);
  return format("value %lld does not fit %s (%u %s: %lld to %llu)", static_cast<long long>(v),
                r.name, bits, unit, -(1LL << (bits - 1)), top);
}

const module_reg_list_t *find_item(const char *name) {
  for (const module_reg_list_t *node = global_reg_list; node; node = node->next)
    if (node->data && node->data->name && strcmp(node->data->name, name) == 0) return node;
  return nullptr;
}

}  // namespace

int write_reg_value(const module_reg_list_t *node, int8_t mode, uint64_t value,
                    uint32_t *written) {
  if (!ovkc_is_ludra_hw) return OVKC_OK;
  const module_reg_t &r = *node->data;
  if (r.access != ACCESS_RW && r.access != ACCESS_CFG) {
    log_msg(err_msg, 2, "Cannot change Read-Only value\n");
    return OVKC_CHANGE_READ_ONLY;
  }
  if (r.bus != BUS_VQBUS && r.bus != BUS_MDIO) return OVKC_CHANGE_NO_WINDOW;
  ItemWindow window;
  if (!window.map(r.bus == BUS_MDIO ? kMdioWindow : 0, r.baddr)) {
    log_msg(err_msg, 2, "vq_space_map failed to map component\n");
    return OVKC_CHANGE_NO_WINDOW;
  }
  uint32_t current = r.bus == BUS_MDIO ? vq_mdio_read(dev, window.get(), 0, r.mdiodev, r.offset)
                                       : vq_space_read_4(dev, window.get(), r.offset);
  uint32_t word = new_word(current, r.bitmask, mode, value);
  log_msg(err_msg, 1, "writing to %x value %x", r.offset, word);
  if (r.bus == BUS_MDIO)
    vq_mdio_write(dev, window.get(), 0, r.mdiodev, r.offset, static_cast<uint16_t>(word));
  else
    vq_space_write_4(dev, window.get(), r.offset, word);
  // An MDIO register keeps only the low 16 bits.
  if (written != nullptr) *written = r.bus == BUS_MDIO ? static_cast<uint16_t>(word) : word;
  return OVKC_OK;
}

}  // namespace orvik

namespace orvik {
namespace {

int change_value(const char *name, int mode, uint64_t value) {
  change_message.clear();
  // Without a card a change is a dry run that succeeds by design.
  if (!ovkc_is_ludra_hw) return OVKC_OK;
  if (global_reg_list == nullptr || name == nullptr) return OVKC_CHANGE_NO_ITEM;
  const module_reg_list_t *node = find_item(name);
  if (node == nullptr) return OVKC_CHANGE_NO_ITEM;
  const module_reg_t &r = *node->data;
  // A typo must never write a different number than the one given: a value
  // the field cannot hold is refused before the card is touched.  (An item
  // that cannot be written at all is refused as such by the write.)
  unsigned bits = field_bits(r);
  bool writable = r.access == ACCESS_RW || r.access == ACCESS_CFG;
  if (static_cast<int8_t>(mode) == MODE_SET && writable && !fits(value, bits)) {
    change_message = misfit(r, value, bits);
    return OVKC_CHANGE_OUT_OF_RANGE;
  }
  int rc;
  {
    CardSession card(true);
    if (card.failed()) return OVKC_CHANGE_NO_CARD;
    rc = write_reg_value(node, static_cast<int8_t>(mode), value);
  }
  // The simulated card keeps its writes in a file that the detach saves;
  // a write it could not save never reached the card.
  if (rc == OVKC_OK && vq_sim_writes_lost != nullptr && vq_sim_writes_lost() != 0) {
    log_msg(err_msg, 2, "the card lost the write of %s", name);
    return OVKC_CHANGE_NO_CARD;
  }
  if (rc == OVKC_OK && r.access == ACCESS_CFG && r.params != nullptr)
    change_message = format(
        "%s is a configuration item: the next read writes the description's value %lld again",
        r.name, static_cast<long long>(r.params->value));
  return rc;
}

}  // namespace
}  // namespace orvik

extern "C" int ovkc_change_value(const char *name, int mode, uint64_t value) {
  try {
    return orvik::change_value(name, mode, value);
  } catch (...) {
    return OVKC_CHANGE_NO_ITEM;
  }
}

extern "C" const char *ovkc_change_message(void) { return orvik::change_message.c_str(); }
