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
    bool change;
    std::string item;
    ValueKind kind;
    uint64_t value;
  } cases[] = {
      {"S=mac_mtu&interval=7", true, "mac_mtu", ValueKind::kNone, 0},
      {"S=mac_mtu&interval=7&val=9", true, "mac_mtu", ValueKind::kNumber, 9},
      {"xS=mac_enable", false, "", ValueKind::kNone, 0},
      {"a=1&xS=mac_enable&val=3", false, "", ValueKind::kNone, 0},
      {"s=1&S=rx&val=2", true, "rx", ValueKind::kNumber, 2},
      {"val=2&S=rx", true, "rx", ValueKind::kNumber, 2},
      {"S=rx&val=2&val=3", true, "rx", ValueKind::kNumber, 2},
      {"S=rx&S=tx", true, "rx", ValueKind::kNone, 0},
      {"S&val=1", false, "", ValueKind::kNone, 0},
      {"&&S=rx&&val=5&", true, "rx", ValueKind::kNumber, 5},
      {"S=a=b&val=1", true, "a=b", ValueKind::kNumber, 1},
      {"x=S=rx", false, "", ValueKind::kNone, 0},
      {"S=rx&vals=1&xval=2", true, "rx", ValueKind::kNone, 0},
  };
  for (const auto &c : cases) {
    auto req = parse_request(c.query);
    EXPECT_EQ(c.change, req.change) << c.query;
    EXPECT_EQ(c.item, req.item) << c.query;
    EXPECT_EQ(c.kind, req.value_kind) << c.query;
    if (c.kind == ValueKind::kNumber) {
      EXPECT_EQ(c.value, req.value) << c.query;
    }
  }
}

TEST(RequestTest, ChangesFromAnotherSite) {
  const char *h = "127.0.0.1:8080";
  const struct {
    RequestHeaders headers;
    bool refused;
  } cases[] = {
      {{}, false},                                          // run by hand
      {{h}, false},                                         // curl, scripts
      {{h, nullptr, "http://127.0.0.1:8080/cgi-bin/orvik.cgi?s=2"}, false},
      {{h, "http://127.0.0.1:8080"}, false},
      {{h, "http://127.0.0.1:8080", nullptr, "same-origin"}, false},
      {{h, nullptr, nullptr, "none"}, false},               // typed into the address bar
      {{"Card.Example:80", nullptr, "http://card.example/x"}, false},
      {{"card.example", "http://card.example:80"}, false},
      {{"card.example", "https://card.example", nullptr, nullptr, true}, false},
      {{"[::1]:8080", "http://[::1]:8080"}, false},
      {{h, nullptr, "http://user@127.0.0.1:8080/"}, false},
      {{h, nullptr, nullptr, "cross-site"}, true},
      {{h, nullptr, nullptr, "same-site"}, true},
      {{nullptr, nullptr, nullptr, "cross-site"}, true},
      {{h, "http://127.0.0.1:9090"}, true},                 // another port
      {{h, "http://evil.example:8080"}, true},
      {{h, nullptr, "http://127.0.0.1:9090/attack.html"}, true},
      {{h, "http://127.0.0.1:9090", "http://127.0.0.1:8080/"}, true},  // Origin wins
      {{h, "null"}, true},                                  // an opaque origin names no host
      {{h, nullptr, "garbage"}, true},
      {{"card.example", "https://card.example"}, true},     // 443 is not 80
      {{"[::1]:8080", "http://[::1]:9090"}, true},
      {{h, "http://127.0.0.1:8080@evil.example"}, true},
  };
  int row = 0;
  for (const auto &c : cases) {
    EXPECT_EQ(c.refused, from_other_site(c.headers)) << "row " << row;
    ++row;
  }
}

}  // namespace
