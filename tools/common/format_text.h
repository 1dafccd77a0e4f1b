// Text helpers the JSON and Prometheus writers share.
#ifndef ORVIK_TOOLS_FORMAT_TEXT_H
#define ORVIK_TOOLS_FORMAT_TEXT_H

#include <stdint.h>
#include <string.h>

#include <string_view>

namespace orvik_status {

// Printable ASCII without quote or backslash reads the same in a JSON
// string, a label value and a HELP text, so it needs no escaping at all.
// Most names and labels are like that; they skip the escaping machinery.
// Eight bytes at a time: a lane at or above 0x80, below 0x20, or equal to
// 0x7F, '"' or '\\' sets a high bit (the borrow tests of a lane are exact
// when no lane below it matched).
inline bool plain_text(std::string_view text) {
  constexpr uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  auto zero_lane = [&](uint64_t x) { return (x - kOnes) & ~x; };
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t x;
    memcpy(&x, text.data() + i, 8);
    uint64_t bad = x | ((x - kOnes * 0x20) & ~x) | zero_lane(x ^ (kOnes * 0x7F)) |
                   zero_lane(x ^ (kOnes * '"')) | zero_lane(x ^ (kOnes * '\\'));
    if (bad & kHigh) return false;
  }
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
  }
  return true;
}

}  // namespace orvik_status

#endif
