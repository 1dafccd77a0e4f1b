// Register values as HTML: one text per value, chosen by display format
// and access kind, and the two-column table of a value list.  Texts are
// built in std::string and handed out as malloc()ed copies.  Every text
// taken from the design description (names, labels, enumeration texts,
// image paths) is HTML-escaped; names in links are percent-encoded.
#include <math.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <charconv>
#include <string>

#include "html.h"
#include "tessel.h"

namespace {

using ull = unsigned long long;

const char kOnText[] = "<img src='/images/indicate_up.gif' alt='ON' title='ON'> (on)";
const char kOffText[] = "<img src='/images/indicate_down.gif' alt='OFF' title='OFF'> (off)";
const char kUpText[] = "<img src='/images/indicate_up.gif' alt='UP' title='UP'> (up)";
const char kDownText[] =
    "<img src='/images/indicate_down.gif' alt='DOWN' title='DOWN'> (down)";

// The number in decimal, or in upper-case hexadecimal after "0x": what
// "%llu" and "0x%llX" give, without a formatting pass.  text: room for 24
// characters; returns the length.
size_t number_chars(uint64_t value, bool hex, char *text) {
  char *start = text;
  if (hex) {
    *start++ = '0';
    *start++ = 'x';
  }
  char *end = std::to_chars(start, text + 24, value, hex ? 16 : 10).ptr;
  for (char *p = start; hex && p < end; ++p)
    if (*p >= 'a') *p = static_cast<char>(*p - 'a' + 'A');
  return static_cast<size_t>(end - text);
}

// One formatting pass for the usual short texts, a second only for long ones.
__attribute__((format(printf, 1, 2))) std::string format(const char *fmt, ...) {
  char small[512];
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  va_copy(again, ap);
  int len = vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  std::string text;
  if (len > 0 && static_cast<size_t>(len) < sizeof small) {
    text.assign(small, static_cast<size_t>(len));
  } else if (len > 0) {
    text.resize(static_cast<size_t>(len));
    vsnprintf(text.data(), text.size() + 1, fmt, again);
  }
  va_end(again);
  return text;
}

// The number as text; a writable item gets it inside its edit form, which
// sends the edited text back as "val".
std::string number_text(const value_t &v, bool hex) {
  std::string number = format(hex ? "0x%llX" : "%llu", static_cast<ull>(v.value));
  if (v.access != ACCESS_RW) return number;
  return format(
      "<form action=\"?\" method=\"GET\"><input type=\"hidden\" name=\"S\" value=\"%s\">"
      "<input type=\"text\" value=\"%s\" name=\"val\"><input type=\"submit\" "
      "value=\"Set\"></form>",
      html_escaped(v.name).c_str(), number.c_str());
}

std::string bin_text(uint64_t value) {
  char bits[kBitsTextSize];
  return std::string(bits, html_bits_text(value, bits));
}

// Logarithmic scale: 10 px per factor of ten, the largest 32-bit value at
// 100 px.  For v >= 1 the result lies between 3 and 196.
uint32_t hist_width(uint64_t v) {
  if (v == 0) return 0;
  double width = 10.0 * log10(static_cast<double>(v) / 4294967295.0) + 100.0;
  return static_cast<uint32_t>(width);
}

std::string timestamp_text(const value_t &v) {
  if (v.value == UINT64_MAX) return "UNDEF";
  uint32_t sec = 0, nsec = 0;
  tl_interpret_time(&v.value, &sec, &nsec);
  return format("%us%09uns", sec, nsec);
}

std::string enum_select(const value_t &v) {
  std::string text = format(
      "<form action=\"?\" method=\"GET\"><input type=\"hidden\" name=\"S\" value=\"%s\">"
      "<select name=\"val\">\n",
      html_escaped(v.name).c_str());
  for (const param_t *p = v.params; p != nullptr; p = p->next) {
    ull pv = static_cast<ull>(p->value);
    if (pv == v.value)
      text += format("<option value='%llu' selected=\"selected\">%s</option>\n", pv,
                     html_escaped(p->text).c_str());
    else
      text += format("<option value='%llu'>%s</option>\n", pv, html_escaped(p->text).c_str());
  }
  text += "</select><input type=\"submit\" value=\"Set\"></form>\n";
  return text;
}

// The first param that carries the value, or nullptr.
const param_t *enum_entry(const value_t &v) {
  const param_t *p = v.params;
  while (p != nullptr && static_cast<uint64_t>(p->value) != v.value) p = p->next;
  return p != nullptr && p->text != nullptr ? p : nullptr;
}

std::string unknown_enum(const value_t &v) {
  return format("Unknown text for: 0x%llX", static_cast<ull>(v.value));
}

std::string enum_text(const value_t &v) {
  const param_t *p = enum_entry(v);
  if (p == nullptr) return unknown_enum(v);
  std::string text = html_escaped(p->text);
  if (p->uimg == nullptr) return p->showtext ? text : "&nbsp;";
  std::string uimg = html_escaped(p->uimg);
  if (p->showtext)
    return format("<img src='%s' alt='%s' title='%s'> %s", uimg.c_str(), uimg.c_str(),
                  text.c_str(), text.c_str());
  return format("<img src='%s' alt='%s' title='%s'>", uimg.c_str(), uimg.c_str(), text.c_str());
}

// Whether a SWITCH, VSWITCH, INDICATE or VINDICATE value is on (up).
bool lit(const value_t &v) {
  bool inverted = v.format == FORMAT_VSWITCH || v.format == FORMAT_VINDICATE;
  return (v.value != 0) != inverted;
}

// The status texts that come before any format; false when the value is
// valid.
bool status_text(const value_t &v, std::string *text) {
  if (v.status == STATUS_NA) {
    *text = "N/A";
    return true;
  }
  if (v.status == STATUS_UNDEFINED) {
    *text = "UNDEFINED";
    return true;
  }
  return false;
}

// False for FORMAT_CONFIG, which has no presentation.
bool value_text(const value_t &v, std::string *text) {
  if (status_text(v, text)) return true;
  switch (v.format) {
    case FORMAT_HEX: *text = number_text(v, true); break;
    case FORMAT_BIN: *text = bin_text(v.value); break;
    case FORMAT_SWITCH:
    case FORMAT_VSWITCH: *text = lit(v) ? kOnText : kOffText; break;
    case FORMAT_HIST:
      *text = format("<div class=\"pgbar\" style='width:%upx'>&nbsp;</div>%llu",
                     hist_width(v.value), static_cast<ull>(v.value));
      break;
    case FORMAT_INDICATE:
    case FORMAT_VINDICATE: *text = lit(v) ? kUpText : kDownText; break;
    case FORMAT_TIMESTAMP: *text = timestamp_text(v); break;
    case FORMAT_ENUM: *text = v.access == ACCESS_RW ? enum_select(v) : enum_text(v); break;
    case FORMAT_CONFIG: return false;
    default: *text = number_text(v, false); break;  // DEC, HEADER, UNKNOWN and above
  }
  return true;
}

char *to_malloced(const std::string &text) { return strdup(text.c_str()); }

html_tag_t *paired(const char *name, const char *attributes, html_tag_t *children) {
  return html_create_tag(const_cast<char *>(name), const_cast<char *>(attributes), 0, 1, 0, 0,
                         nullptr, children);
}

// Text node owning an already allocated text.
html_tag_t *owned_text(char *text) {
  return html_create_tag(text, nullptr, 1, 0, text != nullptr, 0, nullptr, nullptr);
}

html_tag_t *heading_row(const value_t &v) {
  return paired("tr", nullptr, paired("th", "colspan=\"2\"", owned_text(html_escape(v.display))));
}

// Built with C allocations only: a std::bad_alloc here would leave
// html_create_table_from_list, a C entry point, through an exception.
// The name travels percent-encoded in the link, so that "+", "&" or "%" in
// it reach the CGI as they are.
html_tag_t *value_row(const value_t &v) {
  char *label = html_escape(v.display);
  if (v.access == ACCESS_RW) {
    char *name = html_query_encode(v.name);
    char *link = html_alloc_string("<a href='?S=%s'>%s</a>", name, label);
    free(name);
    free(label);
    label = link;
  }
  html_tag_t *th = paired("th", nullptr, owned_text(label));
  th->next = paired("td", nullptr, owned_text(html_create_text_from_value(&v)));
  return paired("tr", nullptr, th);
}

}  // namespace

bool html_plain_value_is_number(const value_t &v) {
  if (v.status == STATUS_NA || v.status == STATUS_UNDEFINED) return false;
  switch (v.format) {
    case FORMAT_HEX:
    case FORMAT_BIN:
    case FORMAT_SWITCH:
    case FORMAT_VSWITCH:
    case FORMAT_INDICATE:
    case FORMAT_VINDICATE:
    case FORMAT_TIMESTAMP:
    case FORMAT_ENUM:
    case FORMAT_CONFIG: return false;
    default: return true;  // DEC, HIST, ...
  }
}

size_t html_plain_value_chars(const value_t &v, char *text) {
  auto put = [text](const char *s) {
    size_t n = strlen(s);
    memcpy(text, s, n);
    return n;
  };
  if (html_plain_value_is_number(v)) return number_chars(v.value, false, text);
  if (v.status == STATUS_NA) return put("N/A");
  if (v.status == STATUS_UNDEFINED) return put("UNDEFINED");
  switch (v.format) {
    case FORMAT_HEX: return number_chars(v.value, true, text);
    case FORMAT_BIN: return html_bits_text(v.value, text);
    case FORMAT_SWITCH:
    case FORMAT_VSWITCH: return put(lit(v) ? "ON" : "OFF");
    case FORMAT_INDICATE:
    case FORMAT_VINDICATE: return put(lit(v) ? "UP" : "DOWN");
    default: return 0;  // TIMESTAMP, ENUM, CONFIG
  }
}

bool html_plain_value_text(const value_t &v, std::string *text) {
  char chars[kPlainCharsSize];
  if (size_t n = html_plain_value_chars(v, chars)) {
    text->assign(chars, n);
    return true;
  }
  switch (v.format) {
    case FORMAT_TIMESTAMP: *text = timestamp_text(v); break;
    case FORMAT_ENUM: {
      const param_t *p = enum_entry(v);
      *text = p != nullptr ? p->text : unknown_enum(v);
      break;
    }
    default: return false;  // FORMAT_CONFIG
  }
  return true;
}

extern "C" {

char *html_create_text_from_value(const value_t *value) {
  if (value == nullptr) return nullptr;
  try {
    std::string text;
    if (!value_text(*value, &text)) return nullptr;
    return to_malloced(text);
  } catch (...) {
    return nullptr;
  }
}

html_tag_t *html_create_table_from_list(const value_list_t *list) {
  if (list == nullptr) return nullptr;
  html_tag_t *table = paired("table", nullptr, nullptr);
  html_tag_t *last = nullptr;
  for (const value_list_t *node = list; node != nullptr; node = node->next) {
    const value_t *v = node->data;
    if (v == nullptr || v->format == FORMAT_CONFIG) continue;
    html_tag_t *row = v->format == FORMAT_HEADER ? heading_row(*v) : value_row(*v);
    if (last == nullptr)
      table->children = row;
    else
      last->next = row;
    last = row;
  }
  return table;
}

}  // extern "C"
