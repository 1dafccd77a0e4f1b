// Texts from the card or the design description, made safe for a terminal.
// Header only, allocates nothing: the frame store, which links no C++
// runtime, uses it for its messages too.
#ifndef ORVIK_CONSOLE_TEXT_H
#define ORVIK_CONSOLE_TEXT_H

#include <stddef.h>
#include <stdint.h>

namespace orvik {

// Length of the UTF-8 sequence that starts at text[0] (1 to 4 bytes), with
// its code point in *code; 0 when the bytes there are no UTF-8 (a stray
// byte, a sequence cut short, an overlong form, a surrogate, a code point
// past U+10FFFF).
inline size_t utf8_sequence(const char *text, size_t size, uint32_t *code) {
  if (size == 0) return 0;
  auto byte = static_cast<unsigned char>(text[0]);
  size_t len = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3
             : (byte >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || len > size) return 0;
  uint32_t cp = len == 1 ? byte : len == 2 ? byte & 0x1Fu : len == 3 ? byte & 0x0Fu : byte & 0x07u;
  for (size_t k = 1; k < len; ++k) {
    auto cont = static_cast<unsigned char>(text[k]);
    if ((cont & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (cont & 0x3Fu);
  }
  static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (len > 1 && (cp < kSmallest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
    return 0;
  *code = cp;
  return len;
}

// Replaces, in place, every byte that a terminal could take as a control
// with '?': the C0 controls and DEL, the C1 controls (U+0080 to U+009F,
// each byte of their UTF-8 form), and every byte that is no UTF-8 (a
// terminal in an 8-bit locale reads 0x9B as CSI).  With keep_newline a
// line feed at the very end stays.
inline void make_printable(char *text, size_t size, bool keep_newline = false) {
  if (keep_newline && size > 0 && text[size - 1] == '\n') --size;
  for (size_t i = 0; i < size;) {
    uint32_t cp = 0;
    size_t len = utf8_sequence(text + i, size - i, &cp);
    bool control = len == 0 || cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F);
    if (len == 0) len = 1;
    if (control)
      for (size_t k = 0; k < len; ++k) text[i + k] = '?';
    i += len;
  }
}

}  // namespace orvik

#endif
