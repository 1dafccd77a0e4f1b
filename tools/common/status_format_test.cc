// What the end-to-end run with Python, jq and promtool cannot reach
// easily: documents larger than one output piece, bytes that are not
// UTF-8, and the rates of a repeated report.
#include "status_format.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <thread>

#include "test_util.h"

namespace {

using orvik_status::Rate;
using orvik_status::ValueView;

// One value to put in a test list; status and access default to valid and read-only, so most cases
// give only name, label, format and value.
struct Entry {
  const char *name;
  const char *label;
  uint32_t format;
  uint64_t value;
  int32_t status = STATUS_VALID;
  uint32_t access = ACCESS_RO;
};

// A value list owned by the test, as the library would hand it out.
class List {
 public:
  // Builds the nodes in the order of entries; name and label are copied with strdup, so the Entry
  // strings need not outlive the list. An empty vector leaves head_ null.
  explicit List(const std::vector<Entry> &entries) {
    // tail always points at the link the next node goes into: first head_, then the next field of
    // the newest node, so appending needs no walk.
    value_list_t **tail = &head_;
    for (const Entry &e : entries) {
      value_t *v = new_value_t();
      v->name = strdup(e.name);
      v->display = strdup(e.label);
      v->format = e.format;
      v->value = e.value;
      v->status = e.status;
      v->access = e.access;
      *tail = new_value_list_t();
      (*tail)->data = v;
      tail = &(*tail)->next;
    }
  }
  // The destructor hands the whole chain to free_ovkc_value_list.
  ~List() { free_ovkc_value_list(&head_); }
  const value_list_t *head() const { return head_; }

 private:
  value_list_t *head_ = nullptr;
};

// Section names as the tests expect them by number: section 1 shows as MAC, 2 as PHY and 3 as
// Clock.
const std::vector<std::string> kNames = {"MAC", "PHY", "Clock"};

// Occurrences of needle in text.
int count(const std::string &text, const std::string &needle) {
  int n = 0;
  // The search resumes one byte after each hit, so overlapping matches count: "aa" in "aaa" gives
  // 2.
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// What a writer puts on its stream.
template <typename Write>
std::string written(Write write) {
  // The writer gets the stream's FILE *, and text() then returns everything written to it.
  orvik_test::MemStream stream;
  write(stream.out());
  return stream.text();
}

// Each case builds a one-entry list. For the timestamp, the upper 32 bits are seconds and the
// lower 32 nanoseconds: 3<<32|5 prints as "3s000000005ns". An all-ones value reads as valid "MAX"
// even with STATUS_NA, and STATUS_UNDEFINED still counts as valid.
TEST(StatusFormatTest, TextsAreThoseOfTheConsoleReport) {
  const struct {
    Entry entry;
    const char *text;
    bool valid;
  } cases[] = {
      {{"h", "h", FORMAT_HEX, 0x2a}, "0x2A", true},
      {{"d", "d", FORMAT_DEC, 42}, "42", true},
      {{"b", "b", FORMAT_BIN, 5}, "0b101", true},
      {{"s", "s", FORMAT_SWITCH, 2}, "ON", true},
      {{"i", "i", FORMAT_INDICATE, 0}, "OFF", true},
      {{"t", "t", FORMAT_TIMESTAMP, uint64_t{3} << 32 | 5}, "3s000000005ns", true},
      {{"e", "e", FORMAT_ENUM, 7}, "7", true},
      {{"na", "na", FORMAT_DEC, 9, STATUS_NA}, "N/A", false},
      {{"max", "max", FORMAT_HEX, UINT64_MAX, STATUS_NA}, "MAX", true},
      {{"undef", "undef", FORMAT_DEC, 3, STATUS_UNDEFINED}, "3", true},
  };
  for (const auto &c : cases) {
    List list({c.entry});
    const value_t &v = *list.head()->data;
    EXPECT_EQ(c.text, orvik_status::value_text(v)) << c.entry.name;
    EXPECT_EQ(c.valid, orvik_status::value_valid(v)) << c.entry.name;
  }
}

// Sections in list order, numbers up to 2^53 and the decimal digits as a
// string above, access and writability, and headings with their text only.
TEST(StatusFormatTest, JsonGroupsSectionsKeepsWideValuesAndShowsHeadings) {
  // 2^53 = 9007199254740992 is the largest value checked as a bare JSON number; 2^53+1 comes out
  // as a digit string. The heading's label holds a 0xFF byte, which must become EF BF BD, and
  // quotes, which must be escaped.
  List list({{"rx", "Frames", FORMAT_DEC, uint64_t{1} << 53, STATUS_VALID, ACCESS_RW},
             {"wide", "Wide", FORMAT_DEC, (uint64_t{1} << 53) + 1},
             {"hist", "Sizes \xff\"x\"", FORMAT_HEADER, 0},
             {"max", "Max", FORMAT_HEX, UINT64_MAX},
             {"na", "Ratio", FORMAT_DEC, 0, STATUS_NA, ACCESS_CNT}});
  // One section number per list entry, in list order; no entry has section 2.
  const int32_t sections[] = {1, 1, 3, 3, 3};
  std::string doc = written([&](FILE *f) {
    orvik_status::write_json_values(f, ValueView{list.head(), sections, &kNames}, nullptr);
  });
  for (const char *part : {
           "\"sections\":[{\"number\":1,\"name\":\"MAC\",\"items\":[{\"name\":\"rx\",",
           "\"section\":1,\"format\":\"DEC\",\"access\":\"RW\",\"writable\":true,"
           "\"valid\":true,\"value\":9007199254740992,",
           "\"value\":\"9007199254740993\",",
           "]},{\"number\":3,\"name\":\"Clock\",\"items\":[{\"heading\":\"Sizes \xEF\xBF\xBD\\\"x\\\"\"},",
           "\"value\":\"18446744073709551615\",",
           "\"section\":3,\"format\":\"DEC\",\"access\":\"CNT\",\"writable\":false,"
           "\"valid\":false,\"value\":0,\"text\":\"N/A\",\"display\":\"N/A\"}]}]}\n",
           "\"text\":\"MAX\",\"display\":\"0xFFFFFFFFFFFFFFFF\"}",
       })
    EXPECT_NE(std::string::npos, doc.find(part)) << part << "\nin " << doc;
  // Only sections 1 and 3 have items, so PHY gets no block and "number" appears twice.
  EXPECT_EQ(2, count(doc, "\"number\":"));
}

// Register records beside a value list, as ovkc_get_datalist_items gives.
struct Item {
  int32_t instance;
  int32_t index;
  uint32_t metric;
  const char *unit;
};
// The vector value-initializes every record, so any field not set here is zero. The unit pointer
// is stored as given, so the Item strings must outlive the records.
std::vector<module_reg_t> records(const std::vector<Item> &items) {
  std::vector<module_reg_t> regs(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    regs[i].instance = items[i].instance;
    regs[i].repeat_index = items[i].index;
    regs[i].metric = items[i].metric;
    regs[i].metric_unit = const_cast<char *>(items[i].unit);
  }
  return regs;
}

// Families by the conventions: positions as labels, counters with unit
// and _total, card time in seconds, free texts in orvik_item_info only,
// a link state, and a second item of one series left out.
TEST(StatusFormatTest, PrometheusFamiliesFollowTheConventions) {
  // The first label mixes a quote, a backslash and a newline to exercise label escaping. The "~2"
  // suffixes go with instance 2 in the records and are absent from the expected series names. The
  // last entry repeats rx_bytes, whose series the first one already claimed.
  List list({{"rx_bytes", "Bytes \"in\"\\\nall", FORMAT_DEC, 7},
             {"hist", "Sizes", FORMAT_HEADER, 0},
             {"size-1", "64", FORMAT_HIST, 3},
             {"size-2", "128", FORMAT_HIST, 4},
             {"na", "Ratio", FORMAT_DEC, 0, STATUS_NA},
             {"HwTime", "Time", FORMAT_TIMESTAMP, uint64_t{12} << 32 | 500000000},
             {"link~2", "Link", FORMAT_VINDICATE, 0},
             {"rx_count~2", "Bytes", FORMAT_DEC, 9},
             {"size-1~2", "64", FORMAT_HIST, 5},
             {"rx_bytes", "Again", FORMAT_DEC, 8}});
  // One record per list entry, at the same position; the heading and the N/A entry carry metric 0.
  std::vector<module_reg_t> regs =
      records({{1, 0, METRIC_COUNTER, "bytes"}, {1, 0, 0, nullptr}, {1, 1, METRIC_COUNTER, nullptr},
               {1, 2, METRIC_COUNTER, nullptr}, {1, 0, 0, nullptr}, {1, 0, 0, nullptr},
               {2, 0, METRIC_LINK, nullptr}, {2, 0, 0, nullptr}, {2, 1, METRIC_COUNTER, nullptr},
               {1, 0, METRIC_COUNTER, "bytes"}});
  std::vector<const module_reg_t *> items;
  for (const module_reg_t &r : regs) items.push_back(&r);
  // Sections parallel to the list, so rx_bytes is reported as section 2, PHY, in orvik_item_info.
  const int32_t sections[] = {2, 2, 2, 2, 2, 3, 1, 1, 1, 2};
  // A default identity is expected to produce no orvik_card_info line.
  orvik_status::Identity id;
  ValueView view{list.head(), sections, &kNames, id, items.data()};
  // Scrape{true, 0.25} is expected to give orvik_up 1 and a duration line of 0.25.
  std::string text = orvik_status::prometheus_text(view, orvik_status::Scrape{true, 0.25});
  for (const char *part : {
           "# TYPE orvik_up gauge\norvik_up 1\n",
           "orvik_scrape_duration_seconds 0.25\n",
           "# TYPE orvik_rx_bytes_total counter\norvik_rx_bytes_total{module_instance=\"1\"} 7\n",
           "# TYPE orvik_size_total counter\norvik_size_total{module_instance=\"1\",index=\"1\"} 3\n"
           "orvik_size_total{module_instance=\"1\",index=\"2\"} 4\n"
           "orvik_size_total{module_instance=\"2\",index=\"1\"} 5\n",
           "# TYPE orvik_hwtime_seconds gauge\norvik_hwtime_seconds{module_instance=\"1\"} 12.5\n",
           "orvik_link{module_instance=\"2\"} 0\n",
           "orvik_link_up{item=\"link\",module_instance=\"2\"} 1\n",
           "orvik_rx_count_value{module_instance=\"2\"} 9\n",
           "orvik_item_info{metric=\"orvik_rx_bytes_total\",module_instance=\"1\",item=\"rx_bytes\","
           "name=\"rx_bytes\",label=\"Bytes \\\"in\\\"\\\\\\nall\",section=\"2\",section_name=\"PHY\","
           "format=\"DEC\"} 1\n",
           "# item rx_bytes left out: its series is taken\n",
       })
    EXPECT_NE(std::string::npos, text.find(part)) << part << "\nin\n" << text;
  EXPECT_EQ(std::string::npos, text.find("na{"));
  EXPECT_EQ(std::string::npos, text.find("Sizes"));
  EXPECT_EQ(std::string::npos, text.find("orvik_card_info"));  // no identification
  // Histogram items of both instances share one family, so its TYPE line appears once.
  EXPECT_EQ(1, count(text, "# TYPE orvik_size_total"));

  // Without the card: orvik_up 0, the identification when it is known.
  id.board = "b";
  // With no list and Scrape{false, -1}, orvik_up is 0 and no duration line appears. Setting board
  // alone is enough for card info to be printed.
  text = orvik_status::prometheus_text(ValueView{nullptr, nullptr, &kNames, id},
                                       orvik_status::Scrape{false, -1});
  EXPECT_NE(std::string::npos, text.find("orvik_up 0\n"));
  EXPECT_NE(std::string::npos, text.find("orvik_card_info{firmware_version=\"0\",board=\"b\""));
  EXPECT_EQ(std::string::npos, text.find("duration"));
  // In an error comment, backslash and newline are escaped while quotes stay as they are.
  EXPECT_EQ("# a\\\\b\\nc \"d\"\n",
            written([](FILE *f) { orvik_status::write_prometheus_error(f, "a\\b\nc \"d\""); }));
}

// 5000 entries give a document larger than one output piece; every value equals its position, 0 to
// 4999.
TEST(StatusFormatTest, LargeDocumentsArriveWhole) {
  std::vector<Entry> entries(5000, Entry{"rx", "Frames", FORMAT_DEC, 0});
  for (size_t i = 0; i < entries.size(); ++i) entries[i].value = i;
  List list(entries);
  std::vector<int32_t> sections(entries.size(), 2);
  ValueView view{list.head(), sections.data(), &kNames};
  std::string doc =
      written([&](FILE *f) { orvik_status::write_json_values(f, view, nullptr); });
  // All entries are in section 2, so exactly one section block is expected.
  EXPECT_EQ(1, count(doc, "\"number\":2,"));  // one section
  EXPECT_EQ(5000, count(doc, "\"name\":\"rx\""));
  EXPECT_NE(std::string::npos, doc.find("\"value\":4999,"));
  // The document must end with the closers of items, section and sections, which shows the tail
  // was not cut off.
  EXPECT_EQ("]}]}\n", doc.substr(doc.size() - 5));
  std::vector<module_reg_t> regs(entries.size());
  std::vector<const module_reg_t *> items;
  for (size_t i = 0; i < regs.size(); ++i) {
    // repeat_index i+1 makes the index labels run from 1 to 5000, so the last entry appears as
    // index 5000 with value 4999.
    regs[i].repeat_index = static_cast<int32_t>(i + 1);
    items.push_back(&regs[i]);
  }
  view.items = items.data();
  std::string text = written([&](FILE *f) { orvik_status::write_prometheus(f, view); });
  EXPECT_EQ(5000, count(text, "\norvik_rx{"));
  EXPECT_EQ(5000, count(text, "\norvik_item_info{"));
  EXPECT_NE(std::string::npos, text.find("orvik_rx{module_instance=\"1\",index=\"5000\"} 4999\n"));
}

TEST(StatusFormatTest, LabelsAreEscapedAsJsonStrings) {
  const struct {
    const char *label, *json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\tnl\ncr\r", "\"tab\\tnl\\ncr\\r\""},
      {"\x01\x1F\x7F", "\"\\u0001\\u001f\x7F\""},
      {"caf\xC3\xA9\xFF", "\"caf\xC3\xA9\xEF\xBF\xBD\""},
  };
  for (const auto &c : cases) {
    List list({{"rx", c.label, FORMAT_DEC, 1}});
    std::vector<int32_t> sections(1, 1);
    ValueView view{list.head(), sections.data(), &kNames};
    std::string doc =
        written([&](FILE *f) { orvik_status::write_json_values(f, view, nullptr); });
    EXPECT_NE(std::string::npos, doc.find("\"label\":" + std::string(c.json) + ",")) << doc;
  }
}

// Texts are checked eight bytes at a time: every byte that needs care is
// caught in every position of a word and of the rest behind the words.
TEST(StatusFormatTest, EveryByteThatNeedsCareIsCaughtAnywhere) {
  const struct {
    std::string in, out;
  } bytes[] = {{"\x01", "\\u0001"}, {"\x1F", "\\u001f"}, {"\"", "\\\""},
               {"\\", "\\\\"},  {"\x7F", "\x7F"},        {"\xFF", "\xEF\xBF\xBD"},
               {"\x80", "\xEF\xBF\xBD"}, {"\xC3\xA9", "\xC3\xA9"}, {" ~!#[]", " ~!#[]"}};
  for (const auto &b : bytes) {
    // With 17 filler bytes around it, the byte under test passes through every position of two
    // eight-byte words and of the short rest behind them. For at = 9, for example, it sits at the
    // second byte of the second word.
    for (size_t at = 0; at <= 17; ++at) {
      std::string label = std::string(at, 'x') + b.in + std::string(17 - at, 'y');
      std::string json = "\"" + std::string(at, 'x') + b.out + std::string(17 - at, 'y') + "\"";
      std::string out;
      orvik_status::append_json_string(&out, label);
      EXPECT_EQ(json, out) << at;
    }
  }
}

TEST(StatusFormatTest, InvalidUtf8IsReplaced) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"\xC3\xA9t\xF0\x9F\x98\x80", "\xC3\xA9t\xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong "/"
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"cut\xE2\x82", "cut\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  // Bad sequences are replaced byte by byte: the overlong pair gives two U+FFFD, the surrogate
  // three, and the two bytes cut off at the end two.
  for (const auto &c : cases) EXPECT_EQ(c.out, orvik_status::valid_utf8(c.in)) << c.in;
}

// rx rises by 200 across the two rounds, the switch is not a counter, down falls from 50 to 10,
// and gone turns N/A in the second round.
TEST(StatusFormatTest, RatesCompareCountingItemsOfTwoRounds) {
  List first({{"rx", "rx", FORMAT_DEC, 100}, {"sw", "sw", FORMAT_SWITCH, 0},
              {"down", "down", FORMAT_HEX, 50}, {"gone", "gone", FORMAT_HIST, 5}});
  List second({{"rx", "rx", FORMAT_DEC, 300}, {"sw", "sw", FORMAT_SWITCH, 1},
               {"down", "down", FORMAT_HEX, 10}, {"gone", "gone", FORMAT_HIST, 0, STATUS_NA}});
  orvik_status::Rates rates;
  double r = 0;
  rates.update(first.head());
  // After only one round there is nothing to compare against, so no rate is given.
  EXPECT_EQ(Rate::kNone, rates.rate(*first.head()->data, &r));  // no round before
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  rates.update(second.head());
  // elapsed spans from before the sleep until after the second update, so it is at least as long
  // as the time between the two updates.
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const value_list_t *n = second.head();
  ASSERT_EQ(Rate::kRate, rates.rate(*n->data, &r));
  // The two updates are at least 50 ms apart, so the rate cannot exceed 200 / 0.05 = 4000 per
  // second.
  EXPECT_LE(r, 200 / 0.05);
  // elapsed plus 10 ms of slack bounds the gap from above, which gives the lower bound.
  EXPECT_GE(r, 200 / (elapsed + 0.01));
  EXPECT_EQ(Rate::kNone, rates.rate(*n->next->data, &r));  // a switch does not count
  // r is set to a marker value to check that a reset leaves it untouched.
  r = 1;
  // A cleared register: flagged, and no negative rate.
  EXPECT_EQ(Rate::kReset, rates.rate(*n->next->next->data, &r));
  EXPECT_EQ(1, r);
  // An item that is not valid in the newer round gets no rate, even though it counts.
  EXPECT_EQ(Rate::kNone, rates.rate(*n->next->next->next->data, &r));  // not valid now
}

}  // namespace
