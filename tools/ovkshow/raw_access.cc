/*
 * Turns a raw card address such as "vq:BASE:OFFSET" or "mdio:BASE:DEV:REG", with an optional count
 * or value, into a RawAccess, then carries it out on the card. parse_raw_access splits the address
 * at colons and checks each field against its limit, writing *out only when every check passes.
 * run_raw_access opens a CardWindow, which attaches the device and maps a window at BASE. It then
 * makes one write (after a read for a masked write) or count reads, each paired with its printed
 * address. The window is released on every return.
 */
#include "raw_access.h"

#include <strings.h>

#include <cstdio>
#include <string_view>
#include <vector>

#include "card_paths.h"
#include "cli.h"
#include "ludra.h"

namespace ovkshow {

namespace {

// vq_space_map window sizes: a local-bus window, an MDIO window.
constexpr uint32_t kVqWindow = 0;
constexpr uint32_t kMdioWindow = 16;
constexpr uint32_t kMdioPort = 0;
constexpr uint32_t kMaxMdioDevice = 31;
constexpr uint32_t kMaxMdioRegister = 0xFFFF;
constexpr uint32_t kMaxMdioValue = 0xFFFF;
// Words or registers a range reads at most.
constexpr uint32_t kMaxCount = 65536;

// Decimal digits, or 0x and hexadecimal digits; the whole text, 32 bits.
bool parse_u32(const std::string &text, uint32_t *out) {
  uint64_t v = 0;
  if (!orvik_cli::parse_unsigned(text.c_str(), true, UINT32_MAX, false, &v)) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// Keeps empty fields: "vq::8" gives "vq", "", "8", and an empty text gives one empty field, so
// f[0] always exists.
std::vector<std::string> split(std::string_view s) {
  std::vector<std::string> fields;
  for (size_t pos = 0;;) {
    size_t colon = s.find(':', pos);
    fields.emplace_back(s.substr(pos, colon == std::string_view::npos ? colon : colon - pos));
    if (colon == std::string_view::npos) return fields;
    pos = colon + 1;
  }
}

// A field's name for messages, where its parsed value goes, and the largest value accepted.
struct Field {
  const char *name;
  uint32_t *to;
  uint32_t max;
};

// The device handle and the mapped window; released in reverse order.
class CardWindow {
 public:
  // Unmaps before detaching, and only what open acquired, so a failed open cleans up just its
  // first step.
  ~CardWindow() {
    if (space_ != nullptr) vq_space_unmap(dev_, &space_);
    if (dev_ != nullptr) vq_detach(&dev_);
  }
  std::string open(uint32_t size, uint32_t base) {
    // On either failure the handle is nulled again so the destructor skips it.
    if (vq_attach_noex(&dev_, orvik::kCardDevice) != 0) {
      dev_ = nullptr;
      return std::string("cannot attach the card ") + orvik::kCardDevice;
    }
    if (vq_space_map(dev_, &space_, 0, size, base, 0) != 0) {
      space_ = nullptr;
      char buf[64];
      snprintf(buf, sizeof buf, "cannot map the window at 0x%X", base);
      return buf;
    }
    return "";
  }
  vq_dev_t dev() const { return dev_; }
  vq_space_t space() const { return space_; }

 private:
  vq_dev_t dev_ = nullptr;
  vq_space_t space_ = nullptr;
};

}  // namespace

std::string parse_raw_access(const char *address, const char *value, RawAccess *out) {
  const std::string quoted = std::string("`") + address + "'";
  std::vector<std::string> f = split(address);
  RawAccess a;
  if (strcasecmp(f[0].c_str(), "mdio") == 0)
    a.mdio = true;
  else if (strcasecmp(f[0].c_str(), "vq") != 0)
    return "unknown bus `" + f[0] + "' in " + quoted + " (vq or mdio)";
  const std::vector<Field> fields =
      a.mdio ? std::vector<Field>{{"base", &a.base, UINT32_MAX},
                                  {"device", &a.dev, kMaxMdioDevice},
                                  {"register", &a.reg, kMaxMdioRegister}}
             : std::vector<Field>{{"base", &a.base, UINT32_MAX}, {"offset", &a.offset, UINT32_MAX}};
  const char *form = a.mdio ? "mdio:BASE:DEV:REG" : "vq:BASE:OFFSET";
  bool empty_field = false;
  for (const std::string &field : f) empty_field = empty_field || field.empty();
  // A read may name a count after the address.
  const size_t most = fields.size() + (value == nullptr ? 2 : 1);
  // An empty field is reported as missing unless the list is already too long.
  if (f.size() < fields.size() + 1 || (f.size() <= most && empty_field))
    return "missing field in " + quoted + " (" + form + (value == nullptr ? "[:COUNT])" : ")");
  if (f.size() > most)
    return "too many fields in " + quoted + " (" + form + (value == nullptr ? "[:COUNT])" : ")");
  for (size_t i = 0; i < fields.size(); ++i) {
    // f[i + 1] because f[0] is the bus name.
    if (!parse_u32(f[i + 1], fields[i].to))
      return std::string(fields[i].name) + " `" + f[i + 1] + "' in " + quoted +
             " is not a number (decimal or 0x hexadecimal)";
    if (*fields[i].to > fields[i].max)
      return std::string(fields[i].name) + " `" + f[i + 1] + "' in " + quoted + " is above " +
             std::to_string(fields[i].max);
  }
  // Local-bus accesses are 4-byte words, so offsets step by 4.
  if (!a.mdio && a.offset % 4 != 0)
    return "offset `" + f[2] + "' in " + quoted + " is not a multiple of 4";
  // A count can only be present without a value, since most allows it only then.
  if (f.size() == fields.size() + 2) {
    const std::string &count = f.back();
    a.range = true;
    if (!parse_u32(count, &a.count) || a.count == 0 || a.count > kMaxCount)
      return "count `" + count + "' in " + quoted + " is not a number from 1 to " +
             std::to_string(kMaxCount);
    // Computed in 64 bits so it cannot wrap: mdio register 0xFFF0 with count 16 ends at 0xFFFF and
    // passes, count 17 reaches 0x10000 and fails; offset 0xFFFFFFF8 with count 3 reaches
    // 0x100000000 and fails.
    const uint64_t last = a.mdio ? uint64_t{a.reg} + a.count - 1 : uint64_t{a.offset} + 4ull * (a.count - 1);
    if (last > (a.mdio ? kMaxMdioRegister : UINT32_MAX))
      return "count `" + count + "' in " + quoted + " runs past the last " +
             (a.mdio ? "register (0xFFFF)" : "offset (0xFFFFFFFC)");
  }
  if (value != nullptr) {
    a.write = true;
    // VALUE, or VALUE/MASK: only the bits of the mask change.
    std::string text = value, mask_text;
    // "0x12/0xFF" gives value 0x12 and mask 0xFF.
    if (size_t slash = text.find('/'); slash != std::string::npos) {
      mask_text = text.substr(slash + 1);
      text.resize(slash);
      a.masked = true;
    }
    if (!parse_u32(text, &a.value))
      return std::string("value `") + value + "' is not a number (decimal or 0x hexadecimal)";
    if (a.masked && !parse_u32(mask_text, &a.mask))
      return std::string("mask in `") + value + "' is not a number (decimal or 0x hexadecimal)";
    // Without a slash the mask stays 0, so only the value is bounded.
    if (a.mdio && (a.value > kMaxMdioValue || a.mask > kMaxMdioValue))
      return std::string("value `") + value + "' is above 0xFFFF, the width of an MDIO register";
    // For example "0x100/0xFF" is refused, since bit 8 could not change.
    if (a.masked && (a.value & ~a.mask) != 0)
      return std::string("value `") + value + "' has bits outside its mask";
  }
  *out = a;
  return "";
}

std::string run_raw_access(const RawAccess &a, std::vector<RawWord> *read) {
  CardWindow w;
  // Window size follows the bus; CardWindow's destructor releases it on every return below.
  if (std::string e = w.open(a.mdio ? kMdioWindow : kVqWindow, a.base); !e.empty()) return e;
  auto read_one = [&w, &a](uint32_t i) -> uint32_t {
    return a.mdio ? vq_mdio_read(w.dev(), w.space(), kMdioPort, a.dev, a.reg + i)
                  : vq_space_read_4(w.dev(), w.space(), a.offset + 4 * i);
  };
  if (a.write) {
    uint32_t v = a.value;
    // Keeps the bits outside the mask: current 0xABCD, mask 0x00FF, value 0x0012 gives 0xAB12.
    if (a.masked) v = (read_one(0) & ~a.mask) | a.value;
    if (a.mdio)
      vq_mdio_write(w.dev(), w.space(), kMdioPort, a.dev, a.reg, static_cast<uint16_t>(v));
    else
      vq_space_write_4(w.dev(), w.space(), a.offset, v);
    return "";
  }
  // count defaults to 1, so a plain read makes one pass.
  for (uint32_t i = 0; i < a.count; ++i) {
    char address[64];
    if (a.mdio)
      snprintf(address, sizeof address, "mdio:0x%X:%u:0x%04X", a.base, a.dev, a.reg + i);
    else
      snprintf(address, sizeof address, "vq:0x%X:0x%04X", a.base, a.offset + 4 * i);
    // Each address is printed in the same form the input uses, stepping the register by 1 or the
    // offset by 4.
    read->push_back(RawWord{address, read_one(i)});
  }
  return "";
}

}  // namespace ovkshow
