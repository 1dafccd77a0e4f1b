// Machine-readable forms of the card's state, shared by ovkshow and
// orvik.cgi: one JSON document (the same schema for both programs) and the
// Prometheus text exposition format 0.0.4.  Both are built from the value
// list of the register library exactly as the console report reads it.
#ifndef ORVIK_TOOLS_STATUS_FORMAT_H
#define ORVIK_TOOLS_STATUS_FORMAT_H

#include <stdint.h>
#include <stdio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "stat.h"

namespace orvik_status {

// The text the console report shows for a value entry that is not a
// heading: "MAX", "N/A", "ON"/"OFF", "0x2A", a bit string, a time, or the
// decimal number.
std::string value_text(const value_t &v);

// False exactly where the console report shows "N/A".
bool value_valid(const value_t &v);

// The design description's keywords ("HEX", "RO", ...); "UNKNOWN" or
// "NONE" for codes without one.
const char *format_keyword(uint32_t format);
const char *access_keyword(uint32_t access);

// What the status programs say when ovkc_init did not return OVKC_OK.
std::string init_error(int rc);

// Names of the sections in section order (number = index + 1), taken from
// ovkc_get_namelist and released.
std::vector<std::string> section_names();

// The board identification a document shows: the library's from its
// initialisation, or one read afresh by a program that keeps the
// description loaded between requests.  A text is nullptr when unset.
struct Identity {
  uint32_t fw_version = 0;
  const char *board = nullptr, *board_subtype = nullptr;
  const char *if0_card = nullptr, *if0_chip = nullptr;
  const char *if1_card = nullptr, *if1_chip = nullptr;
};
Identity library_identity();

// One value list with the section number of each entry, as the library
// tells them (ovkc_get_datalist and ovkc_get_datalist_sections).
struct ValueView {
  const value_list_t *list = nullptr;
  const int32_t *sections = nullptr;
  const std::vector<std::string> *names = nullptr;
  Identity identity = library_identity();
  // Register record of each entry (ovkc_get_datalist_items), or nullptr:
  // every entry is then a gauge of the first module instance.
  const module_reg_t *const *items = nullptr;
};
ValueView current_values(const std::vector<std::string> &names);

// Change per second of the counting items (DEC, HEX and HIST, and those
// the description marks as counters) between two rounds of a repeated
// report.  Items are matched by name.
enum class Rate {
  kNone,   // no rate: not a counting item, not valid in both rounds, or the first round
  kRate,   // the change per second
  kReset,  // the value went back (a counter cleared or wrapped): no rate this round
};
class Rates {
 public:
  // Takes the values of a new round; the rates then compare it with the
  // round before (none in the first round).  items as in ValueView.
  void update(const value_list_t *list, const module_reg_t *const *items = nullptr);
  Rate rate(const value_t &v, double *per_second) const;

 private:
  using Clock = std::chrono::steady_clock;
  std::unordered_map<std::string, uint64_t> previous_, current_;
  Clock::time_point previous_time_{}, current_time_{};
  bool have_previous_ = false, have_current_ = false;
};

// Writers of whole documents to out.  JSON documents are one line each,
// ending in a newline.
void write_json_identification(FILE *out, const Identity &id = library_identity());
// The sections without their items (the list of sections).
void write_json_sections(FILE *out, const std::vector<std::string> &names,
                         const Identity &id = library_identity());
// Names and labels only (the list of item names).
void write_json_names(FILE *out, const ValueView &view);
// Further fields of one item in a values document: appends text that
// starts with "," and holds whole "key":value pairs.  display is the
// item's "display" text, nullptr where it is null.
using ItemFields = std::function<void(const value_t &, const std::string *display, std::string *)>;
// The values; rates may be nullptr, more may be empty.  A time (seconds
// since the epoch) of 0 or more is written as "time": a watch round says
// when it was read.
void write_json_values(FILE *out, const ValueView &view, const Rates *rates,
                       const ItemFields &more = {}, double time = -1);
// The error answer of the CGI.
void write_json_error(FILE *out, unsigned status, const char *message);

// The Prometheus writers, in prometheus_format.cc.

// What a scrape measured about itself: whether the card was read, and how
// long reading and solving took (negative: not measured).
struct Scrape {
  bool up = true;
  double seconds = -1;
};

// The exposition of one scrape: orvik_up, orvik_scrape_duration_seconds,
// orvik_card_info when the identification is known, orvik_item_info per
// item, and every valid item in a family of its own (counters with
// _total, timestamps in seconds), module instance and repeat index as
// labels.  The one writer of ovkshow, orvik.cgi and orvik-exporter.
void write_prometheus(FILE *out, const ValueView &view, const Scrape &scrape = Scrape());
// The same into a text.
std::string prometheus_text(const ValueView &view, const Scrape &scrape);

// The same for a program that scrapes one description again and again:
// what the description alone decides (families, names and labels of the
// series, orvik_item_info) is worked out once and kept while the value
// lists hold the same register records (ValueView::items).
class PrometheusWriter {
 public:
  PrometheusWriter();
  ~PrometheusWriter();
  PrometheusWriter(const PrometheusWriter &) = delete;
  PrometheusWriter &operator=(const PrometheusWriter &) = delete;
  std::string text(const ValueView &view, const Scrape &scrape);
  void write(FILE *out, const ValueView &view, const Scrape &scrape);
  // The description was loaded again: its records may lie where the old
  // ones lay.
  void forget();

  struct Layout;

 private:
  // The layout for the view (made anew unless the last one fits) and the
  // value list's entries in order.
  const Layout &layout_for(const ValueView &view, std::vector<const value_t *> *values);

  std::unique_ptr<Layout> layout_;
};

// Seconds since the epoch, as a watch round's time.
double wall_time();
// The error answer of the CGI: one comment line.
void write_prometheus_error(FILE *out, const char *message);

// Appends text as a JSON string: what is not UTF-8 becomes U+FFFD, control
// characters are escaped.
void append_json_string(std::string *out, std::string_view text);

// The text with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

// A text from the card or the description as the console shows it: every
// control character (C0, DEL, C1) and every byte that is no UTF-8 becomes
// "?", so that no text can drive the terminal.  NULL gives "".
std::string console_text(const char *text);

}  // namespace orvik_status

#endif
