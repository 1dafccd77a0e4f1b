// The pacing schedules alone: transmit times against references that
// compute them the slow, obvious way.
#include "pacing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

// Bandwidth pacing as it was first written, waiting 2 us at a time: the
// reference that the schedule must match wherever this finishes.
struct SteppingPacer {
  float speed;
  uint64_t total_size = 0;
  uint32_t sec = 0, nsec = 0;
  float avg_speed = 0;

  void normalise() {
    sec += nsec / 1000000000u;
    nsec %= 1000000000u;
  }
  double rate() const {
    float seconds = static_cast<float>(static_cast<int32_t>(sec)) +
                    static_cast<float>(static_cast<int32_t>(nsec)) / 1e9f;
    return static_cast<double>(total_size * 8) / seconds;
  }
  uint64_t add(uint32_t size) {
    total_size += size;
    nsec += static_cast<uint32_t>(size * 0.78125);
    normalise();
    double r = avg_speed == 0 ? size / (0.78125 * size * 1e-9) : rate();
    while (r > speed) {
      nsec += 2000;
      normalise();
      r = rate();
    }
    avg_speed = static_cast<float>(r);
    return sec * 1000000000ull + nsec;
  }
};

// Rates from far below to above the first frame's own, empty and one-byte
// frames, and a schedule already 12 days long, where single precision
// counts in eighths of a second.
TEST(BandwidthSchedule, GivesTheTimesOfWaitingStepByStep) {
  struct Case {
    float speed;
    uint64_t size, ns;  // where both start
  };
  std::vector<Case> cases = {{333333.3f, 0, 0},     {999999999.0f, 0, 0},
                             {1e9f, 0, 0},          {1.2799999e9f, 0, 0},
                             {1.28e9f, 0, 0},       {2.5e9f, 0, 0},
                             {1e6f, 125000000000ull, 1000000000000000ull},
                             {3e6f, 375000000123ull, 1000000123456789ull}};
  for (double rate = 1e5; rate < 1e13; rate *= 2.9) cases.push_back({static_cast<float>(rate), 0, 0});
  uint32_t seed = 22;
  auto next_size = [&seed]() -> uint32_t {
    seed = seed * 1103515245u + 12345u;
    uint32_t r = seed >> 8;
    return r % 8 == 0 ? r % 3 : r % 8 == 1 ? 9000 : 60 + r % 1500;  // 0 to 2, jumbo, usual
  };
  for (const Case &c : cases) {
    SteppingPacer ref{c.speed};
    orvik::BandwidthSchedule ours(c.speed);
    ref.total_size = ours.total_size = c.size;
    ref.sec = static_cast<uint32_t>(c.ns / 1000000000u);
    ref.nsec = static_cast<uint32_t>(c.ns % 1000000000u);
    ours.total_ns = c.ns;
    if (c.size != 0) {
      ref.avg_speed = c.speed;  // its mark of a schedule under way
      ours.started = true;
    }
    for (int i = 0; i < 40; ++i) {
      uint32_t size = next_size();
      ASSERT_EQ(ours.add(size), ref.add(size)) << c.speed << " frame " << i << " size " << size;
      float avg = ours.average();
      ASSERT_TRUE(avg == ref.avg_speed || (std::isnan(avg) && std::isnan(ref.avg_speed)))
          << c.speed << " frame " << i << ": " << avg << " against " << ref.avg_speed;
    }
  }
}

// A rate too low for the 32-bit seconds of a transmit time: the frames
// stay at the last time they hold instead of wrapping round to 0.
TEST(BandwidthSchedule, StopsAtTheLastTimeATransmitTimeHolds) {
  orvik::BandwidthSchedule s(1e-6f);  // 512 bits: some 512 000 000 s
  EXPECT_NEAR(static_cast<double>(s.add(64)), 5.12e17, 1e11);
  EXPECT_NEAR(static_cast<double>(s.add(64)), 1.024e18, 1e11);
  for (uint32_t size : {1500u, 0u, 64u})
    EXPECT_EQ(s.add(size), orvik::BandwidthSchedule::kLastNs) << size;
}

// Frame k of an evenly spaced schedule lies floor(U_k x num / den) ns after
// the start, U_k the units before it: checked against that product, taken
// whole in 128 bits, over a million frames, so that the running sum cannot
// drift from it by as much as a nanosecond.
TEST(RateSchedule, EveryTimeIsTheFormulaToTheNanosecondOverAMillionFrames) {
  struct Case {
    const char *what;
    uint64_t num, den;
    uint64_t (*units)(uint64_t k);
  } cases[] = {
      {"3 frames/s", 1000000000, 3, [](uint64_t) -> uint64_t { return 1; }},
      {"2.5 frames/s", 2000000000, 5, [](uint64_t) -> uint64_t { return 1; }},
      {"7 Mbit/s, bytes 64 to 1517", 8000, 7, [](uint64_t k) -> uint64_t { return 64 + k % 1454; }},
      {"0.3 Mbit/s", 80000, 3, [](uint64_t k) -> uint64_t { return 60 + (k * 7919) % 1459; }},
      {"line rate 10G, wire bytes", 8, 10, [](uint64_t k) -> uint64_t { return k % 3 == 0 ? 84 : 1542; }},
  };
  for (const Case &c : cases) {
    orvik::RateSchedule s(c.num, c.den);
    unsigned __int128 units_before = 0;
    uint64_t mismatches = 0, first_bad = 0;
    for (uint64_t k = 0; k < 1000000; ++k) {
      const uint64_t want = static_cast<uint64_t>(units_before * c.num / c.den);
      const uint64_t u = c.units(k);
      if (s.next(u) != want && mismatches++ == 0) first_bad = k;
      units_before += u;
    }
    EXPECT_EQ(mismatches, 0u) << c.what << ", first at frame " << first_bad;
  }
}
