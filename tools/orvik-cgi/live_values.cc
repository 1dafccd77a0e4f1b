// The live page's data: its fields in the full JSON values, the compact
// form of its polling, and the key of the layout.
#include "live_values.h"

#include <algorithm>
#include <charconv>

#include "html.h"
#include "json_text.h"

namespace orvik_cgi {

namespace {

using orvik_status::JsonText;

// The value as the section pages show it, without their markup (the texts
// of the JSON values' "display"); for the configuration items, which the
// pages leave out, the console's text.
void shown_text(const value_t &v, std::string *text) {
  if (!html_plain_value_text(v, text)) *text = orvik_status::value_text(v);
}

// FNV-1a, 64 bits, over fields that each carry their length, so that no
// two different layouts run into the same bytes.
class LayoutHash {
 public:
  void add(std::string_view text) {
    add_number(text.size());
    for (unsigned char c : text) step(c);
  }
  void add(const char *text) {
    if (text == nullptr)
      add_number(UINT64_MAX);
    else
      add(std::string_view(text));
  }
  void add_number(uint64_t n) {
    for (int i = 0; i < 8; ++i) step(static_cast<unsigned char>(n >> (8 * i)));
  }
  std::string hex() const {
    static const char kHex[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 0; i < 16; ++i) out[i] = kHex[(hash_ >> (60 - 4 * i)) & 0xF];
    return out;
  }

 private:
  void step(unsigned char c) {
    hash_ ^= c;
    hash_ *= 0x100000001b3ull;
  }
  uint64_t hash_ = 0xcbf29ce484222325ull;
};

std::string layout_key(const orvik_status::ValueView &view) {
  LayoutHash h;
  if (view.names != nullptr) {
    h.add_number(view.names->size());
    for (const std::string &name : *view.names) h.add(name);
  }
  size_t i = 0;
  for (const value_list_t *n = view.list; n != nullptr; n = n->next, ++i) {
    const value_t &v = *n->data;
    h.add_number(view.sections != nullptr ? static_cast<uint32_t>(view.sections[i]) : 0);
    h.add_number(v.format);
    h.add_number(v.access);
    h.add(v.name);
    h.add(v.display);
    for (const param_t *p = v.params; p != nullptr; p = p->next) {
      h.add_number(static_cast<uint64_t>(p->value));
      h.add(p->text);
    }
    h.add_number(UINT64_MAX - 1);  // the end of the item's options
  }
  h.add_number(i);
  return h.hex();
}

}  // namespace

void append_live_fields(const value_t &v, const std::string *display, std::string *out) {
  *out += ",\"shown\":";
  orvik_status::append_json_string(out, display != nullptr ? *display : orvik_status::value_text(v));
  if (v.format != FORMAT_ENUM || v.access != ACCESS_RW) return;
  *out += ",\"options\":[";
  for (const param_t *p = v.params; p != nullptr; p = p->next) {
    if (p != v.params) *out += ',';
    *out += "{\"value\":";
    orvik_status::append_json_value(out, static_cast<uint64_t>(p->value));
    *out += ",\"text\":";
    orvik_status::append_json_string(out, p->text != nullptr ? p->text : "");
    *out += '}';
  }
  *out += ']';
}

const std::string &LayoutKey::of(const orvik_status::ValueView &view) {
  bool same = view.items != nullptr && !key_.empty();
  size_t count = 0;
  for (const value_list_t *n = view.list; same && n != nullptr; n = n->next, ++count)
    same = count < items_.size() && items_[count] == view.items[count];
  if (same && count == items_.size()) return key_;
  key_ = layout_key(view);
  items_.clear();
  if (view.items != nullptr)
    for (const value_list_t *n = view.list; n != nullptr; n = n->next)
      items_.push_back(view.items[items_.size()]);
  return key_;
}

void LayoutKey::forget() {
  items_.clear();
  key_.clear();
}

void write_live_values(FILE *out, const orvik_status::ValueView &view, std::string_view key) {
  JsonText j(out);
  j.raw("{\"layout\":\"");
  j.raw(key);
  j.raw("\",");
  orvik_status::write_identification(j, view.identity);
  j.raw(",\"values\":[");
  std::string &text = *j.buffer();
  bool first = true;
  std::string shown;
  for (const value_list_t *n = view.list; n != nullptr; n = n->next) {
    const value_t &v = *n->data;
    if (v.format == FORMAT_HEADER) continue;
    // The item is put together here and appended in one piece: brackets,
    // the value (its digits made once, also to tell whether the shown text
    // says anything more) and a short shown text of plain characters.
    char item[128];
    char *p = item;
    if (!first) *p++ = ',';
    *p++ = '[';
    first = false;
    std::string_view digits;
    bool valid = orvik_status::value_valid(v);
    if (valid) {
      bool quoted = v.value > orvik_status::kExactInDouble;
      if (quoted) *p++ = '"';
      char *end = std::to_chars(p, item + sizeof item, v.value).ptr;
      digits = std::string_view(p, static_cast<size_t>(end - p));
      p = end;
      if (quoted) *p++ = '"';
    } else {
      p = std::copy_n("null", 4, p);
    }
    if (!html_plain_value_is_number(v)) {
      char chars[kPlainCharsSize];
      std::string_view said(chars, html_plain_value_chars(v, chars));
      bool plain = !said.empty();
      if (!plain) {
        shown_text(v, &shown);
        said = shown;
        plain = said.size() <= 32 && orvik_status::plain_text(said);
      }
      if (!valid || said != digits) {
        *p++ = ',';
        if (plain) {
          *p++ = '"';
          p = std::copy(said.begin(), said.end(), p);
          *p++ = '"';
        } else {
          text.append(item, static_cast<size_t>(p - item));
          p = item;
          orvik_status::append_json_string(&text, said);
        }
      }
    }
    *p++ = ']';
    text.append(item, static_cast<size_t>(p - item));
    j.maybe_flush();
  }
  j.raw("]}\n");
}

}  // namespace orvik_cgi
