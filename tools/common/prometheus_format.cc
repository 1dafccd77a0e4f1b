// Prometheus text exposition format 0.0.4 of the value list: the names
// of the metric families, the layout a description decides, and its writer.
#include "status_format.h"

#include <stdio.h>

#include <ctype.h>

#include <algorithm>
#include <charconv>
#include <tuple>

#include "format_text.h"
#include "tessel.h"

namespace orvik_status {

namespace {

// Label values and HELP texts: backslash and line feed escaped, and in
// label values the double quote too.
void append_escaped(std::string *out, std::string_view text, bool quote) {
  if (plain_text(text)) {
    *out += text;
    return;
  }
  for (char c : valid_utf8(text)) {
    if (c == '\\')
      *out += "\\\\";
    else if (c == '\n')
      *out += "\\n";
    else if (c == '"' && quote)
      *out += "\\\"";
    else
      *out += c;
  }
}

void append_label(std::string *out, const char *name, std::string_view value, bool first) {
  if (!first) *out += ',';
  *out += name;
  *out += "=\"";
  append_escaped(out, value, true);
  *out += '"';
}

std::string_view text_or_empty(const char *text) { return text != nullptr ? text : ""; }

bool identified(const Identity &id) { return id.board != nullptr; }

void append_info(std::string *out, const Identity &id) {
  *out += "# HELP orvik_card_info Identification of the card; the value is always 1.\n";
  *out += "# TYPE orvik_card_info gauge\n";
  *out += "orvik_card_info{";
  append_label(out, "firmware_version", std::to_string(id.fw_version), true);
  append_label(out, "board", text_or_empty(id.board), false);
  append_label(out, "board_subtype", text_or_empty(id.board_subtype), false);
  append_label(out, "if0_card", text_or_empty(id.if0_card), false);
  append_label(out, "if0_chip", text_or_empty(id.if0_chip), false);
  append_label(out, "if1_card", text_or_empty(id.if1_card), false);
  append_label(out, "if1_chip", text_or_empty(id.if1_chip), false);
  *out += "} 1\n";
}

void append_double(std::string *out, double d) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  if (ec != std::errc()) {
    *out += "NaN";
    return;
  }
  out->append(buf, end);
}

// The metric families the writer makes itself; an item whose family name
// would be one of them is left out.
const char *const kOwnFamilies[] = {"orvik_up", "orvik_scrape_duration_seconds",
                                    "orvik_card_info", "orvik_item_info", "orvik_link_up"};

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The item's name in the description: its name without the suffixes of
// the repeated copy (-k) and of the module instance (~k).
std::string_view base_name(std::string_view name, const module_reg_t *reg) {
  if (reg == nullptr) return name;
  auto strip = [&name](char separator, int32_t number) {
    char tail[16] = {separator};
    auto [end, ec] = std::to_chars(tail + 1, tail + sizeof tail, number);
    std::string_view t(tail, static_cast<size_t>(end - tail));
    if (ec == std::errc() && ends_with(name, t)) name.remove_suffix(t.size());
  };
  if (reg->instance > 1) strip('~', reg->instance);
  if (reg->repeat_index > 0) strip('-', reg->repeat_index);
  return name;
}

// orvik_ and the item's name in lower case, every character other than a
// letter, digit or underscore made an underscore; then the unit, seconds
// for a card time, _total for a counter.  Suffixes already in the name are
// not doubled.  Empty for an item without a name.
void family_name(std::string_view base, const value_t &v, const module_reg_t *reg,
                 std::string *out) {
  std::string &name = *out;
  name.clear();
  if (base.empty()) return;
  name = "orvik_";
  for (char c : base) {
    if (c >= 'A' && c <= 'Z')
      name += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      name += c;
    else
      name += '_';
  }
  bool counter = reg != nullptr && reg->metric == METRIC_COUNTER;
  if (counter && ends_with(name, "_total")) name.resize(name.size() - 6);
  std::string unit;
  if (v.format == FORMAT_TIMESTAMP)
    unit = "seconds";
  else if (reg != nullptr && reg->metric_unit != nullptr)
    for (const char *c = reg->metric_unit; *c != '\0'; ++c)
      unit += static_cast<char>(tolower(static_cast<unsigned char>(*c)));
  if (!unit.empty() && !ends_with(name, "_" + unit)) name += "_" + unit;
  // Suffixes that Prometheus keeps for histograms and summaries.
  if (!counter && (ends_with(name, "_count") || ends_with(name, "_sum") ||
                   ends_with(name, "_bucket") || ends_with(name, "_total")))
    name += "_value";
  if (counter) name += "_total";
}

}  // namespace

// The parts of the exposition that the description alone decides: the
// families with their heads, every series' name and labels, the info
// lines.  A scrape then only adds the values of the valid entries.  The
// texts lie in one arena: a description of a million records makes no
// million small allocations.
struct PrometheusWriter::Layout {
  struct Span {
    size_t at = 0, size = 0;
  };
  struct Series {
    uint32_t family;
    int32_t instance, index;
    size_t entry;  // position in the value list
    Span prefix;   // "orvik_x{module_instance=\"1\"} "
  };
  struct Family {
    bool counter = false;
    bool own = false;  // one of the writer's own names: no item takes it
    Span name, head;
  };
  struct Link {
    size_t entry;
    bool inverted;
    Span prefix;
  };
  std::vector<const module_reg_t *> items;  // what the layout was made for
  size_t entries = 0;
  std::string arena;
  std::vector<Family> families;
  std::vector<Series> series;  // by family (in order of first use), instance, index
  std::string info, skipped;
  std::vector<Link> links;

  std::string_view text(Span s) const { return std::string_view(arena).substr(s.at, s.size); }
};

namespace {

using Layout = PrometheusWriter::Layout;

constexpr uint32_t kNoFamily = UINT32_MAX;

// The position labels of a series: module instance always, the repeat
// index for repeated items.
void append_position(std::string *out, int32_t instance, int32_t index) {
  char buf[16];
  *out += "module_instance=\"";
  out->append(buf, std::to_chars(buf, buf + sizeof buf, instance).ptr);
  *out += '"';
  if (index <= 0) return;
  *out += ",index=\"";
  out->append(buf, std::to_chars(buf, buf + sizeof buf, index).ptr);
  *out += '"';
}

// Appends text to the arena and tells where it lies.
template <typename Write>
Layout::Span in_arena(Layout &layout, Write write) {
  Layout::Span span{layout.arena.size(), 0};
  write(&layout.arena);
  span.size = layout.arena.size() - span.at;
  return span;
}

// Where one entry goes, worked out in the first pass.
struct Place {
  uint32_t family = kNoFamily;
  int32_t instance = 1, index = 0;
  bool link = false;
  bool heading = true;
  uint32_t format = FORMAT_HEADER;
  std::string_view name, base, display;
};

void lay_out(Layout &layout, const ValueView &view, const std::vector<const value_t *> &values) {
  const size_t n = values.size();
  // Families by name, in order of first use, found through an open
  // addressing table of family numbers whose names lie in the arena; the
  // writer's own families are taken.
  size_t slots = 64;
  while (slots < 2 * n + 16) slots *= 2;
  std::vector<uint32_t> table(slots, kNoFamily);
  auto find_or_add = [&](std::string_view name, bool counter, bool own, bool *made) {
    size_t at = std::hash<std::string_view>()(name) & (slots - 1);
    for (;; at = (at + 1) & (slots - 1)) {
      uint32_t f = table[at];
      if (f == kNoFamily) break;
      if (layout.text(layout.families[f].name) == name) {
        *made = false;
        return f;
      }
    }
    *made = true;
    auto f = static_cast<uint32_t>(layout.families.size());
    table[at] = f;
    Layout::Family &family = layout.families.emplace_back();
    family.counter = counter;
    family.own = own;
    family.name = in_arena(layout, [&](std::string *a) { *a += name; });
    return f;
  };
  bool made = false;
  for (const char *own : kOwnFamilies) find_or_add(own, false, true, &made);
  std::vector<Place> places(n);
  std::string name;
  // Room for the usual texts at once: growing them copies and touches
  // every page twice.
  layout.arena.reserve(n * 160);
  layout.info.reserve(n * 200);
  layout.series.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // The records lie all over the heap: ask for them a few entries ahead.
    if (i + 16 < n) {
      __builtin_prefetch(values[i + 16]);
      if (view.items != nullptr) __builtin_prefetch(view.items[i + 16]);
    }
    if (i + 8 < n) {
      __builtin_prefetch(values[i + 8]->name);
      __builtin_prefetch(values[i + 8]->display);
    }
    const value_t &v = *values[i];
    if (v.format == FORMAT_HEADER) continue;
    const module_reg_t *reg = view.items != nullptr ? view.items[i] : nullptr;
    Place &p = places[i];
    p.heading = false;
    p.format = v.format;
    p.name = text_or_empty(v.name);
    p.display = text_or_empty(v.display);
    p.base = base_name(p.name, reg);
    p.instance = reg != nullptr && reg->instance > 1 ? reg->instance : 1;
    p.index = reg != nullptr ? reg->repeat_index : 0;
    p.link = reg != nullptr && reg->metric == METRIC_LINK;
    family_name(p.base, v, reg, &name);
    if (name.empty()) continue;
    bool counter = reg != nullptr && reg->metric == METRIC_COUNTER;
    uint32_t f = find_or_add(name, counter, false, &made);
    if (made) {
      layout.families[f].head = in_arena(layout, [&](std::string *a) {
        // The item's label, or its name when it has none.
        *a += "# HELP ";
        *a += name;
        *a += ' ';
        append_escaped(a, p.display.empty() ? p.base : p.display, false);
        *a += "\n# TYPE ";
        *a += name;
        *a += counter ? " counter\n" : " gauge\n";
      });
    }
    // A family of the other type, or one of the writer's own, takes no
    // more items.
    const Layout::Family &family = layout.families[f];
    if (!family.own && family.counter == counter) p.family = f;
  }

  // The series by family, then position; of two entries with one family
  // and position (two items of one name, or names that differ only in
  // characters a metric name cannot hold) the first keeps the series.
  std::vector<Layout::Series> &series = layout.series;
  for (size_t i = 0; i < n; ++i)
    if (places[i].family != kNoFamily)
      series.push_back({places[i].family, places[i].instance, places[i].index, i, {}});
  std::sort(series.begin(), series.end(), [](const Layout::Series &a, const Layout::Series &b) {
    return std::tie(a.family, a.instance, a.index, a.entry) <
           std::tie(b.family, b.instance, b.index, b.entry);
  });
  std::vector<bool> kept(n, false);
  size_t out = 0;
  for (size_t i = 0; i < series.size(); ++i) {
    const Layout::Series &s = series[i];
    if (out > 0) {
      const Layout::Series &last = series[out - 1];
      if (last.family == s.family && last.instance == s.instance && last.index == s.index)
        continue;
    }
    kept[s.entry] = true;
    series[out++] = s;
  }
  series.resize(out);
  for (Layout::Series &s : series) {
    const Layout::Family &f = layout.families[s.family];
    s.prefix = in_arena(layout, [&](std::string *a) {
      *a += layout.text(f.name);
      *a += '{';
      append_position(a, s.instance, s.index);
      *a += "} ";
    });
  }

  // The texts of each item, and the links, in list order.
  const std::vector<std::string> &names = *view.names;
  for (size_t i = 0; i < n; ++i) {
    const Place &p = places[i];
    if (p.heading) continue;
    std::string_view item_name = p.name;
    if (!kept[i]) {
      layout.skipped += "# item ";
      append_escaped(&layout.skipped, item_name, false);
      layout.skipped += " left out: its series is taken\n";
      continue;
    }
    int32_t section = view.sections != nullptr ? view.sections[i] : 0;
    std::string &info = layout.info;
    info += "orvik_item_info{metric=\"";
    info += layout.text(layout.families[p.family].name);
    info += "\",";
    append_position(&info, p.instance, p.index);
    append_label(&info, "item", p.base, false);
    append_label(&info, "name", item_name, false);
    append_label(&info, "label", p.display, false);
    char buf[16];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, section);
    append_label(&info, "section", std::string_view(buf, static_cast<size_t>(end - buf)), false);
    bool known = section >= 1 && static_cast<size_t>(section) <= names.size();
    append_label(&info, "section_name", known ? std::string_view(names[section - 1]) : "", false);
    append_label(&info, "format", format_keyword(p.format), false);
    info += "} 1\n";

    if (p.link) {
      Layout::Span prefix = in_arena(layout, [&](std::string *a) {
        *a += "orvik_link_up{";
        append_label(a, "item", p.base, true);
        *a += ',';
        append_position(a, p.instance, p.index);
        *a += "} ";
      });
      bool inverted = p.format == FORMAT_VINDICATE || p.format == FORMAT_VSWITCH;
      layout.links.push_back({i, inverted, prefix});
    }
  }
}

void append_sample(std::string *out, const value_t &v) {
  if (v.format == FORMAT_TIMESTAMP) {
    uint32_t sec = 0, nsec = 0;
    tl_interpret_time(&v.value, &sec, &nsec);
    append_double(out, static_cast<double>(sec) + static_cast<double>(nsec) * 1e-9);
  } else {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.value);
    out->append(buf, end);
  }
  *out += '\n';
}


}  // namespace

PrometheusWriter::PrometheusWriter() = default;
PrometheusWriter::~PrometheusWriter() = default;

void PrometheusWriter::forget() { layout_.reset(); }

const Layout &PrometheusWriter::layout_for(const ValueView &view,
                                          std::vector<const value_t *> *values) {
  for (const value_list_t *n = view.list; n != nullptr; n = n->next) values->push_back(n->data);
  // The layout of the last scrape serves while the entries are the same
  // records of the same description.
  bool same = layout_ != nullptr && layout_->entries == values->size() && view.items != nullptr &&
              std::equal(layout_->items.begin(), layout_->items.end(), view.items);
  if (!same) {
    layout_ = std::make_unique<Layout>();
    layout_->entries = values->size();
    if (view.items != nullptr) layout_->items.assign(view.items, view.items + values->size());
    lay_out(*layout_, view, *values);
  }
  return *layout_;
}

namespace {

// Writes the exposition piece by piece: put(text) takes each piece, large
// ones (the info lines) whole.
template <typename Put>
void emit(const Layout &layout, const std::vector<const value_t *> &values, const Identity &id,
          const Scrape &scrape, Put put) {
  std::string out;
  out += "# HELP orvik_up Whether the card was read in this scrape: 1 read, 0 not.\n";
  out += "# TYPE orvik_up gauge\n";
  out += scrape.up ? "orvik_up 1\n" : "orvik_up 0\n";
  if (scrape.seconds >= 0) {
    out += "# HELP orvik_scrape_duration_seconds Time reading the card and computing the "
           "equation items took.\n";
    out += "# TYPE orvik_scrape_duration_seconds gauge\n";
    out += "orvik_scrape_duration_seconds ";
    append_double(&out, scrape.seconds);
    out += '\n';
  }
  if (identified(id)) append_info(&out, id);
  if (!layout.info.empty()) {
    out += "# HELP orvik_item_info Texts of an item of the design description: label, "
           "section and the metric that holds its value; the value is always 1.\n";
    out += "# TYPE orvik_item_info gauge\n";
    put(out);
    out.clear();
    put(layout.info);
  }
  if (!layout.links.empty()) {
    out += "# HELP orvik_link_up State of a link the design description marks: 1 up, 0 "
           "down.\n";
    out += "# TYPE orvik_link_up gauge\n";
    for (const Layout::Link &l : layout.links) {
      const value_t &v = *values[l.entry];
      if (!value_valid(v)) continue;
      out += layout.text(l.prefix);
      out += (v.value != 0) != l.inverted ? "1\n" : "0\n";
    }
  }
  // Items that are not valid have no sample; a family none of whose items
  // is valid is left out whole.
  constexpr size_t kPiece = 1 << 16;
  uint32_t headed = kNoFamily;
  for (const Layout::Series &s : layout.series) {
    const value_t &v = *values[s.entry];
    if (!value_valid(v)) continue;
    if (s.family != headed) out += layout.text(layout.families[s.family].head);
    headed = s.family;
    out += layout.text(s.prefix);
    append_sample(&out, v);
    if (out.size() >= kPiece) {
      put(out);
      out.clear();
    }
  }
  out += layout.skipped;
  put(out);
}

}  // namespace

std::string PrometheusWriter::text(const ValueView &view, const Scrape &scrape) {
  std::vector<const value_t *> values;
  const Layout &layout = layout_for(view, &values);
  std::string text;
  text.reserve(layout.info.size() + layout.arena.size() + 24 * layout.series.size() + 4096);
  emit(layout, values, view.identity, scrape, [&text](std::string_view piece) { text += piece; });
  return text;
}

void PrometheusWriter::write(FILE *out, const ValueView &view, const Scrape &scrape) {
  std::vector<const value_t *> values;
  const Layout &layout = layout_for(view, &values);
  emit(layout, values, view.identity, scrape,
       [out](std::string_view piece) { fwrite(piece.data(), 1, piece.size(), out); });
}

std::string prometheus_text(const ValueView &view, const Scrape &scrape) {
  return PrometheusWriter().text(view, scrape);
}

void write_prometheus(FILE *out, const ValueView &view, const Scrape &scrape) {
  PrometheusWriter().write(out, view, scrape);
}

void write_prometheus_error(FILE *out, const char *message) {
  std::string text = "# ";
  append_escaped(&text, message, false);
  text += '\n';
  fputs(text.c_str(), out);
}

}  // namespace orvik_status
