// The number readers against the inputs the programs have always taken or
// refused, and the form of the diagnostics.
#include "cli.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>

namespace {

using orvik_cli::Range;

// Each case starts from kKeep, so a failure must leave out untouched. "0x0x10" shows the hand scan
// refusing what strtoull alone would read as 16. Clamping still refuses trailing text, with
// ERANGE.
TEST(CliTest, ParseUnsigned) {
  constexpr uint64_t kKeep = 77;
  struct Case {
    const char *text;
    bool hex, clamp;
    uint64_t max;
    bool ok;
    uint64_t want;
    int why;  // errno after a failure
  } cases[] = {
      {"4294967295", true, false, UINT32_MAX, true, UINT32_MAX, 0},
      {"4294967296", true, false, UINT32_MAX, false, kKeep, ERANGE},
      {"0xffffFFFF", true, false, UINT32_MAX, true, UINT32_MAX, 0},
      {"0x10", false, false, 100, false, kKeep, EINVAL},  // decimal only
      {"0x", true, false, 100, false, kKeep, EINVAL},
      {"0x0x10", true, false, 100, false, kKeep, EINVAL},  // strtoull would take it
      {"", false, false, 100, false, kKeep, EINVAL},
      {nullptr, false, false, 100, false, kKeep, EINVAL},
      {" 1", false, false, 100, false, kKeep, EINVAL},
      {"-1", false, false, 100, false, kKeep, EINVAL},
      {"3000000000", false, true, INT_MAX, true, INT_MAX, 0},
      {"99999999999999999999999", false, true, INT_MAX, true, INT_MAX, 0},
      {"99999999999999999999999x", false, true, INT_MAX, false, kKeep, ERANGE},
  };
  for (const Case &c : cases) {
    uint64_t v = kKeep;
    // Cleared so that a failing call must set errno itself.
    errno = 0;
    bool ok = orvik_cli::parse_unsigned(c.text, c.hex, c.max, c.clamp, &v);
    // Streaming a null char pointer is undefined, so a null text is shown as "(null)".
    const char *shown = c.text ? c.text : "(null)";
    EXPECT_EQ(ok, c.ok) << shown;
    EXPECT_EQ(v, c.want) << shown;
    if (!c.ok) {
      EXPECT_EQ(errno, c.why) << shown;
    }
  }
}

// "-1" with kSigned gives UINT64_MAX through its two's complement. "08" fails because base 0 reads
// a leading 0 as octal and stops at '8'. "-0x8000000000000001" fails even with kBits because a
// minus sign takes the strtoll path.
TEST(CliTest, ParseCNumber) {
  constexpr uint64_t kKeep = 77;
  struct Case {
    const char *text;
    Range range;
    bool space_after, ok;
    uint64_t want;
  } cases[] = {
      {"-1", Range::kSigned, false, true, UINT64_MAX},
      {"0x10", Range::kSigned, false, true, 16},
      {"+5", Range::kBits, false, true, 5},
      {"  7", Range::kSigned, false, true, 7},
      {"7 ", Range::kSigned, false, false, kKeep},
      {" 7 \t", Range::kBits, true, true, 7},
      {"0xFFFFFFFFFFFFFFFF", Range::kSigned, false, false, kKeep},
      {"0xFFFFFFFFFFFFFFFF", Range::kBits, false, true, UINT64_MAX},
      {"0x10000000000000000", Range::kBits, false, false, kKeep},
      {"-0x8000000000000001", Range::kBits, false, false, kKeep},
      {"08", Range::kSigned, false, false, kKeep},
  };
  for (const Case &c : cases) {
    uint64_t v = kKeep;
    EXPECT_EQ(orvik_cli::parse_c_number(c.text, c.range, c.space_after, &v), c.ok) << c.text;
    EXPECT_EQ(v, c.want) << c.text;
  }
}

// "1e-400" underflows (ERANGE), and "inf" is refused even under HUGE_VAL, while "1e300" is taken
// there.
TEST(CliTest, ParsePositive) {
  struct Case {
    const char *text;
    double max;
    bool ok;
  } cases[] = {
      {"0.5", 10, true},   {"10", 10, true},     {"10.01", 10, false}, {"0", 10, false},
      {"-1", 10, false},   {"1s", 10, false},    {"", 10, false},      {"inf", HUGE_VAL, false},
      {"nan", 10, false},  {"1e-400", 10, false}, {"1e300", HUGE_VAL, true},
  };
  for (const Case &c : cases) {
    // -1 is a sentinel that a failed parse must leave alone.
    double v = -1;
    EXPECT_EQ(orvik_cli::parse_positive(c.text, c.max, &v), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(v, -1) << c.text;
    }
  }
}

// The leading-number readers keep sscanf's leniency: options given this
// way for years must go on working.
TEST(CliTest, ScanReaders) {
  int i = 0;
  // Above INT_MAX, so it is checked through a uint32_t cast, which compares the full bit pattern.
  EXPECT_TRUE(orvik_cli::scan_int("0xFFFFFFFF", &i));  // a full mask
  EXPECT_EQ(static_cast<uint32_t>(i), UINT32_MAX);
  EXPECT_FALSE(orvik_cli::scan_int("x1", &i));
  long long a = 0, b = 0;
  // %lli takes both a sign and a 0x prefix for the second number.
  EXPECT_TRUE(orvik_cli::scan_pair("3:-0x2", &a, &b));
  EXPECT_EQ(b, -2);
  // Without a colon only one number converts, so the count is 1 and the call fails.
  EXPECT_FALSE(orvik_cli::scan_pair("3-4", &a, &b));
  long d = 0;
  // Base 10, so the leading zero is not octal. The 'z' is ignored.
  EXPECT_TRUE(orvik_cli::scan_decimal("010z", &d));
  EXPECT_EQ(d, 10);
}

// Times and rates: lenient in their form as ever, but a value that the
// 32-bit pair or a rate cannot mean is refused, never wrapped.
TEST(CliTest, TimesAndRatesInRange) {
  struct Time {
    const char *text;
    bool ok;
    uint32_t sec, nsec;
  } times[] = {{"2s500", true, 2, 500},
               {"010s0x10ns", true, 8, 16},
               {"4294967295s999999999ns", true, UINT32_MAX, 999999999},
               {"2 s500ns", false, 0, 0},
               {"4294967296s0ns", false, 0, 0},
               {"99999999999999999999s0ns", false, 0, 0},
               {"-1s0ns", false, 0, 0},
               {"0s-5ns", false, 0, 0},
               {"0s1000000000ns", false, 0, 0}};
  // Failing cases expect 0 in both outputs, so scan_time must not write them unless it succeeds.
  // "2s500" passes because the ns suffix is never checked. "2 s500ns" fails because the space does
  // not match the literal 's'.
  for (const Time &t : times) {
    uint32_t sec = 0, nsec = 0;
    EXPECT_EQ(orvik_cli::scan_time(t.text, &sec, &nsec), t.ok) << t.text;
    EXPECT_EQ(sec, t.sec) << t.text;
    EXPECT_EQ(nsec, t.nsec) << t.text;
  }

  struct Speed {
    const char *text;
    bool ok;
    float want;
  } speeds[] = {{"1.5k", true, 1500.0f}, {"2M", true, 2e6f},  {"3g", true, 3e9f},
                {"7", true, 7.0f},       {"0.5", true, 0.5f}, {"7x", false, 0},
                {"1T", false, 0},        {"10MB", false, 0},  {"10 M", false, 0},
                {"G", false, 0},         {"0", false, 0},     {"-1k", false, 0},
                {"1e-50", false, 0},     {"inf", false, 0},   {"nan", false, 0},
                {"1e38G", false, 0},     {"", false, 0}};
  // v starts at 0 and failures expect 0. "10 M" and "10MB" fail on the text left after the suffix.
  for (const Speed &s : speeds) {
    float v = 0;
    EXPECT_EQ(orvik_cli::parse_rate(s.text, &v), s.ok) << s.text;
    EXPECT_FLOAT_EQ(v, s.want) << s.text;
  }
}

TEST(CliTest, DiagnosticsNameTheProgram) {
  // The expected prefix is the test binary's short name, cli_test.
  testing::internal::CaptureStderr();
  orvik_cli::warning("value %d", 4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "cli_test: value 4\n");
  // EXPECT_EXIT runs the call in a child. The regex is anchored, so stderr must be exactly this
  // one line.
  EXPECT_EXIT(orvik_cli::fatal(3, "bad `%s'", "x"), testing::ExitedWithCode(3),
              "^cli_test: bad `x'\n$");
  // fatal_errno appends the C library's text for ERANGE.
  errno = ERANGE;
  EXPECT_EXIT(orvik_cli::fatal_errno(1, "parsing"), testing::ExitedWithCode(1),
              "^cli_test: parsing: Numerical result out of range\n$");
}

}  // namespace

namespace {

TEST(CliTest, ParseDecimalKeepsFractionsExact) {
  struct Case {
    const char *text;
    bool sign;
    bool ok;
    int64_t num;
    uint64_t den;
  } cases[] = {
      {"2.5", false, true, 5, 2},
      {"0.000000001", false, true, 1, 1000000000},
      {"-100.25", true, true, -401, 4},
      {"+3", true, true, 3, 1},
      {"-1", false, false, 0, 0},
      {"1.0000000001", false, false, 0, 0},  // ten places
      {"1.", false, true, 1, 1},
      {".5", false, true, 1, 2},
      {".", false, false, 0, 0},
      {"1e3", false, false, 0, 0},
      {"1.2.3", false, false, 0, 0},
      {"0", false, true, 0, 1},
      {"99999999999999999999", false, false, 0, 0},
      // Ten times it wraps 64 bits to 4: refused, not read as 4.
      {"18446744073709551620", false, false, 0, 0},
      {"4611686018427387904", false, true, int64_t{1} << 62, 1},  // the largest taken
      {"4611686018427387905", false, false, 0, 0},
  };
  for (const Case &c : cases) {
    orvik_cli::Decimal d;
    // ASSERT stops at the first wrong verdict. Failing cases skip the value checks, whose expected
    // fields are unused.
    ASSERT_EQ(orvik_cli::parse_decimal(c.text, c.sign, 9, &d), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(d.num, c.num) << c.text;
    EXPECT_EQ(d.den, c.den) << c.text;
  }
  int64_t ns = 0;
  // -1/1000000000 gives per_unit 1, so -1 ns.
  EXPECT_TRUE(orvik_cli::parse_seconds("-0.000000001", true, &ns));
  EXPECT_EQ(ns, -1);
  // 9223372036 is exactly INT64_MAX / 10^9 and is taken; one more second passes the bound.
  EXPECT_TRUE(orvik_cli::parse_seconds("9223372036", false, &ns));
  EXPECT_FALSE(orvik_cli::parse_seconds("9223372037", false, &ns));  // past 63 bits of ns
}

}  // namespace
