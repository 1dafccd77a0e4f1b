// The JSON text writer of the status documents: text appended item by
// item and handed to the stream in pieces.  Shared by the writers of
// status_format.cc and the live view's own documents in orvik.cgi.
#ifndef ORVIK_TOOLS_JSON_TEXT_H
#define ORVIK_TOOLS_JSON_TEXT_H

#include <stdint.h>
#include <stdio.h>

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "format_text.h"
#include "status_format.h"

namespace orvik_status {

// Doubles hold every integer up to 2^53 exactly; a JSON reader that keeps
// numbers as doubles (jq 1.6, JavaScript) would round anything above.
inline constexpr uint64_t kExactInDouble = uint64_t{1} << 53;

// Collects text and hands it to the stream in pieces, so a document of a
// hundred thousand items never sits in memory whole.
class Sink {
 public:
  explicit Sink(FILE *out) : out_(out) {}
  Sink(const Sink &) = delete;
  Sink &operator=(const Sink &) = delete;
  ~Sink() { flush(); }

  std::string &text() { return text_; }
  // Call between items: writes what was collected once it is large.
  void maybe_flush() {
    if (text_.size() >= kChunk) flush();
  }
  void flush() {
    fwrite(text_.data(), 1, text_.size(), out_);
    text_.clear();
  }

 private:
  static constexpr size_t kChunk = 1 << 16;
  FILE *out_;
  std::string text_;
};

// A register value as JSON: a number, or above 2^53 (where a double no
// longer holds every integer) a string of its decimal digits.
// digits: v's decimal digits, made by the caller.
inline void append_json_digits(std::string *out, uint64_t v, std::string_view digits) {
  if (v <= kExactInDouble) {
    out->append(digits);
  } else {
    *out += '"';
    out->append(digits);
    *out += '"';
  }
}

inline void append_json_value(std::string *out, uint64_t v) {
  char buf[24];
  const size_t n = static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf);
  append_json_digits(out, v, std::string_view(buf, n));
}

// Documents are written as text, item by item: a tree of the whole
// document would cost more than reading the card.
class JsonText {
 public:
  explicit JsonText(FILE *out) : sink_(out), out_(sink_.text()) {}
  void maybe_flush() { sink_.maybe_flush(); }
  std::string *buffer() { return &out_; }

  void raw(std::string_view text) { out_ += text; }
  void key(std::string_view name) {
    out_ += '"';
    out_ += name;  // our own constant keys: nothing to escape
    out_ += "\":";
  }
  void text(const char *text) {
    if (text == nullptr)
      out_ += "null";
    else
      append_json_string(&out_, text);
  }
  // The shortest form that reads back as the same double; null when it is
  // not finite, as JSON has no such numbers.
  void real(double d) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    if (!std::isfinite(d) || ec != std::errc()) {
      out_ += "null";
      return;
    }
    out_.append(buf, end);
  }
  template <typename Int>
  void number(Int n) {
    char buf[24];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
  }
  void boolean(bool b) { out_ += b ? "true" : "false"; }
  // Values above 2^53 become strings of their decimal digits.
  void value(uint64_t v) { append_json_value(&out_, v); }

 private:
  Sink sink_;
  std::string &out_;
};

// The key "identification" with its object.
void write_identification(JsonText &j, const Identity &id);

}  // namespace orvik_status

#endif
