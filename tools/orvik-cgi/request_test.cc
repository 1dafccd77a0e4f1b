#include "request.h"

#include <gtest/gtest.h>

namespace {

using orvik_cgi::Page;
using orvik_cgi::from_other_site;
using orvik_cgi::parse_request;
using orvik_cgi::RequestHeaders;
using orvik_cgi::ValueKind;

TEST(RequestTest, PageAndSectionSelection) {
  const struct {
    const char *query;
    Page page;
    int32_t section;
  } cases[] = {
      {nullptr, Page::kSection, 0},
      {"", Page::kList, 0},
      {"s=3", Page::kSection, 3},
      {"s=0", Page::kSection, 0},
      {"s=12&x=1", Page::kSection, 12},
      {"s=abc", Page::kList, 0},
      {"s=", Page::kList, 0},
      {"x=1&s=3", Page::kList, 0},
      {"S=3", Page::kList, 0},
      {"val=3", Page::kList, 0},
      {"s=99999999999999999999", Page::kSection, INT32_MAX},
  };
  for (const auto &c : cases) {
    auto req = parse_request(c.query);
    const char *shown = c.query != nullptr ? c.query : "(unset)";
    EXPECT_EQ(c.page, req.page) << shown;
    EXPECT_EQ(c.section, req.section) << shown;
  }
  EXPECT_FALSE(parse_request("val=3").change);
}

TEST(RequestTest, ChangeRequestsDecodeNameAndValue) {
  const struct {
    const char *query;
    std::string item;
    bool usable;
    ValueKind kind;
    uint64_t value;
  } cases[] = {
      {"S=rx_ok", "rx_ok", true, ValueKind::kNone, 0},
      {"S=rx_ok&val=0x1F", "rx_ok", true, ValueKind::kNumber, 31},
      {"S=rx_ok&val=31", "rx_ok", true, ValueKind::kNumber, 31},
      {"S=rx_ok&val=010", "rx_ok", true, ValueKind::kNumber, 8},
      {"S=rx_ok&val=-1", "rx_ok", true, ValueKind::kNumber, UINT64_MAX},
      {"S=rx_ok&val=0xFFFFFFFFFFFFFFFF", "rx_ok", true, ValueKind::kNumber, UINT64_MAX},
      {"s=3&S=rx_ok%7E2&val=%2B5", "rx_ok~2", true, ValueKind::kNumber, 5},
      {"S=a+b%zz%4&val=+7+", "a b%zz%4", true, ValueKind::kNumber, 7},
      {"S=rx&val=abc", "rx", true, ValueKind::kInvalid, 0},
      {"S=rx&val=", "rx", true, ValueKind::kInvalid, 0},
      {"S=rx&val=12x", "rx", true, ValueKind::kInvalid, 0},
      {"S=rx&val=0x", "rx", true, ValueKind::kInvalid, 0},
      {"S=rx&val=99999999999999999999", "rx", true, ValueKind::kInvalid, 0},
      {"S=rx&val=1%00", "rx", true, ValueKind::kInvalid, 0},
      {"S=rx%00_ok", std::string("rx\0_ok", 6), false, ValueKind::kNone, 0},
      {"S=", "", true, ValueKind::kNone, 0},
  };
  for (const auto &c : cases) {
    auto req = parse_request(c.query);
    EXPECT_TRUE(req.change) << c.query;
    EXPECT_EQ(c.item, req.item) << c.query;
    EXPECT_EQ(c.usable, req.item_usable) << c.query;
    EXPECT_EQ(c.kind, req.value_kind) << c.query;
    if (c.kind == ValueKind::kNumber) {
      EXPECT_EQ(c.value, req.value) << c.query;
    }
  }
}

// A key counts only where a pair starts: at the very start or after "&".
TEST(RequestTest, KeysCountOnlyAsWholeKeys) {
  const struct {
    const char *query;
    const char *item;  // nullptr: no change
    ValueKind kind;
    uint64_t value;
  } cases[] = {
      {"S=mac_mtu&interval=7", "mac_mtu", ValueKind::kNone, 0},
      {"S=mac_mtu&interval=7&val=9", "mac_mtu", ValueKind::kNumber, 9},
      {"xS=mac_enable", nullptr, ValueKind::kNone, 0},
      {"a=1&xS=mac_enable&val=3", nullptr, ValueKind::kNone, 0},
      {"val=2&S=rx", "rx", ValueKind::kNumber, 2},
      {"S=rx&val=2&val=3&S=tx", "rx", ValueKind::kNumber, 2},
      {"S&val=1", nullptr, ValueKind::kNone, 0},
      {"&&S=a=b&&val=5&", "a=b", ValueKind::kNumber, 5},
      {"x=S=rx&xval=2", nullptr, ValueKind::kNone, 0},
  };
  for (const auto &c : cases) {
    auto req = parse_request(c.query);
    EXPECT_EQ(c.item != nullptr, req.change) << c.query;
    EXPECT_EQ(c.item != nullptr ? c.item : "", req.item) << c.query;
    EXPECT_EQ(c.kind, req.value_kind) << c.query;
    EXPECT_EQ(c.value, req.value) << c.query;
  }
}

TEST(RequestTest, ChangesFromAnotherSite) {
  const char *h = "127.0.0.1:8080";
  const struct {
    RequestHeaders headers;  // host, origin, referer, fetch site, https
    bool refused;
  } cases[] = {
      {{}, false},   // run by hand
      {{h}, false},  // curl, scripts
      {{h, nullptr, "http://127.0.0.1:8080/cgi-bin/orvik.cgi?s=2", "same-origin"}, false},
      {{h, nullptr, nullptr, "none"}, false},  // typed into the address bar
      {{"Card.Example:80", "http://card.example", "http://x/"}, false},  // Origin wins
      {{"card.example", "https://card.example:443", nullptr, nullptr, true}, false},
      {{"[::1]:8080", "http://[::1]:8080"}, false},
      {{h, nullptr, nullptr, "same-site"}, true},
      {{nullptr, nullptr, nullptr, "cross-site"}, true},
      {{h, "http://127.0.0.1:9090"}, true},
      {{h, nullptr, "http://evil.example:8080/attack.html"}, true},
      {{h, "null"}, true},  // an opaque origin names no host
      {{"card.example", "https://card.example"}, true},  // 443 is not 80
      {{"[::1]:8080", "http://[::1]:9090"}, true},
      {{h, "http://127.0.0.1:8080@evil.example"}, true},
      // Browsers read the host after "\" as evil.example; no browser sends
      // user information in Origin or Referer.
      {{h, nullptr, "http://evil.example\\@127.0.0.1:8080/"}, true},
      {{h, "http://user@127.0.0.1:8080"}, true},
  };
  for (size_t row = 0; row < std::size(cases); ++row)
    EXPECT_EQ(cases[row].refused, from_other_site(cases[row].headers)) << "row " << row;
}

}  // namespace

namespace {

using orvik_cgi::Format;

TEST(RequestTest, FormatCountsOnlyAsAWholeKey) {
  const struct {
    const char *query;
    Format format;
  } cases[] = {
      {nullptr, Format::kHtml},
      {"s=2&format=json", Format::kJson},
      {"format=prometheus&s=2", Format::kPrometheus},
      {"format=%6Ason", Format::kJson},
      {"s=1&xformat=json", Format::kHtml},
      {"S=a_format=json", Format::kHtml},
      {"xformat=json&format=prometheus", Format::kPrometheus},
      {"format=JSON", Format::kUnknown},
      {"format=", Format::kUnknown},
  };
  for (const auto &c : cases) {
    const char *shown = c.query != nullptr ? c.query : "(unset)";
    EXPECT_EQ(c.format, parse_request(c.query).format) << shown;
  }
  // The section still counts only at the very start.
  EXPECT_EQ(Page::kList, parse_request("format=json&s=2").page);
}

}  // namespace
