/*
 * Tests of the register value texts and tables: heap value_t records with param lists are built
 * the way the library builds them, passed to html_create_text_from_value, html_plain_value_text or
 * html_create_table_from_list, and the exact output is compared before the records are freed.
 * Tables are rendered through a plain-text document into a memory stream, so only the tag markup
 * is compared. A replaced global operator new can be made to fail on demand, which lets a test
 * check that the C entry points return instead of throwing.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>

#include "html.h"

// While set, every C++ allocation of this test binary fails, as it would
// when memory runs out.  The C entry points must not let that escape.
static bool g_fail_new = false;

// This replaces operator new for the whole test binary, gtest's own allocations included, so
// g_fail_new may be set only around the call under test. A zero-size request is raised to 1 byte
// because malloc(0) may return null, which would turn into a spurious bad_alloc.
void *operator new(std::size_t size) {
  if (!g_fail_new) {
    if (void *p = malloc(size != 0 ? size : 1)) return p;
  }
  // Reached both while failing on demand and when malloc itself returns null.
  throw std::bad_alloc();
}
// Memory comes from malloc in the new above, so both the unsized and the sized delete hand it to
// free.
void operator delete(void *p) noexcept { free(p); }
void operator delete(void *p, std::size_t) noexcept { free(p); }

namespace {

// The form a writable value gets, for the name "rx_ok~2" used by TextOfEveryFormat; escaping
// leaves that name unchanged.
const std::string kHexForm =
    "<form action=\"?\" method=\"GET\"><input type=\"hidden\" name=\"S\" value=\"rx_ok~2\">"
    "<input type=\"text\" value=\"0x1F\" name=\"val\"><input type=\"submit\" value=\"Set\"></form>";
const std::string kDecForm =
    "<form action=\"?\" method=\"GET\"><input type=\"hidden\" name=\"S\" value=\"rx_ok~2\">"
    "<input type=\"text\" value=\"31\" name=\"val\"><input type=\"submit\" value=\"Set\"></form>";
// These repeat the indicator texts of value_html.cc and must be changed together with them.
const std::string kOn = "<img src='/images/indicate_up.gif' alt='ON' title='ON'> (on)";
const std::string kOff = "<img src='/images/indicate_down.gif' alt='OFF' title='OFF'> (off)";
const std::string kUp = "<img src='/images/indicate_up.gif' alt='UP' title='UP'> (up)";
const std::string kDown = "<img src='/images/indicate_down.gif' alt='DOWN' title='DOWN'> (down)";

// A heap value record the way the library builds one, so that freeing it
// after building a table shows the table does not point into it.
value_t *make_value(const char *name, uint64_t v, uint32_t format, uint32_t access,
                    const char *display = "Label", int32_t status = 0) {
  // calloc zeroes the record, so params is null and every field left unset is 0; status 0 is a
  // valid value, while 1 and 2 stand for STATUS_UNDEFINED and STATUS_NA in the cases below.
  auto *value = static_cast<value_t *>(calloc(1, sizeof(value_t)));
  value->name = strdup(name);
  value->display = strdup(display);
  value->value = v;
  value->format = format;
  value->access = access;
  value->status = status;
  return value;
}

void add_param(value_t *value, int64_t v, const char *text, const char *uimg = nullptr,
               int showtext = 1) {
  auto *p = static_cast<param_t *>(calloc(1, sizeof(param_t)));
  p->value = v;
  p->text = text != nullptr ? strdup(text) : nullptr;
  p->uimg = uimg != nullptr ? strdup(uimg) : nullptr;
  p->showtext = static_cast<uint8_t>(showtext);
  // New params go at the tail, keeping the order given; the read-only enum text uses the first
  // param that matches and the select lists them in this order.
  param_t **tail = &value->params;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = p;
}

// Frees in the reverse of how make_value and add_param allocate: params with their strings first,
// then the record's strings, then the record.
void drop_value(value_t *value) {
  while (value->params != nullptr) {
    param_t *p = value->params;
    value->params = p->next;
    free(p->text);
    free(p->uimg);
    free(p);
  }
  free(value->name);
  free(value->display);
  free(value);
}

// text_of takes ownership of the value and frees it; "<NULL>" marks a null result, as for
// FORMAT_CONFIG.
std::string text_of(value_t *value) {
  char *text = html_create_text_from_value(value);
  std::string s = text != nullptr ? text : "<NULL>";
  free(text);
  drop_value(value);
  return s;
}

TEST(ValueHtmlTest, TextOfEveryFormat) {
  const uint64_t kAll = ~0ULL;
  const struct {
    uint32_t format;
    uint32_t access;
    uint64_t value;
    int32_t status;
    std::string want;
  } cases[] = {
      {FORMAT_HEX, ACCESS_RO, 0x1F, 0, "0x1F"},
      {FORMAT_HEX, ACCESS_RW, 0x1F, 0, kHexForm},
      {FORMAT_DEC, ACCESS_RO, 31, 0, "31"},
      {FORMAT_DEC, ACCESS_RW, 31, 0, kDecForm},
      {FORMAT_UNKNOWN, ACCESS_RW, 31, 0, kDecForm},
      {40, ACCESS_RO, kAll, 0, "18446744073709551615"},
      {FORMAT_HEADER, ACCESS_NONE, 7, 0, "7"},
      {FORMAT_BIN, ACCESS_RW, 5, 0, "0b101"},
      {FORMAT_SWITCH, ACCESS_RW, 2, 0, kOn},
      {FORMAT_SWITCH, ACCESS_RO, 0, 0, kOff},
      {FORMAT_VSWITCH, ACCESS_RO, 0, 0, kOn},
      {FORMAT_VSWITCH, ACCESS_RO, 1, 0, kOff},
      {FORMAT_INDICATE, ACCESS_RW, 1, 0, kUp},
      {FORMAT_INDICATE, ACCESS_RO, 0, 0, kDown},
      {FORMAT_VINDICATE, ACCESS_RO, 0, 0, kUp},
      {FORMAT_VINDICATE, ACCESS_RO, 9, 0, kDown},
      {FORMAT_HIST, ACCESS_RO, 0, 0, "<div class=\"pgbar\" style='width:0px'>&nbsp;</div>0"},
      {FORMAT_HIST, ACCESS_RO, 4294967295ULL, 0,
       "<div class=\"pgbar\" style='width:100px'>&nbsp;</div>4294967295"},
      {FORMAT_TIMESTAMP, ACCESS_RO, kAll, 0, "UNDEF"},
      {FORMAT_TIMESTAMP, ACCESS_RO, (12ULL << 32) | 5, 0, "12s000000005ns"},
      {FORMAT_TIMESTAMP, ACCESS_RO, 0, 1, "UNDEFINED"},
      {FORMAT_TIMESTAMP, ACCESS_RO, 0, 2, "N/A"},
      {FORMAT_HEX, ACCESS_RW, 3, 1, "UNDEFINED"},
      {FORMAT_CONFIG, ACCESS_CFG, 3, 0, "<NULL>"},
      {FORMAT_CONFIG, ACCESS_CFG, 3, 2, "N/A"},
  };
  // Status wins over format: UNDEFINED and N/A replace any text, even for FORMAT_CONFIG. Format 40
  // is unknown and falls to plain decimal; a switch value of 2 counts as on because any non-zero
  // value does. For (12<<32)|5 the test expects 12 seconds and 5 nanoseconds, padded to nine
  // digits.
  for (const auto &c : cases)
    EXPECT_EQ(c.want, text_of(make_value("rx_ok~2", c.value, c.format, c.access, "L", c.status)))
        << "format " << c.format << " access " << c.access << " value " << c.value;
}

TEST(ValueHtmlTest, HistBarWidthIsLogarithmic) {
  const struct {
    uint64_t value;
    unsigned width;
  } cases[] = {{1, 3},           {2, 6},           {10, 13},
               {1000, 33},       {65536, 51},      {1000000, 63},
               {2147483648, 96}, {4294967295, 100}, {4294967296, 100},
               {10000000000ULL, 103}, {UINT64_MAX, 196}};
  // Width is 10 * log10(v / 4294967295) + 100, truncated. For 1000: log10 is about -6.633, giving
  // 33.67 and so 33. For UINT64_MAX the ratio is 2^32, giving about 196.3 and so 196. Values above
  // the 32-bit maximum go past 100.
  for (const auto &c : cases) {
    std::string want = "<div class=\"pgbar\" style='width:" + std::to_string(c.width) +
                       "px'>&nbsp;</div>" + std::to_string(c.value);
    EXPECT_EQ(want, text_of(make_value("h", c.value, FORMAT_HIST, ACCESS_RO))) << c.value;
  }
}

TEST(ValueHtmlTest, EnumTextsReadOnly) {
  auto with_params = [](uint64_t v) {
    value_t *value = make_value("e", v, FORMAT_ENUM, ACCESS_RO);
    add_param(value, 0, "down");
    add_param(value, 1, "up", "/images/indicate_up.gif");
    add_param(value, 2, "half", "/img/h.gif", 0);
    add_param(value, 3, "quiet", nullptr, 0);
    add_param(value, 4, nullptr);
    add_param(value, 1, "second match ignored");
    return value;
  };
  // Param 4 has no text, so value 4 reads as unknown; the second param for 1 is never reached.
  // Param 3 has neither image nor shown text and gives a non-breaking space; with an image, alt is
  // the path and title is the text.
  EXPECT_EQ("down", text_of(with_params(0)));
  EXPECT_EQ(
      "<img src='/images/indicate_up.gif' alt='/images/indicate_up.gif' title='up'> up",
      text_of(with_params(1)));
  EXPECT_EQ("<img src='/img/h.gif' alt='/img/h.gif' title='half'>", text_of(with_params(2)));
  EXPECT_EQ("&nbsp;", text_of(with_params(3)));
  EXPECT_EQ("Unknown text for: 0x4", text_of(with_params(4)));
  EXPECT_EQ("Unknown text for: 0xAB", text_of(with_params(0xAB)));
  // A value with no params at all is also unknown.
  EXPECT_EQ("Unknown text for: 0x0", text_of(make_value("e", 0, FORMAT_ENUM, ACCESS_RO)));
}

// The same choices as the HTML texts, without markup: what JSON readers
// show as "display".
TEST(ValueHtmlTest, PlainTextsFollowThePage) {
  auto plain = [](value_t *value) {
    std::string text;
    bool shown = html_plain_value_text(*value, &text);
    drop_value(value);
    return shown ? text : "<none>";
  };
  value_t *e = make_value("e", 2, FORMAT_ENUM, ACCESS_RW);
  add_param(e, 2, "a<b", "/img/x.gif", 0);
  // The plain text is the raw, unescaped enumeration text; the image and showtext are ignored,
  // even for a writable value.
  EXPECT_EQ("a<b", plain(e));
  EXPECT_EQ("Unknown text for: 0x9", plain(make_value("e", 9, FORMAT_ENUM, ACCESS_RO)));
  EXPECT_EQ("ON", plain(make_value("s", 0, FORMAT_VSWITCH, ACCESS_RW)));
  EXPECT_EQ("OFF", plain(make_value("s", 0, FORMAT_SWITCH, ACCESS_RO)));
  EXPECT_EQ("DOWN", plain(make_value("i", 3, FORMAT_VINDICATE, ACCESS_RO)));
  EXPECT_EQ("UP", plain(make_value("i", 3, FORMAT_INDICATE, ACCESS_RO)));
  EXPECT_EQ("0b101", plain(make_value("b", 5, FORMAT_BIN, ACCESS_RW)));
  EXPECT_EQ("0x1F", plain(make_value("h", 31, FORMAT_HEX, ACCESS_RW)));
  // A histogram reads as its plain decimal number, without the bar.
  EXPECT_EQ("1000", plain(make_value("h", 1000, FORMAT_HIST, ACCESS_RO)));
  EXPECT_EQ("UNDEF", plain(make_value("t", UINT64_MAX, FORMAT_TIMESTAMP, ACCESS_RO)));
  EXPECT_EQ("N/A", plain(make_value("h", 1, FORMAT_HEX, ACCESS_RO, "L", STATUS_NA)));
  EXPECT_EQ("<none>", plain(make_value("c", 1, FORMAT_CONFIG, ACCESS_CFG)));
}

TEST(ValueHtmlTest, EnumSelectionMarksEveryMatchingOption) {
  value_t *value = make_value("mode~2", 1, FORMAT_ENUM, ACCESS_RW);
  add_param(value, 0, "off");
  add_param(value, 1, "on");
  add_param(value, 1, "also on");
  // A writable enum marks every option whose value matches, while the read-only text takes only
  // the first match.
  EXPECT_EQ(
      "<form action=\"?\" method=\"GET\"><input type=\"hidden\" name=\"S\" value=\"mode~2\">"
      "<select name=\"val\">\n"
      "<option value='0'>off</option>\n"
      "<option value='1' selected=\"selected\">on</option>\n"
      "<option value='1' selected=\"selected\">also on</option>\n"
      "</select><input type=\"submit\" value=\"Set\"></form>\n",
      text_of(value));
  // Without params the select is empty but the form is still written.
  EXPECT_EQ(
      "<form action=\"?\" method=\"GET\"><input type=\"hidden\" name=\"S\" value=\"m\">"
      "<select name=\"val\">\n</select><input type=\"submit\" value=\"Set\"></form>\n",
      text_of(make_value("m", 1, FORMAT_ENUM, ACCESS_RW)));
}

std::string render_chain(const html_tag_t *tag) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *out = open_memstream(&buf, &len);
  html_doc_t doc{};
  html_init_doc(&doc, 0, 0, nullptr, out);
  // Only the tag chain is rendered, with no Content-type line or head; the caller keeps ownership
  // of the tags, so the document is not freed.
  html_render_tag(&doc, tag);
  fclose(out);
  std::string s(buf, len);
  free(buf);
  return s;
}

TEST(ValueHtmlTableTest, RowsHeadingsAndLinksSurviveTheValueList) {
  value_t *values[] = {
      make_value("hdr", 0, FORMAT_HEADER, ACCESS_NONE, "MAC counters"),
      make_value("cfg", 1, FORMAT_CONFIG, ACCESS_CFG, "Config"),
      make_value("rx", 0x10, FORMAT_HEX, ACCESS_RO, "Received"),
      make_value("en~2", 1, FORMAT_SWITCH, ACCESS_RW, "Enable"),
  };
  value_list_t nodes[4];
  for (int i = 0; i < 4; ++i) nodes[i] = {values[i], i < 3 ? &nodes[i + 1] : nullptr};
  html_tag_t *table = html_create_table_from_list(&nodes[0]);
  // Overwriting and freeing every record before rendering shows that the table keeps its own
  // copies of all texts it uses.
  for (value_t *v : values) {
    memset(v->name, 'Z', strlen(v->name));  // scribble, then release
    drop_value(v);
  }
  ASSERT_NE(nullptr, table);
  // The CONFIG value is skipped, the header spans both columns, the read-only label stays plain
  // and the writable one links to ?S= and its name.
  EXPECT_EQ("<table><tr><th colspan=\"2\">MAC counters</th>\n</tr>\n"
            "<tr><th>Received</th>\n<td>0x10</td>\n</tr>\n"
            "<tr><th><a href='?S=en~2'>Enable</a></th>\n<td>" + kOn + "</td>\n</tr>\n"
            "</table>\n",
            render_chain(table));
  html_free_tag(&table);
}

// Markup in names, labels, enumeration texts and image paths stays text;
// names in links are percent-encoded so that the CGI gets them back whole.
TEST(ValueHtmlTableTest, DescriptionTextsCannotAddMarkup) {
  value_t *values[] = {
      make_value("h", 0, FORMAT_HEADER, ACCESS_NONE, "<script>alert(1)</script>"),
      make_value("a'onmouseover='alert(1)'x", 1, FORMAT_SWITCH, ACCESS_RW,
                 "<img src=x onerror=alert(2)>"),
      make_value("b\"><script>", 7, FORMAT_DEC, ACCESS_RW, "a < b & c"),
      make_value("a+b&c", 0, FORMAT_ENUM, ACCESS_RW, "Mode"),
      make_value("ro", 0, FORMAT_ENUM, ACCESS_RO, "RO"),
  };
  add_param(values[3], 0, "<b>x</b>");
  add_param(values[4], 0, "it's <i>", "/img/a'b.gif");
  value_list_t nodes[5];
  for (int i = 0; i < 5; ++i) nodes[i] = {values[i], i < 4 ? &nodes[i + 1] : nullptr};
  html_tag_t *table = html_create_table_from_list(&nodes[0]);
  for (value_t *v : values) drop_value(v);
  // In the link the name is percent-encoded, so "+" and "&" reach the CGI unchanged, while in the
  // hidden input it is HTML-escaped; enum texts and image paths are escaped in both text and
  // attributes.
  EXPECT_EQ(
      "<table><tr><th colspan=\"2\">&lt;script&gt;alert(1)&lt;/script&gt;</th>\n</tr>\n"
      "<tr><th><a href='?S=a%27onmouseover%3D%27alert%281%29%27x'>"
      "&lt;img src=x onerror=alert(2)&gt;</a></th>\n<td>" + kOn + "</td>\n</tr>\n"
      "<tr><th><a href='?S=b%22%3E%3Cscript%3E'>a &lt; b &amp; c</a></th>\n<td>"
      "<form action=\"?\" method=\"GET\"><input type=\"hidden\" name=\"S\" "
      "value=\"b&quot;&gt;&lt;script&gt;\"><input type=\"text\" value=\"7\" name=\"val\">"
      "<input type=\"submit\" value=\"Set\"></form></td>\n</tr>\n"
      "<tr><th><a href='?S=a%2Bb%26c'>Mode</a></th>\n<td>"
      "<form action=\"?\" method=\"GET\"><input type=\"hidden\" name=\"S\" value=\"a+b&amp;c\">"
      "<select name=\"val\">\n<option value='0' selected=\"selected\">&lt;b&gt;x&lt;/b&gt;</option>\n"
      "</select><input type=\"submit\" value=\"Set\"></form>\n</td>\n</tr>\n"
      "<tr><th>RO</th>\n<td><img src='/img/a&#39;b.gif' alt='/img/a&#39;b.gif' "
      "title='it&#39;s &lt;i&gt;'> it&#39;s &lt;i&gt;</td>\n</tr>\n</table>\n",
      render_chain(table));
  html_free_tag(&table);
}

TEST(ValueHtmlTableTest, RunningOutOfMemoryRaisesNothingIntoTheCaller) {
  value_t *rw = make_value("a_rather_long_item_name~2", 5, FORMAT_DEC, ACCESS_RW,
                           "A label long enough to need the heap");
  value_list_t node{rw, nullptr};
  bool threw = false;
  html_tag_t *table = nullptr;
  // The form text for a writable number needs heap storage, so the failure hits inside
  // html_create_text_from_value, which catches it and returns null; the row still has its link
  // label, built with C allocations only.
  g_fail_new = true;
  try {
    table = html_create_table_from_list(&node);
  } catch (...) {
    threw = true;
  }
  // Reset before the checks so that gtest's own allocations work again.
  g_fail_new = false;
  EXPECT_FALSE(threw);
  ASSERT_NE(nullptr, table);
  EXPECT_NE(std::string::npos,
            render_chain(table).find("<th><a href='?S=a_rather_long_item_name~2'>"
                                     "A label long enough to need the heap</a></th>\n"));
  html_free_tag(&table);
  drop_value(rw);
}

TEST(ValueHtmlTableTest, EmptyListGivesNoTableAndConfigOnlyAnEmptyOne) {
  // A null list gives no table at all, while a list holding only CONFIG values gives an empty
  // table.
  EXPECT_EQ(nullptr, html_create_table_from_list(nullptr));
  value_t *cfg = make_value("cfg", 1, FORMAT_CONFIG, ACCESS_CFG);
  value_list_t node{cfg, nullptr};
  html_tag_t *table = html_create_table_from_list(&node);
  EXPECT_EQ("<table></table>\n", render_chain(table));
  html_free_tag(&table);
  drop_value(cfg);
}

}  // namespace
