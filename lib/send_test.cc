/*
 * Checks the frame sender end to end against a simulated streaming device: SetUp points
 * KVO2_SIM_OUT and KVO2_SIM_LOG at files in the test's temporary directory, and tests read back
 * from them the frames handed over, stamped with their paced transmit times, and the transmit
 * header fields. make_pcap writes captures as nanosecond PCAP, read_pcap parses the output, and
 * times renders a whole schedule as one comparable string.
 */
#include "send.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <utility>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "frames.h"
#include "tessel.h"
#include "test_util.h"

using orvik_test::read_file;
using orvik_test::TempDir;
using orvik_test::write_file;

namespace {

// One capture record: sec and nsec are its capture time (nanoseconds under the magic make_pcap
// writes), payload its captured bytes.
struct Frame {
  uint32_t sec;
  uint32_t nsec;
  std::string payload;
};

uint32_t u32_at(const std::string &s, size_t off) {
  uint32_t v;
  memcpy(&v, s.data() + off, 4);
  return v;
}

// Nanosecond captures: the times below are written in nanoseconds.
std::string make_pcap(const std::vector<Frame> &frames) {
  orvik_test::PcapGlobal nano;
  // The nanosecond PCAP magic, so every record's fraction is nanoseconds and the expected times
  // below read directly as sec.nsec.
  nano.magic = 0xa1b23c4d;
  std::string s = orvik_test::pcap_global_header(nano);
  for (const Frame &f : frames) s += orvik_test::pcap_record(f.sec, f.nsec, f.payload);
  return s;
}

std::vector<Frame> read_pcap(const std::string &path) {
  std::string s = read_file(path);
  std::vector<Frame> out;
  // Skips the 24-byte global header, then reads 16-byte record headers (seconds at +0, fraction at
  // +4, captured length at +8); a tail shorter than a header ends the walk.
  for (size_t off = 24; off + 16 <= s.size();) {
    uint32_t len = u32_at(s, off + 8);
    out.push_back({u32_at(s, off), u32_at(s, off + 4), s.substr(off + 16, len)});
    off += 16 + len;
  }
  return out;
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Nanoseconds print unpadded, so '10.1000 ' means 10 s plus 1000 ns, not 10.1 s; each item, the
// last too, ends in a space.
std::string times(const std::vector<Frame> &frames) {
  std::string s;
  for (const Frame &f : frames) s += std::to_string(f.sec) + "." + std::to_string(f.nsec) + " ";
  return s;
}

// All frames are captured at 1 s plus their index in nanoseconds, 1 ns apart, and frame i is
// filled with 'a' + i.
std::vector<Frame> frames_of_sizes(const std::vector<size_t> &sizes) {
  std::vector<Frame> frames;
  for (size_t i = 0; i < sizes.size(); ++i)
    frames.push_back({1, static_cast<uint32_t>(i), std::string(sizes[i], static_cast<char>('a' + i))});
  return frames;
}

class SendTest : public ::testing::Test {
 protected:
  // The output and log live in this test's own directory; ovks_init clears settings an earlier
  // test left.
  void SetUp() override {
    setenv("KVO2_SIM_OUT", out().c_str(), 1);
    setenv("KVO2_SIM_LOG", log().c_str(), 1);
    verbose = -1;
    ovks_init();
  }
  void TearDown() override {
    for (const char *v : {"KVO2_SIM_OUT", "KVO2_SIM_LOG", "KVO2_SIM_BUSY_EVERY",
                          "KVO2_SIM_FAIL_EVERY", "LUDRA_SIM"})
      unsetenv(v);
    verbose = -1;
  }
  std::string out() const { return dir_.file("out.pcap"); }
  std::string log() const { return dir_.file("sim.log"); }
  std::string input(const std::vector<Frame> &frames) {
    std::string path = dir_.file("in.pcap");
    write_file(path, make_pcap(frames));
    return path;
  }
  // Rewrites in.pcap on every call and sends it with hw_clock and dry_run 0, so each send sees
  // only its own capture.
  int send(const std::vector<Frame> &frames, const ovks_time_t *start, const ovks_time_t *interval,
           const ovks_time_t *move = nullptr, float speed = 0, uint8_t flag = 0,
           uint32_t repeat = 0) {
    return ovks_send(input(frames).c_str(), start, interval, move, 0, repeat, flag, 0, speed);
  }

  TempDir dir_;
};

// With an interval, capture times are ignored: frame k (from 0) goes at start + (k + 1) x
// interval, so the third frame lands at 10.3000 despite its 9 s capture time.
TEST_F(SendTest, IntervalModeStartsOneIntervalAfterTheStart) {
  ovks_set_output_iface("/dev/kvodataII0", 3);
  ovks_time_t start{10, 0}, interval{0, 1000};
  std::vector<Frame> in = {{1, 0, "first"}, {1, 5, "second"}, {9, 9, "third"}};
  ASSERT_EQ(send(in, &start, &interval), OVKS_OK);
  std::vector<Frame> got = read_pcap(out());
  EXPECT_EQ(times(got), "10.1000 10.2000 10.3000 ");
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].payload, in[i].payload);
  // iface comes from ovks_set_output_iface above; the time shows nine nanosecond digits; len is
  // the 5 bytes of 'first'.
  EXPECT_EQ(lines(read_file(log()))[0], "iface=3 flag=0 repeat=0 time=10s000001000ns len=5");
  EXPECT_EQ(ovks_packet_sent, 3u);
  EXPECT_EQ(ovks_packet_dropped, 0u);
  // The store is left empty.
  const frame_queue_t *q = ovke_get_frames();
  EXPECT_EQ(q->first, reinterpret_cast<const frame_entry_t *>(q));
}

TEST_F(SendTest, CaptureGapAndMovePacing) {
  // Without a start the first capture time is kept along with the 2000 ns gap across the second; a
  // start of 100 s shifts both frames alike; a 1.5 s move on 3.6 s and 3.7 s carries into the
  // seconds.
  struct Case {
    const char *what;
    std::vector<Frame> frames;
    bool has_start;
    ovks_time_t start;
    bool has_move;
    ovks_time_t move;
    const char *expected;
  } cases[] = {
      {"gap across a second boundary", {{5, 999999000, "a"}, {6, 1000, "b"}}, false, {}, false,
       {}, "5.999999000 6.1000 "},
      {"given start keeps the gaps", {{5, 999999000, "a"}, {6, 1000, "b"}}, true, {100, 0}, false,
       {}, "100.0 100.2000 "},
      {"move carries into the seconds", {{3, 600000000, "a"}, {3, 700000000, "b"}}, false, {},
       true, {1, 500000000}, "5.100000000 5.200000000 "},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(send(c.frames, c.has_start ? &c.start : nullptr, nullptr,
                   c.has_move ? &c.move : nullptr),
              0)
        << c.what;
    EXPECT_EQ(times(read_pcap(out())), c.expected) << c.what;
  }
}

TEST_F(SendTest, OverlongNanosecondsCarryInsteadOfWrapping) {
  // An nsec of 4 x 10^9 still fits in 32 bits and is carried, not wrapped: 0.999999999 + 4 s gives
  // 4.999999999.
  ovks_time_t start{0, 999999999}, interval{0, 4000000000u};
  ASSERT_EQ(send(frames_of_sizes({10, 10}), &start, &interval), OVKS_OK);
  EXPECT_EQ(times(read_pcap(out())), "4.999999999 8.999999999 ");
}

TEST_F(SendTest, IntervalWinsOverSpeed) {
  ovks_time_t start{0, 0}, interval{0, 1000};
  ASSERT_EQ(send(frames_of_sizes({1500, 1500}), &start, &interval, nullptr, 1000.0f), OVKS_OK);
  EXPECT_EQ(times(read_pcap(out())), "0.1000 0.2000 ");
}

TEST_F(SendTest, BandwidthModeSpacesFramesByTheirTimeOnTheLine) {
  ovks_time_t start{2, 0};
  // 64 B: 50 ns, 128 B: 100 ns, 1500 B: 1171.875 -> 1171 ns.
  ASSERT_EQ(send(frames_of_sizes({64, 128, 1500}), &start, nullptr, nullptr, 1e12f), OVKS_OK);
  // At 10^12 bit/s the line times at 0.78125 ns a byte govern, and each frame goes after its own:
  // offsets 50, 50 + 100, 150 + 1171.
  EXPECT_EQ(times(read_pcap(out())), "2.50 2.150 2.1321 ");
  // The start and a move of more than 10^9 ns carry; the seconds wrap as
  // the pair's do.
  ovks_time_t last{4294967295u, 999999990u}, move{0, 1500000000u};
  ASSERT_EQ(send(frames_of_sizes({64, 64}), &last, nullptr, &move, 1e12f), OVKS_OK);
  // 999999990 + 1500000000 ns is 2 s and 499999990 ns; 4294967295 + 2 wraps to 1; then 50 ns per
  // 64-byte frame.
  EXPECT_EQ(times(read_pcap(out())), "1.500000040 1.500000090 ");
}

TEST_F(SendTest, BandwidthModeSlowsTheFirstFrameOnlyBelowItsOwnRate) {
  struct Case {
    float speed;
    uint32_t first_ns;
  } cases[] = {{1.3e9f, 50}, {1.2e9f, 2050}};
  // At 1.3 x 10^9 bit/s the 64-byte frame goes after its 50 ns line time; at 1.2 x 10^9 it is held
  // one further 2000 ns step.
  for (const Case &c : cases) {
    ASSERT_EQ(send(frames_of_sizes({64}), nullptr, nullptr, nullptr, c.speed), OVKS_OK);
    std::vector<Frame> got = read_pcap(out());
    ASSERT_EQ(got.size(), 1u);
    // Default start: the first frame's capture time, 1 s 0 ns.
    EXPECT_EQ(got[0].sec, 1u) << c.speed;
    EXPECT_EQ(got[0].nsec, c.first_ns) << c.speed;
  }
}

TEST_F(SendTest, BandwidthModeKeepsTheAverageAtOrBelowTheLimit) {
  const float speed = 1e8f;
  ASSERT_EQ(send(frames_of_sizes({1000, 1000, 1000, 1000}), nullptr, nullptr, nullptr, speed),
            OVKS_OK);
  std::vector<Frame> got = read_pcap(out());
  ASSERT_EQ(got.size(), 4u);
  // Elapsed runs from the 1 s capture start to the last frame's time; 32000 bits over it stay
  // within the limit, and with one 2000 ns step less they would not.
  double elapsed = (got[3].sec - 1) + got[3].nsec / 1e9;
  EXPECT_LE(4000 * 8 / elapsed, speed);
  EXPECT_GT(4000 * 8 / (elapsed - 2e-6), speed);  // by no more than one step
}

// 1 bit/s: every frame waits days in 2 us steps, yet the send is quick.
TEST_F(SendTest, BandwidthModeAtOneBitPerSecondFinishes) {
  ovks_time_t start{0, 0};
  ASSERT_EQ(send(frames_of_sizes(std::vector<size_t>(100, 64)), &start, nullptr, nullptr, 1.0f),
            OVKS_OK);
  std::vector<Frame> got = read_pcap(out());
  ASSERT_EQ(got.size(), 100u);
  // 512 bits a frame: 512 s each, within the precision of the sum.
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_NEAR(got[i].sec + got[i].nsec / 1e9, 512.0 * (i + 1), 0.01) << i;
}

TEST_F(SendTest, FlagBitZeroConvertsToTheCardClock) {
  ovks_time_t start{64, 0}, interval{0, 640};
  // 64 000 000 640 ns / 6.4 = 10 000 000 100.
  ASSERT_EQ(send(frames_of_sizes({10}), &start, &interval, nullptr, 0, 1, 3), OVKS_OK);
  // Here flag is 1 and repeat 3; the paced time 64 s + 640 ns is carried divided by 6.4 since bit
  // 0 is set.
  EXPECT_EQ(read_file(log()), "iface=0 flag=1 repeat=3 time=10s000000100ns len=10\n");
  ASSERT_EQ(send(frames_of_sizes({10}), &start, &interval, nullptr, 0, 2, 0x01020304), OVKS_OK);
  EXPECT_EQ(lines(read_file(log()))[1],
            "iface=0 flag=2 repeat=16909060 time=64s000000640ns len=10");
}

TEST_F(SendTest, EmptyCaptureSendsNothing) {
  ASSERT_EQ(send({}, nullptr, nullptr), OVKS_OK);
  EXPECT_EQ(ovks_packet_sent, 0u);
  EXPECT_EQ(read_file(out()).size(), 24u);
}

// A null path, a missing file and an empty one fail at loading; without KVO2_SIM_OUT the device
// cannot open, and the store is still left empty.
TEST_F(SendTest, FailuresBeforeSendingGiveOne) {
  EXPECT_EQ(ovks_send(nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0), OVKS_FAILED);
  EXPECT_EQ(ovks_send(dir_.file("missing.pcap").c_str(), nullptr, nullptr, nullptr, 0, 0, 0, 0, 0),
            OVKS_FAILED);
  write_file(dir_.file("empty"), "");
  EXPECT_EQ(ovks_send(dir_.file("empty").c_str(), nullptr, nullptr, nullptr, 0, 0, 0, 0, 0),
            OVKS_FAILED);
  unsetenv("KVO2_SIM_OUT");
  EXPECT_EQ(send(frames_of_sizes({10}), nullptr, nullptr), OVKS_FAILED);
  const frame_queue_t *q = ovke_get_frames();
  EXPECT_EQ(q->first, reinterpret_cast<const frame_entry_t *>(q));
}

TEST_F(SendTest, SendThatFailsEarlyKeepsTheLastCounts) {
  // One offer in three is refused: of 4 frames 3 go and 1 drops, yet the send gives OVKS_OK.
  setenv("KVO2_SIM_FAIL_EVERY", "3", 1);
  ASSERT_EQ(send(frames_of_sizes({10, 11, 12, 13}), nullptr, nullptr), OVKS_OK);
  ASSERT_EQ(ovks_packet_sent, 3u);
  ASSERT_EQ(ovks_packet_dropped, 1u);
  // Sends failing before any hand-over leave the counts of the last send that ran.
  EXPECT_EQ(ovks_send(dir_.file("missing.pcap").c_str(), nullptr, nullptr, nullptr, 0, 0, 0, 0, 0),
            OVKS_FAILED);
  unsetenv("KVO2_SIM_OUT");
  EXPECT_EQ(send(frames_of_sizes({10}), nullptr, nullptr), OVKS_FAILED);
  EXPECT_EQ(ovks_packet_sent, 3u);
  EXPECT_EQ(ovks_packet_dropped, 1u);
}

TEST_F(SendTest, BusyDeviceGetsEveryFrameExactlyOnceInOrder) {
  // Every second offer finds the device busy; hand_over polls and offers again, so nothing is lost
  // or repeated.
  setenv("KVO2_SIM_BUSY_EVERY", "2", 1);
  std::vector<Frame> in = frames_of_sizes({10, 11, 12, 13, 14, 15, 16});
  ASSERT_EQ(send(in, nullptr, nullptr), OVKS_OK);
  std::vector<Frame> got = read_pcap(out());
  ASSERT_EQ(got.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(got[i].payload, in[i].payload) << i;
  EXPECT_EQ(ovks_packet_sent, in.size());
  EXPECT_EQ(ovks_packet_dropped, 0u);
}

TEST_F(SendTest, RefusedAndNeverTakenFramesAreDroppedNotCounted) {
  setenv("KVO2_SIM_FAIL_EVERY", "3", 1);
  // Every third of 10 frames is refused: 7 sent, 3 dropped.
  ASSERT_EQ(send(frames_of_sizes({10, 11, 12, 13, 14, 15, 16, 17, 18, 19}), nullptr, nullptr),
            OVKS_OK);
  EXPECT_EQ(ovks_packet_sent, 7u);
  EXPECT_EQ(ovks_packet_dropped, 3u);
  EXPECT_EQ(read_pcap(out()).size(), 7u);

  unsetenv("KVO2_SIM_FAIL_EVERY");
  setenv("KVO2_SIM_BUSY_EVERY", "1", 1);  // the poll times out
  // A poll that times out drops each frame; the send still ends OVKS_OK with nothing sent.
  ASSERT_EQ(send(frames_of_sizes({10, 11}), nullptr, nullptr), OVKS_OK);
  EXPECT_EQ(ovks_packet_sent, 0u);
  EXPECT_EQ(ovks_packet_dropped, 2u);
}

TEST_F(SendTest, MasksReachTheSubscription) {
  // verbose 2 lets the subscription messages reach stderr; the subscription may narrow a mask, RX
  // 0x31 coming back as 0x01.
  verbose = 2;
  ovks_set_masks(0x31, 0x03);
  testing::internal::CaptureStderr();
  ASSERT_EQ(send(frames_of_sizes({10}), nullptr, nullptr), OVKS_OK);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Subscribing: RX interface mask-0x31; TX interface mask-0x03\n"),
            std::string::npos);
  EXPECT_NE(err.find("Subscribed: RX 0x01; TX 0x03\n"), std::string::npos) << err;
  ovks_init();
  testing::internal::CaptureStderr();
  ASSERT_EQ(send(frames_of_sizes({10}), nullptr, nullptr), OVKS_OK);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Subscribed: RX 0x00; TX 0x0f\n"), std::string::npos) << err;
}

// Passes and the gap multiplier in each pacing mode: times rise from pass
// to pass and the counts and statistics cover every pass.
TEST_F(SendTest, ReplayControlsInEveryPacingMode) {
  // Frames 1000 ns apart, 64 and 128 bytes, 192 a pass; the 128-byte frame takes 100 ns on the
  // line before the next pass starts.
  const std::vector<Frame> in = {{5, 0, std::string(64, 'a')}, {5, 1000, std::string(128, 'b')}};
  ovks_time_t start{10, 0}, interval{0, 300};
  struct Case {
    const char *what;
    double multiplier;
    uint32_t loops;
    const ovks_time_t *interval;
    float speed;
    const char *expected;
  } cases[] = {
      {"gaps halved", 2.0, 1, nullptr, 0, "10.0 10.500 "},
      {"gaps stretched, rounded", 3.0, 1, nullptr, 0, "10.0 10.333 "},
      // The next pass starts when the 128-byte frame has left the line.
      {"gap passes", 1.0, 3, nullptr, 0, "10.0 10.1000 10.1100 10.2100 10.2200 10.3200 "},
      {"gap passes, faster", 4.0, 2, nullptr, 0, "10.0 10.250 10.350 10.600 "},
      {"interval passes, multiplier unused", 2.0, 2, &interval, 0, "10.300 10.600 10.900 10.1200 "},
      {"bandwidth passes", 1.0, 2, nullptr, 1e12f, "10.50 10.150 10.200 10.300 "},
      {"zero passes count as one", 1.0, 0, nullptr, 0, "10.0 10.1000 "},
  };
  // Multiplier 3 turns the 1000 ns gap into 333; with 4 and two passes the gap is 250 and pass two
  // starts at 250 + 100 = 350; intervals keep 300 ns steps across passes.
  for (const Case &c : cases) {
    ovks_replay_t r{c.multiplier, c.loops, nullptr, nullptr};
    ovks_set_replay(&r);
    ASSERT_EQ(send(in, &start, c.interval, nullptr, c.speed), 0) << c.what;
    std::vector<Frame> got = read_pcap(out());
    EXPECT_EQ(times(got), c.expected) << c.what;
    uint32_t passes = c.loops != 0 ? c.loops : 1;
    EXPECT_EQ(ovks_packet_sent, 2u * passes) << c.what;
    ovks_stats_t st;
    ovks_get_stats(&st);
    EXPECT_EQ(st.frames, 2u * passes) << c.what;
    EXPECT_EQ(st.bytes, 192u * passes) << c.what;
    EXPECT_EQ(st.first.sec, got.front().sec) << c.what;
    EXPECT_EQ(st.first.nsec, got.front().nsec) << c.what;
    EXPECT_EQ(st.last.nsec, got.back().nsec) << c.what;
    // A dry run walks the same schedule and counts what a send hands over.
    ASSERT_EQ(ovks_send(input(in).c_str(), &start, c.interval, nullptr, 0, 0, 0, 1, c.speed), 0);
    ovks_stats_t dry;
    ovks_get_stats(&dry);
    EXPECT_EQ(ovks_packet_sent, 2u * passes) << c.what;
    EXPECT_EQ(memcmp(&dry, &st, sizeof st), 0) << c.what;
  }
  // ovks_init restores one pass with the captured gaps.
  ovks_init();
  ASSERT_EQ(send(in, &start, nullptr), OVKS_OK);
  EXPECT_EQ(times(read_pcap(out())), "10.0 10.1000 ");
}

TEST_F(SendTest, UnusableMultiplierKeepsTheCapturedGaps) {
  // None of these is finite and above 0, so each falls back to 1 and the 1000 ns gap stays.
  for (double m : {0.0, -2.0, std::nan(""), HUGE_VAL}) {
    ovks_replay_t r{m, 1, nullptr, nullptr};
    ovks_set_replay(&r);
    ASSERT_EQ(send({{5, 0, "a"}, {5, 1000, "b"}}, nullptr, nullptr), 0) << m;
    EXPECT_EQ(times(read_pcap(out())), "5.0 5.1000 ") << m;
  }
  // A tiny multiplier stretches a gap to the largest time, not round it.
  ovks_replay_t r{1e-30, 1, nullptr, nullptr};
  ovks_set_replay(&r);
  ovks_time_t start{0, 0};
  // The 1 s gap divided by 10^-30 exceeds any ovks_time_t, so the second frame gets the largest
  // value.
  ASSERT_EQ(send({{5, 0, "a"}, {6, 0, "b"}}, &start, nullptr), OVKS_OK);
  EXPECT_EQ(times(read_pcap(out())), "0.0 4294967295.999999999 ");
}

TEST_F(SendTest, ProgressReachesEveryFrameOfEveryPass) {
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  // The callback collects each (done, total) through arg; 3 passes of 5000 frames must end at
  // (15000, 15000), done rising strictly.
  ovks_replay_t r{1.0, 3, [](uint64_t done, uint64_t total, void *arg) {
                    static_cast<std::vector<std::pair<uint64_t, uint64_t>> *>(arg)->push_back(
                        {done, total});
                  }, &calls};
  ovks_set_replay(&r);
  std::vector<size_t> sizes(5000, 60);
  ASSERT_EQ(send(frames_of_sizes(sizes), nullptr, nullptr), OVKS_OK);
  ASSERT_GE(calls.size(), 2u);
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_GT(calls[i].first, calls[i - 1].first);
  EXPECT_EQ(calls.back(), std::make_pair(uint64_t{15000}, uint64_t{15000}));
}

// A dry run that is followed frame by frame (a progress callback, or
// reports) still goes through every frame in order.
TEST_F(SendTest, DryRunsFollowedFrameByFrameSeeEveryFrame) {
  std::vector<uint64_t> done;
  ovks_replay_t r{1.0, 2, [](uint64_t d, uint64_t, void *arg) {
                    static_cast<std::vector<uint64_t> *>(arg)->push_back(d);
                  }, &done};
  ovks_set_replay(&r);
  // Two dry passes over 5000 frames: the last done and ovks_packet_sent both count 10000 walked
  // frames.
  std::string path = input(frames_of_sizes(std::vector<size_t>(5000, 60)));
  ASSERT_EQ(ovks_send(path.c_str(), nullptr, nullptr, nullptr, 0, 0, 0, 1, 0), OVKS_OK);
  ASSERT_FALSE(done.empty());
  EXPECT_EQ(done.back(), 10000u);
  EXPECT_EQ(ovks_packet_sent, 10000u);
  ovks_set_replay(nullptr);
  verbose = 0;
  // Without replay controls and at verbose 0 the dry run reports each frame on a ' Size: ' line,
  // three here.
  testing::internal::CaptureStderr();
  ASSERT_EQ(ovks_send(input(frames_of_sizes({10, 20, 30})).c_str(), nullptr, nullptr, nullptr, 0, 0,
                      0, 1, 0),
            OVKS_OK);
  std::vector<std::string> got;
  for (const std::string &l : lines(testing::internal::GetCapturedStderr()))
    if (l.find(" Size: ") != std::string::npos) got.push_back(l);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_NE(got[2].find("Size:    30B"), std::string::npos) << got[2];
}

TEST_F(SendTest, FailureGivesItsReason) {
  write_file(dir_.file("text"), "no capture\n");
  write_file(dir_.file("short"), "\xd4\xc3\xb2\xa1\x02");  // cut inside the header
  struct Case {
    std::string path;
    bool device;
    int result;
    std::string reason;
  } cases[] = {
      {dir_.file("missing.pcap"), true, 1,
       dir_.file("missing.pcap") + ": No such file or directory"},
      {dir_.file("text"), true, 3, dir_.file("text") + ": neither a PCAP nor a pcapng capture"},
      {dir_.file("short"), true, 1, dir_.file("short") + ": too short to be a capture"},
      {input({{1, 0, "a"}}), false, 1, "cannot open the streaming device `(default)'"},
  };
  // Missing file: 1 with the system's error text; no capture: 3; a header cut short: 1; no device:
  // 1 naming the default. KVO2_SIM_OUT is restored after the loop.
  for (const Case &c : cases) {
    if (!c.device) unsetenv("KVO2_SIM_OUT");
    EXPECT_EQ(ovks_send(c.path.c_str(), nullptr, nullptr, nullptr, 0, 0, 0, 0, 0), c.result);
    EXPECT_EQ(std::string(ovks_error()), c.reason);
  }
  setenv("KVO2_SIM_OUT", out().c_str(), 1);
  ASSERT_EQ(send({{1, 0, "a"}}, nullptr, nullptr), OVKS_OK);
  EXPECT_STREQ(ovks_error(), "");
}

// Runs in dir, restoring the working directory afterwards.
class InDirectory {
 public:
  // Aborts rather than let a test run on in the wrong directory.
  explicit InDirectory(const std::string &dir) {
    if (getcwd(old_, sizeof old_) == nullptr) abort();
    if (chdir(dir.c_str()) != 0) abort();
  }
  ~InDirectory() {
    if (chdir(old_) != 0) abort();
  }

 private:
  char old_[4096];
};

// The clock's description is read from the working directory; in an empty one the start is 0 s and
// the failure shows even at verbose 0.
TEST_F(SendTest, MissingDesignDescriptionStartsTheClockAtZero) {
  TempDir empty;
  std::string path = input(frames_of_sizes({10}));
  InDirectory in(empty.path());
  verbose = 0;
  testing::internal::CaptureStderr();
  ASSERT_EQ(ovks_send(path.c_str(), nullptr, nullptr, nullptr, 1, 0, 0, 0, 0), OVKS_OK);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Could not find addresses.xml\n"), std::string::npos) << err;
  EXPECT_EQ(times(read_pcap(out())), "0.0 ");
}

// A design description without the clock register gives no time: the
// start stays where the previous send put it.
TEST_F(SendTest, CardClockWithoutTimeRegisterKeepsTheLastStart) {
  // Sets the start to 7 s 500 ns, which the card-clock send below must keep.
  ovks_time_t start{7, 500};
  ASSERT_EQ(send(frames_of_sizes({10}), &start, nullptr), OVKS_OK);
  TempDir design;
  // Lists a clock item named 'other' but no sn_hwtime, so reading by that name gives no value.
  write_file(design.file("addresses.xml"),
             "<device><modules><clock bus=\"VQBUS\" header=\"Clock\">"
             "<addresses><address ba=\"0x2000\"/></addresses><items><item>"
             "<name>other</name><display>Other</display><offset>10</offset>"
             "<size>D</size><access>RO</access><format>TIMESTAMP</format>"
             "<bitmask>0</bitmask></item></items></clock></modules></device>\n");
  std::string path = input(frames_of_sizes({10, 10}));
  InDirectory in(design.path());
  ASSERT_EQ(ovks_send(path.c_str(), nullptr, nullptr, nullptr, 1, 0, 0, 0, 0), OVKS_OK);
  // Capture gaps from the kept start: the frames are 1 ns apart.
  EXPECT_EQ(times(read_pcap(out())), "7.500 7.501 ");
}

}  // namespace

// A stop asked for during a send ends it before the next frame: what was
// handed over is in the device and in the counts, and the next send runs
// whole.
TEST_F(SendTest, StopEndsTheSendBeforeTheNextFrame) {
  // The first progress call, after 4096 frames, asks for the stop; device, counts and stats all
  // end at 4096.
  ovks_replay_t r{1.0, 1, [](uint64_t, uint64_t, void *) { ovks_stop(); }, nullptr};
  ovks_set_replay(&r);
  std::vector<Frame> frames = frames_of_sizes(std::vector<size_t>(5000, 60));
  ASSERT_EQ(send(frames, nullptr, nullptr), OVKS_STOPPED);
  EXPECT_EQ(ovks_packet_sent, 4096u);  // the first progress call
  EXPECT_EQ(ovks_packet_dropped, 0u);
  EXPECT_EQ(read_pcap(out()).size(), 4096u);
  ovks_stats_t s;
  ovks_get_stats(&s);
  EXPECT_EQ(s.frames, 4096u);
  // Without the callback the next send runs all 5000 frames: the stop does not outlive the send it
  // ended.
  ovks_set_replay(nullptr);
  ASSERT_EQ(send(frames, nullptr, nullptr), OVKS_OK);
  EXPECT_EQ(ovks_packet_sent, 5000u);
}


TEST_F(SendTest, EvenPacingBoundsAndSeveralFilesMakeOneSchedule) {
  // a: 100 and 60 bytes, 1000 ns apart; b: 40 and 200 bytes, 500 ns apart; one schedule of four
  // frames from 10 s.
  const std::vector<Frame> a = {{5, 0, std::string(100, 'a')}, {5, 1000, std::string(60, 'b')}};
  const std::vector<Frame> b = {{9, 0, std::string(40, 'c')}, {9, 500, std::string(200, 'd')}};
  const std::string pa = dir_.file("a.pcap"), pb = dir_.file("b.pcap");
  write_file(pa, make_pcap(a));
  write_file(pb, make_pcap(b));
  const char *both[] = {pa.c_str(), pb.c_str()};
  ovks_time_t start{10, 0};
  struct Case {
    const char *what;
    ovks_pacing_t pacing;
    uint32_t loops;
    const char *expected;
  } cases[] = {
      // 3 frames/s: k x 333333333.33 ns, cut to the nanosecond.
      {"pps", {OVKS_PACE_PPS, 3, 1, 0, 0, 0, 0, nullptr, nullptr}, 1, "10.0 10.333333333 10.666666666 11.0 "},
      // 1 Mbit/s: 8000 ns a byte of the frames before.
      {"mbps", {OVKS_PACE_MBPS, 1, 1, 0, 0, 0, 0, nullptr, nullptr}, 1, "10.0 10.800000 10.1280000 10.1600000 "},
      // 1 Gbit/s line: (max(size, 60) + 24) x 8 ns.
      {"topspeed", {OVKS_PACE_TOPSPEED, 0, 0, 1000000000, 1, 0, 0, nullptr, nullptr}, 1, "10.0 10.992 10.1664 10.2336 "},
      {"limit over passes", {OVKS_PACE_PPS, 1, 1, 0, 0, 5, 0, nullptr, nullptr}, 2, "10.0 11.0 12.0 13.0 14.0 "},
      {"duration", {OVKS_PACE_PPS, 2, 1, 0, 0, 0, 1000000000, nullptr, nullptr}, 1, "10.0 10.500000000 "},
      // Capture gaps: the second file starts once the first's last frame
      // has left the line (60 bytes, 46 ns), and keeps its own gap.
      {"gaps", {}, 1, "10.0 10.1000 10.1046 10.1546 "},
  };
  // MBPS at 1 Mbit/s: 800 bits before give 800000 ns, 1280 give 1280000; TOPSPEED: (100 + 24) x 8
  // = 992, then 84 x 8 = 672 twice, 40 bytes raised to 60; a limit of 5 cuts two passes' 8 frames;
  // at 2 frames/s the frame due at 1 s reaches the bound and is not sent.
  for (const Case &c : cases) {
    ovks_set_pacing(&c.pacing);
    ovks_replay_t r{1.0, c.loops, nullptr, nullptr};
    ovks_set_replay(&r);
    ASSERT_EQ(ovks_send_files(both, 2, &start, nullptr, nullptr, 0, 0, 0, 0, 0), OVKS_OK) << c.what;
    std::string got = times(read_pcap(out()));
    // Times print as sec.nsec without leading zeros of the nanoseconds.
    EXPECT_EQ(got, c.expected) << c.what;
  }
  // A file among them that cannot be opened fails the send before the
  // files before it go.
  ovks_set_pacing(nullptr);
  const std::string missing = dir_.file("missing.pcap");
  const char *with_missing[] = {pa.c_str(), missing.c_str()};
  remove(out().c_str());
  EXPECT_EQ(ovks_send_files(with_missing, 2, &start, nullptr, nullptr, 0, 0, 0, 0, 0), OVKS_FAILED);
  EXPECT_EQ(std::string(ovks_error()), missing + ": No such file or directory");
  EXPECT_NE(access(out().c_str(), F_OK), 0);  // no device opened, nothing written
  ovks_init();
}
