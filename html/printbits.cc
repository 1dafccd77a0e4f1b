// Base-2 text of a 64-bit value, shared by the CGI pages and the console.
#include <err.h>
#include <stdlib.h>
#include <string.h>

#include "html.h"

size_t html_bits_text(uint64_t value, char *text) {
  char *p = text;
  *p++ = '0';
  *p++ = 'b';
  if (value == 0) {
    *p++ = '0';
  } else {
    int top = 63 - __builtin_clzll(value);
    for (int bit = top; bit >= 0; --bit) *p++ = ((value >> bit) & 1) ? '1' : '0';
  }
  *p = '\0';
  return static_cast<size_t>(p - text);
}

extern "C" void printbits(char **out, uint64_t value) {
  char *text = static_cast<char *>(malloc(kBitsTextSize));
  if (text == nullptr) err(1, "printbits");
  html_bits_text(value, text);
  *out = text;
}
