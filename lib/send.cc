// Frame sender: replays the frame store's frames into the streaming device,
// each behind a 13-byte transmit header carrying its paced transmit time.
//
// Pacing never sleeps: the card transmits each frame at the time in its
// header, so the sender only has to compute those times.  The payloads go
// to the streaming library straight from the frame store, and the header is
// one buffer of the send rewritten for every frame.
//
// Everything a send computes lives in one Pacer that the send owns from
// start to end; only the exported counters, the device choice and the
// replay controls outlive it.
#include "send.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "c_util.h"
#include "frames.h"
#include "kvo2.h"
#include "kvo2_header.h"
#include "log.h"
#include "send_internal.h"
#include "stat.h"
#include "tessel.h"

extern "C" {
ORVIK_EXPORT uint64_t ovks_packet_sent = 0;
ORVIK_EXPORT uint64_t ovks_packet_dropped = 0;
}

namespace {

char err_msg[orvik::kErrMsgSize];

constexpr uint32_t kNsecPerSec = 1000000000u;
constexpr uint32_t kDefaultRxMask = 0x00;
// One bit per transmit interface of the card: all four of them.
constexpr uint32_t kDefaultTxMask = 0x0F;
// Receive poll timeout handed to the streaming library, in its units:
// milliseconds, as the setup message says, so some 83 minutes, in effect
// none for a sender that never receives.  The transmit timeout is the
// library's own (KVO2_TX_POLL_TIMEOUT) and only passed on to the poll.
constexpr uint32_t kRxPollTimeout = 5000000;
// Poll event: the device can take another frame.
constexpr uint16_t kEventWritable = 4;
// Time one byte occupies on the line, in nanoseconds.
constexpr double kNsecPerByte = 0.78125;
// Card clock units per nanosecond of the transmit header's converted time.
constexpr double kClockDivisor = 6.4;
// Frames between two progress reports.
constexpr uint64_t kProgressEvery = 4096;

// Device choice: null name lets the streaming library choose.
const char *const default_device_name = nullptr;
std::string device_name_store;
bool device_name_set = false;
uint16_t interface = 0;
uint32_t rx_mask_setting = kDefaultRxMask;
uint32_t tx_mask_setting = kDefaultTxMask;

// Replay controls and what the last send left for its caller.
const ovks_replay_t kDefaultReplay{1.0, 1, nullptr, nullptr};
ovks_replay_t replay = kDefaultReplay;
ovks_pacing_t pacing{};
ovks_stats_t last_stats{};
// Set by ovks_stop (from a signal handler, say); the send under way, or
// the next one, stops at the next frame and clears it.
volatile sig_atomic_t stop_asked = 0;
char fail_reason[512];
// The start the last send used: a card clock that gives no time keeps it
// (zero in a fresh process).
ovks_time_t previous_start{0, 0};
// The unit of capture-time fractions the caller asks for (0: the
// capture's own), and the one the last send used.
int time_unit_setting = 0;
int last_time_unit = OVKE_TIME_UNKNOWN;

enum class Pacing { kInterval, kBandwidth, kCaptureGap, kRate };

// Evenly spaced pacing: nanoseconds per unit as a fraction, and the units
// of a frame of size bytes.
constexpr uint64_t kDefaultLinkBps = 10000000000ull;
// On the wire a frame takes at least 60 bytes (64 with its check
// sequence), and 24 more: preamble and start delimiter 8, frame check
// sequence 4 (captures do not hold it), inter-frame gap 12.
constexpr uint32_t kMinWireFrame = 60;
constexpr uint32_t kWireOverhead = 24;

uint64_t rate_units(uint32_t size) {
  switch (pacing.mode) {
    case OVKS_PACE_PPS: return 1;
    case OVKS_PACE_MBPS: return size;
    default: return uint64_t{std::max(size, kMinWireFrame)} + kWireOverhead;
  }
}

__attribute__((format(printf, 1, 2))) void set_reason(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(fail_reason, sizeof fail_reason, fmt, ap);
  va_end(ap);
}

void normalise(ovks_time_t &t) {
  if (t.nsec < kNsecPerSec) return;  // the usual case, and the per-frame path
  t.sec += t.nsec / kNsecPerSec;
  t.nsec %= kNsecPerSec;
}

// Pairs from callers and captures may hold 10^9 nanoseconds or more;
// normalising both sides first keeps the 32-bit sum from wrapping.
void add_time(ovks_time_t &t, ovks_time_t d) {
  ovks_time_t sum = t;
  normalise(d);
  normalise(sum);
  sum.sec += d.sec;
  sum.nsec += d.nsec;
  normalise(sum);
  t = sum;
}

// A frame's capture time; its fraction counts units of ns_per_unit
// nanoseconds (1000 in a microsecond capture).  A fraction of a second or
// more (a microsecond capture read as such although it holds larger
// fractions) carries into the seconds.
ovks_time_t capture_time(const frame_t *f, uint32_t ns_per_unit) {
  uint64_t ns = uint64_t{static_cast<uint32_t>(f->header->ts_usec)} * ns_per_unit;
  auto sec = static_cast<uint32_t>(f->header->ts_sec);
  if (ns < kNsecPerSec) return {sec, static_cast<uint32_t>(ns)};
  return {sec + static_cast<uint32_t>(ns / kNsecPerSec), static_cast<uint32_t>(ns % kNsecPerSec)};
}

// to - from, borrowing a second when the nanoseconds run backwards.
ovks_time_t capture_gap(const ovks_time_t &from, const ovks_time_t &to) {
  ovks_time_t gap{to.sec - from.sec, 0};
  if (to.nsec < from.nsec) {
    gap.sec -= 1;
    gap.nsec = to.nsec + kNsecPerSec - from.nsec;
  } else {
    gap.nsec = to.nsec - from.nsec;
  }
  return gap;
}

// gap / multiplier, rounded to the nanosecond; a gap that would not fit
// the pair stops at its largest value.
ovks_time_t scale_gap(const ovks_time_t &gap, double multiplier) {
  if (multiplier == 1.0) return gap;
  constexpr double kLargest = 4294967295.0 * kNsecPerSec + (kNsecPerSec - 1);
  double ns = (static_cast<double>(gap.sec) * kNsecPerSec + gap.nsec) / multiplier;
  if (!(ns < kLargest)) return {UINT32_MAX, kNsecPerSec - 1};
  uint64_t v = static_cast<uint64_t>(std::llround(ns));
  return {static_cast<uint32_t>(v / kNsecPerSec), static_cast<uint32_t>(v % kNsecPerSec)};
}

// The frame's time on the line, truncated to the nanosecond.
uint32_t line_time_ns(uint32_t size) { return static_cast<uint32_t>(size * kNsecPerByte); }

}  // namespace

namespace orvik {

float BandwidthSchedule::seconds_at(uint64_t ns) {
  const auto sec = static_cast<uint32_t>(ns / kNsecPerSec);
  const auto nsec = static_cast<uint32_t>(ns % kNsecPerSec);
  return static_cast<float>(sec) + static_cast<float>(nsec) / 1e9f;
}

float BandwidthSchedule::average() const {
  return static_cast<float>(alone_ ? first_rate_ : rate_at(total_ns));
}

double BandwidthSchedule::rate_at(uint64_t ns) const {
  return static_cast<double>(total_size * 8) / seconds_at(ns);
}

// rate_at(ns) > speed_.  Bits at or below speed x seconds, a product of
// two floats and so exact in double precision, already answer no: the
// division is left for the frames that must wait.
bool BandwidthSchedule::too_fast_at(uint64_t ns) const {
  const float seconds = seconds_at(ns);
  const double bits = static_cast<double>(total_size * 8);
  if (bits <= static_cast<double>(speed_) * seconds) return false;
  return bits / seconds > speed_;
}

// The average falls as the time grows (the single-precision sum never
// decreases with it), so the answer is where "still too fast" turns
// false.  The rate asked for gives a first guess; steps doubling from it
// bracket the answer and halving closes in on it: a few dozen rates at
// most, where waiting 2 us at a time could take days.
uint64_t BandwidthSchedule::steps_needed() const {
  const uint64_t most = (kLastNs - total_ns) / kStepNs;
  if (most == 0) return UINT64_MAX;
  auto too_fast = [this](uint64_t steps) { return too_fast_at(total_ns + steps * kStepNs); };
  if (!too_fast(1)) return 1;  // near the limit, the usual case
  // At the limit, the bits take bits / speed seconds.
  const double want_ns = static_cast<double>(total_size * 8) / speed_ * 1e9;
  const double have_ns = static_cast<double>(total_ns);
  uint64_t guess = 1;
  if (!(want_ns < static_cast<double>(kLastNs)))
    guess = most;
  else if (want_ns > have_ns)
    guess = std::min(most, static_cast<uint64_t>(std::ceil((want_ns - have_ns) / kStepNs)));
  // too_fast(low) holds (0 stands for the rate that asked for the wait),
  // too_fast(high) does not.
  uint64_t low = 0, high = guess;
  if (too_fast(guess)) {
    low = guess;
    for (uint64_t step = 1;; step *= 2) {
      if (most - low <= step) {
        if (too_fast(most)) return UINT64_MAX;
        high = most;
        break;
      }
      if (!too_fast(low + step)) {
        high = low + step;
        break;
      }
      low += step;
    }
  } else {
    for (uint64_t step = 1; high - low > step; step *= 2) {
      if (too_fast(high - step)) {
        low = high - step;
        break;
      }
      high -= step;
    }
  }
  while (high - low > 1) {
    uint64_t mid = low + (high - low) / 2;
    (too_fast(mid) ? low : high) = mid;
  }
  return high;
}

uint64_t BandwidthSchedule::add(uint32_t size) {
  total_size += size;
  total_ns = std::min(total_ns + line_time_ns(size), kLastNs);
  if (log_enabled(2))
    log_msg(err_msg, 2, "total_time %us%09uns", static_cast<unsigned>(total_ns / kNsecPerSec),
            static_cast<unsigned>(total_ns % kNsecPerSec));
  // The first frame alone: bytes over its own time on the line.
  alone_ = !started;
  started = true;
  first_rate_ = alone_ ? size / (kNsecPerByte * size * 1e-9) : 0;
  if (!alone_ && log_enabled(2))
    log_msg(err_msg, 2, "size / time: %f / %f", static_cast<double>(total_size * 8),
            static_cast<double>(seconds_at(total_ns)));
  if (alone_ ? first_rate_ > speed_ : too_fast_at(total_ns)) {
    uint64_t steps = steps_needed();
    total_ns = steps == UINT64_MAX ? kLastNs : total_ns + steps * kStepNs;
    alone_ = false;
  }
  if (log_enabled(2)) log_msg(err_msg, 2, "Average speed: %f", average());
  return total_ns;
}

uint64_t RateSchedule::next(uint64_t units) {
  const uint64_t at = ns_;
  if (units != step_units_) {
    const unsigned __int128 product = static_cast<unsigned __int128>(units) * num_;
    step_units_ = units;
    step_ns_ = static_cast<uint64_t>(product / den_);
    step_remainder_ = static_cast<uint64_t>(product % den_);
  }
  ns_ += step_ns_;
  remainder_ += step_remainder_;  // both below den_: no overflow below 2^63
  if (remainder_ >= den_) {
    remainder_ -= den_;
    ++ns_;
  }
  return at;
}

}  // namespace orvik

namespace {

using orvik::FilePtr;

struct DeviceCloser {
  void operator()(kvodata_t *k) const { kvodata_close(k); }
};
using DevicePtr = std::unique_ptr<kvodata_t, DeviceCloser>;

// The store is emptied whichever way a send ends.
struct FrameStoreGuard {
  ~FrameStoreGuard() { ovke_free(); }
};

const frame_t *frame_after(const frame_queue_t *q, const frame_entry_t *e) {
  for (e = e->next; e != reinterpret_cast<const frame_entry_t *>(q); e = e->next)
    if (e->frame != nullptr) return e->frame;
  return nullptr;
}

const frame_t *first_frame(const frame_queue_t *q) {
  if (q->first == reinterpret_cast<const frame_entry_t *>(q)) return nullptr;
  if (q->first->frame != nullptr) return q->first->frame;
  return frame_after(q, q->first);
}

uint64_t count_frames(const frame_queue_t *q) {
  uint64_t n = 0;
  for (const frame_entry_t *e = q->first; e != reinterpret_cast<const frame_entry_t *>(q);
       e = e->next)
    if (e->frame != nullptr) ++n;
  return n;
}

static_assert(int{OVKS_NOT_A_CAPTURE} == int{OVKE_LOAD_UNKNOWN_FORMAT} &&
                  int{OVKS_MIXED_LINK_TYPES} == int{OVKE_LOAD_MIXED_LINK_TYPES},
              "a send passes the store's refusals on unchanged");

// The store's load result, or 1 when the file cannot be opened; the
// failure's reason is set.
int load_frames(const char *path) {
  if (path == nullptr) {
    orvik::log_msg(err_msg, 2, "No input file specified");
    set_reason("no input file given");
    return 1;
  }
  FilePtr in(fopen(path, "r"));
  if (!in) {
    int e = errno;
    orvik::log_msg(err_msg, 2, "Cannot open file `%s'", path);
    set_reason("%s: %s", path, strerror(e));
    return 1;
  }
  ovke_init();
  FILE *stream = in.get();
  int rc = ovke_load_file(&stream);
  switch (rc) {
    case OVKE_OK: break;
    case OVKE_LOAD_NO_HEADER: set_reason("%s: too short to be a capture", path); break;
    case OVKE_LOAD_NO_MEMORY: set_reason("%s: out of memory loading the capture", path); break;
    case OVKE_LOAD_UNKNOWN_FORMAT:
      set_reason("%s: neither a PCAP nor a pcapng capture", path);
      break;
    case OVKE_LOAD_MIXED_LINK_TYPES:
      set_reason("%s: interfaces of different link types", path);
      break;
    default: set_reason("%s: cannot load the capture", path); break;
  }
  return rc;
}

struct SendArgs {
  const ovks_time_t *start, *interval, *move;
  bool hw_clock;
  uint32_t repeat;
  uint8_t flag;
  bool dry_run;
  float speed;
};

// The state of one send, from loading to closing.
struct Pacer {
  Pacer(const SendArgs &args, const frame_queue_t *queue) : a(args), q(queue) {}

  const SendArgs &a;
  const frame_queue_t *q;
  Pacing mode = Pacing::kCaptureGap;
  DevicePtr kvo;
  // Nanoseconds per unit of the capture's time fractions.
  uint32_t ns_per_unit = 1;

  // Where the schedule starts (the start given, the card's clock, the first
  // frame's capture time or the last send's start), the move asked for, and
  // their sum: the time the clock starts at.
  ovks_time_t first_ts{0, 0}, move_time{0, 0}, start_time{0, 0};
  // Where pacing stands during a walk: the last frame's transmit time and
  // the gap to the next one.  A local of the walk, so that it stays in
  // registers.
  struct Clock {
    ovks_time_t final_time;
    ovks_time_t ifg;
  };
  // Bandwidth mode: bytes so far and the time they take on the line.
  orvik::BandwidthSchedule bandwidth{a.speed};
  // Rate modes: the frames' times after the start.
  orvik::RateSchedule rate{1, 1};

  // The walk's state, kept from file to file of a send.
  Clock clock{{0, 0}, {0, 0}};
  ovks_stats_t walked{};
  uint64_t done = 0;
  // Frames paced so far (for the limit), and whether a bound ended the send.
  uint64_t paced_frames = 0;
  bool bounded = false;
  uint64_t first_paced_ns = 0;

  unsigned char hw_data[KVO2_HDR_LEN] = {};
  const uint8_t *data = nullptr;
  uint32_t data_size = 0;

  ovks_stats_t stats{};

  bool open_device();
  bool drained();
  void read_card_clock();
  void reset();
  ovks_time_t bandwidth_time(uint32_t size);
  ovks_time_t transmit_time(const frame_entry_t *e, uint32_t size, Clock &c);
  bool past_bounds(const ovks_time_t &paced);
  void report_header(const ovks_time_t &t) const;
  bool hand_over();
  void count(bool sent, const ovks_time_t &t);
  void deliver(const frame_t *f, uint32_t size, const ovks_time_t &paced);
  void send_frames(uint32_t passes, uint64_t total);
};

// After the last frame: the device reports whether it still holds every
// frame it took.  A poll that fails means it lost some (a transmit path
// that could not write them out), so the send fails rather than count them
// as sent.  A device that is merely slow to drain has not failed.
bool Pacer::drained() {
  uint16_t events = kEventWritable;
  int p;
  do p = kvodata_poll(kvo.get(), &events, KVO2_TX_POLL_TIMEOUT);
  while (p < 0 && errno == EINTR);
  if (p < 0) orvik::log_msg(err_msg, 2, "kvodata_poll error after the last frame");
  return p >= 0;
}

bool Pacer::open_device() {
  uint32_t rx_mask = rx_mask_setting, tx_mask = tx_mask_setting;
  const char *name = device_name_set ? device_name_store.c_str() : default_device_name;
  kvo.reset(kvodata_open(name));
  if (!kvo) {
    orvik::log_msg(err_msg, 2, "kvodata_open failed");
    set_reason("cannot open the streaming device `%s'", name != nullptr ? name : "(default)");
    return false;
  }
  KVO2_RX_POLL_TIMEOUT = kRxPollTimeout;
  orvik::log_msg(err_msg, 2, "Subscribing: RX interface mask-0x%02hx; TX interface mask-0x%02hx",
                 static_cast<unsigned short>(rx_mask), static_cast<unsigned short>(tx_mask));
  orvik::log_msg(err_msg, 2, "Poll timeouts: RX %ums; TX %ums", KVO2_RX_POLL_TIMEOUT,
                 KVO2_TX_POLL_TIMEOUT);
  if (kvodata_subscribe3(kvo.get(), &rx_mask, &tx_mask) != 0) {
    set_reason("cannot subscribe the streaming device's channels");
    return false;
  }
  orvik::log_msg(err_msg, 2, "Subscribed: RX 0x%02hx; TX 0x%02hx",
                 static_cast<unsigned short>(rx_mask), static_cast<unsigned short>(tx_mask));
  if (kvodata_start(kvo.get()) != 0) {
    set_reason("cannot start the streaming device");
    return false;
  }
  return true;
}

// Starting time from the card's free-running clock register.
void Pacer::read_card_clock() {
  if (ovkc_init("addresses.xml") != OVKC_OK) {
    first_ts = {0, 0};
    orvik::log_msg(err_msg, 0, "Could not find addresses.xml");
    ovkc_free();
    return;
  }
  ovkc_read_values_by_name("^sn_hwtime$");
  const value_list_t *values = ovkc_get_datalist();
  if (values != nullptr && values->data != nullptr) {
    tl_interpret_time(&values->data->value, &first_ts.sec, &first_ts.nsec);
    printf("hw timestamp: %us%06u\n", first_ts.sec, first_ts.nsec);
  }
  ovkc_free();
}

void Pacer::reset() {
  mode = pacing.mode != OVKS_PACE_ARGUMENTS ? Pacing::kRate
         : a.interval != nullptr            ? Pacing::kInterval
         : a.speed > 0                      ? Pacing::kBandwidth
                                            : Pacing::kCaptureGap;
  if (pacing.mode == OVKS_PACE_TOPSPEED)  // 8 x 10^9 / line rate ns a byte
    rate = orvik::RateSchedule(uint64_t{8} * kNsecPerSec * pacing.link_den, pacing.link_num);
  else if (pacing.mode == OVKS_PACE_MBPS)  // 8000 / rate ns a byte
    rate = orvik::RateSchedule(8000 * pacing.rate_den, pacing.rate_num);
  else if (pacing.mode == OVKS_PACE_PPS)  // 10^9 / rate ns a frame
    rate = orvik::RateSchedule(uint64_t{kNsecPerSec} * pacing.rate_den, pacing.rate_num);
  first_ts = previous_start;
  if (a.hw_clock) {
    read_card_clock();
  } else if (a.start != nullptr) {
    first_ts = *a.start;
  } else if (const frame_t *f = first_frame(q)) {
    first_ts = capture_time(f, ns_per_unit);
  }
  previous_start = first_ts;
  move_time = a.move != nullptr ? *a.move : ovks_time_t{0, 0};
  start_time = first_ts;
  add_time(start_time, move_time);
  kvo2_header_set_flags(hw_data, a.flag, a.repeat);
  ovks_packet_sent = 0;
  ovks_packet_dropped = 0;
  clock = Clock{start_time, {0, 0}};
}

// start + ns in one sum of nanoseconds (below 2^63 each); the seconds
// wrap at 32 bits as the pair's do.
ovks_time_t after(const ovks_time_t &start, uint64_t ns) {
  ns += uint64_t{start.sec} * kNsecPerSec + start.nsec;
  return {static_cast<uint32_t>(ns / kNsecPerSec), static_cast<uint32_t>(ns % kNsecPerSec)};
}

// The schedule's time after the start (first_ts + move).
ovks_time_t Pacer::bandwidth_time(uint32_t size) { return after(start_time, bandwidth.add(size)); }

// The transmit time of the frame at e, of size bytes; c moves on to it.
ovks_time_t Pacer::transmit_time(const frame_entry_t *e, uint32_t size, Clock &c) {
  switch (mode) {
    case Pacing::kInterval:
      add_time(c.final_time, *a.interval);
      return c.final_time;
    case Pacing::kBandwidth:
      c.final_time = bandwidth_time(size);
      return c.final_time;
    case Pacing::kRate:
      c.final_time = after(start_time, rate.next(rate_units(size)));
      return c.final_time;
    case Pacing::kCaptureGap:
      break;
  }
  add_time(c.final_time, c.ifg);
  // After the last frame, a further pass starts once this frame has left
  // the line.
  const frame_t *next = frame_after(q, e);
  c.ifg = next != nullptr ? scale_gap(capture_gap(capture_time(e->frame, ns_per_unit),
                                                 capture_time(next, ns_per_unit)),
                                     replay.multiplier)
                         : ovks_time_t{0, std::max<uint32_t>(1, line_time_ns(size))};
  return c.final_time;
}

// The card counts its transmit clock in units of 1/6.4 ns; flag bit 0 asks
// for the header time in those units.
ovks_time_t to_card_clock(const ovks_time_t &t) {
  orvik::log_msg(err_msg, 2, "Relative time to hw clock conversion");
  uint64_t v;
  tl_concat_nums(t.sec, t.nsec, &v);
  tl_time_transf(&v);
  v = static_cast<uint64_t>(static_cast<double>(v) / kClockDivisor);
  tl_time_detransf(&v);
  ovks_time_t out;
  tl_interpret_time(&v, &out.sec, &out.nsec);
  return out;
}

void report_frame(const frame_t *f) {
  if (!orvik::log_enabled(1)) return;
  orvik::log_msg(err_msg, 1, "Timestamp: %is%09ins", f->header->ts_sec, f->header->ts_usec);
  orvik::log_msg(err_msg, 1, "Length of portion: %u", f->header->incl_len);
  orvik::log_msg(err_msg, 1, "Length of packet: %u", f->header->orig_len);
}

void Pacer::report_header(const ovks_time_t &t) const {
  if (!orvik::log_enabled(0)) return;
  // The frame's number counts on past 32 bits over many passes.
  orvik::log_msg(err_msg, 0, "%4llu Size: %5uB Timestamp: %us%09uns",
                 static_cast<unsigned long long>(ovks_packet_sent + ovks_packet_dropped),
                 data_size, t.sec, t.nsec);
}

// Offers the frame until the device takes it.  A device that cannot take
// it yet is polled and offered it again; a refusal, a poll error or a poll
// that times out drops the frame.
bool Pacer::hand_over() {
  for (;;) {
    int r = kvodata_prepare_and_try_write_next(kvo.get(), hw_data, KVO2_HDR_LEN, data, data_size,
                                               interface);
    if (r == 0) return true;
    if (r != 1) {
      orvik::log_msg(err_msg, 2, "kvodata_prepare_and_try_write_next error");
      return false;
    }
    uint16_t events = kEventWritable;
    int p = kvodata_poll(kvo.get(), &events, KVO2_TX_POLL_TIMEOUT);
    if (p < 0 && errno == EINTR) {
      if (stop_asked) return false;  // not a refusal: the send stops
      continue;
    }
    if (p < 0) {
      fputs("Poll error", stderr);
      return false;
    }
    if (p == 0 || (events & kEventWritable) == 0) return false;
  }
}

// Adds a frame of size bytes sent at t to s.
void tally(ovks_stats_t &s, uint32_t size, const ovks_time_t &t) {
  if (s.frames++ == 0) s.first = t;
  s.last = t;
  s.bytes += size;
}

void Pacer::count(bool sent, const ovks_time_t &t) {
  if (!sent) {
    if (!stop_asked) ++ovks_packet_dropped;
    return;
  }
  ++ovks_packet_sent;
  tally(stats, data_size, t);
}

// Puts the frame's paced time in the device header, reports it, and hands
// the frame over (or, in a dry run, only counts it).
void Pacer::deliver(const frame_t *f, uint32_t size, const ovks_time_t &paced) {
  data = f->payload;
  data_size = size;
  ovks_time_t t = (a.flag & 1) ? to_card_clock(paced) : paced;
  kvo2_header_set_time(hw_data, t.sec, t.nsec);
  report_header(t);
  count(a.dry_run || hand_over(), paced);
}

// Whether the frame paced at `paced` lies past the send's limit or
// duration; such a frame and every one after it stay unsent.
bool Pacer::past_bounds(const ovks_time_t &paced) {
  const uint64_t ns = uint64_t{paced.sec} * kNsecPerSec + paced.nsec;
  if (paced_frames++ == 0) first_paced_ns = ns;
  bounded = (pacing.limit != 0 && paced_frames > pacing.limit) ||
            (pacing.duration_ns != 0 && ns - first_paced_ns >= pacing.duration_ns);
  return bounded;
}

// Walks the list `passes` times, pacing every frame and delivering it;
// the clock and counts go on from the walk before (another file of the
// send).  total: the frames the progress reports count towards.  A dry
// run that nobody follows frame by frame (no per-frame reports, no
// progress) only paces and counts, and its counts become the send's at the
// end.
void Pacer::send_frames(uint32_t passes, uint64_t total) {
  const bool count_only = a.dry_run && !orvik::log_enabled(0) && replay.progress == nullptr;
  const bool bounds = pacing.limit != 0 || pacing.duration_ns != 0;
  Clock c = clock;
  ovks_stats_t w = walked;
  for (uint32_t pass = 0; pass < passes && !stop_asked && !bounded; ++pass) {
    for (const frame_entry_t *e = q->first;
         e != reinterpret_cast<const frame_entry_t *>(q) && !stop_asked; e = e->next) {
      const frame_t *f = e->frame;
      if (f == nullptr) continue;
      const auto size = static_cast<uint32_t>(f->payload_size);
      report_frame(f);
      const ovks_time_t paced = transmit_time(e, size, c);
      if (bounds && past_bounds(paced)) break;
      if (count_only) {
        tally(w, size, paced);
        continue;
      }
      deliver(f, size, paced);
      if (replay.progress != nullptr && ++done % kProgressEvery == 0)
        replay.progress(done, total, replay.progress_arg);
    }
  }
  clock = c;
  walked = w;
  if (count_only) {
    stats = w;
    ovks_packet_sent = w.frames;
  }
  if (replay.progress != nullptr) replay.progress(done, total, replay.progress_arg);
}

// Loads path and checks that the card can send its frames: OVKS_OK, or
// the send's result.
int load_for_send(const char *path) {
  if (int rc = load_frames(path); rc != OVKE_OK)
    return rc == OVKE_LOAD_UNKNOWN_FORMAT || rc == OVKE_LOAD_MIXED_LINK_TYPES ? rc : OVKS_FAILED;
  // A pcapng without interfaces holds no frame and names no link type (0).
  const frame_queue_t *q = ovke_get_frames();
  bool empty = q->first == reinterpret_cast<const frame_entry_t *>(q);
  if (uint32_t link = ovke_link_type(); link != OVKE_LINK_ETHERNET && !(link == 0 && empty)) {
    set_reason("%s: link type %u is not Ethernet (1), the only frames the card sends", path,
               link);
    return OVKS_NOT_ETHERNET;
  }
  last_time_unit = time_unit_setting != 0 ? time_unit_setting : ovke_time_unit();
  if (pacing.loaded != nullptr) pacing.loaded(path, pacing.loaded_arg);
  return OVKS_OK;
}

uint32_t ns_per_unit() { return last_time_unit == OVKE_TIME_MICROSECONDS ? 1000 : 1; }

// The counts of the last send stay until this one has its device and
// starts counting: a send that fails early leaves them as they were.
int send(const char *const *paths, size_t count, const SendArgs &a) {
  fail_reason[0] = '\0';
  last_time_unit = OVKE_TIME_UNKNOWN;
  FrameStoreGuard store;
  if (count == 0) return load_frames(nullptr) == OVKE_OK ? OVKS_OK : OVKS_FAILED;
  if (int rc = load_for_send(paths[0]); rc != OVKS_OK) return rc;
  const frame_queue_t *q = ovke_get_frames();
  Pacer pacer(a, q);
  pacer.ns_per_unit = ns_per_unit();
  if (!a.dry_run && !pacer.open_device()) return OVKS_FAILED;
  pacer.reset();
  const uint32_t passes = replay.loops != 0 ? replay.loops : 1;
  int rc = OVKS_OK;
  if (count == 1) {
    pacer.send_frames(passes, replay.progress != nullptr ? count_frames(q) * passes : 0);
  } else {
    // Every pass loads every file again: the store holds one at a time.
    for (uint32_t pass = 0; pass < passes && rc == OVKS_OK && !stop_asked && !pacer.bounded;
         ++pass)
      for (size_t i = 0; i < count && !stop_asked && !pacer.bounded; ++i) {
        if ((pass != 0 || i != 0) && (rc = load_for_send(paths[i])) != OVKS_OK) break;
        pacer.ns_per_unit = ns_per_unit();
        pacer.send_frames(1, replay.progress != nullptr ? pacer.done + count_frames(q) : 0);
      }
  }
  last_stats = pacer.stats;
  const bool stopped = stop_asked != 0;
  if (stopped) stop_asked = 0;  // the stop is this send's
  if (rc != OVKS_OK) return rc;
  if (!a.dry_run && !pacer.drained()) {
    set_reason("the streaming device could not take the frames handed over");
    return OVKS_FAILED;
  }
  return stopped ? OVKS_STOPPED : OVKS_OK;
}

}  // namespace

extern "C" {

ORVIK_EXPORT int ovks_init(void) {
  device_name_set = false;
  interface = 0;
  rx_mask_setting = kDefaultRxMask;
  tx_mask_setting = kDefaultTxMask;
  replay = kDefaultReplay;
  pacing = ovks_pacing_t{};
  time_unit_setting = 0;
  return OVKS_OK;
}

ORVIK_EXPORT void ovks_set_output_iface(const char *device, uint16_t iface) {
  try {
    device_name_set = device != nullptr;
    device_name_store = device != nullptr ? device : "";
  } catch (...) {
    device_name_set = false;  // out of memory: fall back to the default device
  }
  interface = iface;
}

ORVIK_EXPORT void ovks_set_masks(uint32_t rx, uint32_t tx) {
  rx_mask_setting = rx;
  tx_mask_setting = tx;
}

ORVIK_EXPORT void ovks_set_replay(const ovks_replay_t *r) {
  replay = r != nullptr ? *r : kDefaultReplay;
  // A multiplier that cannot divide a gap leaves the gaps as captured.
  if (!std::isfinite(replay.multiplier) || replay.multiplier <= 0) replay.multiplier = 1.0;
}

ORVIK_EXPORT void ovks_set_pacing(const ovks_pacing_t *p) {
  pacing = p != nullptr ? *p : ovks_pacing_t{};
  if (pacing.mode == OVKS_PACE_TOPSPEED && pacing.link_num == 0 && pacing.link_den == 0) {
    pacing.link_num = kDefaultLinkBps;
    pacing.link_den = 1;
  }
  const bool rate = pacing.mode == OVKS_PACE_PPS || pacing.mode == OVKS_PACE_MBPS;
  if ((rate && (pacing.rate_num == 0 || pacing.rate_den == 0)) ||
      (pacing.mode == OVKS_PACE_TOPSPEED && (pacing.link_num == 0 || pacing.link_den == 0)) ||
      (!rate && pacing.mode != OVKS_PACE_TOPSPEED))
    pacing.mode = OVKS_PACE_ARGUMENTS;
}

ORVIK_EXPORT void ovks_get_stats(ovks_stats_t *stats) {
  if (stats != nullptr) *stats = last_stats;
}

ORVIK_EXPORT const char *ovks_error(void) { return fail_reason; }

ORVIK_EXPORT void ovks_set_time_unit(int unit) {
  time_unit_setting = unit == OVKE_TIME_MICROSECONDS || unit == OVKE_TIME_NANOSECONDS ? unit : 0;
}

ORVIK_EXPORT int ovks_time_unit(void) { return last_time_unit; }

ORVIK_EXPORT int ovks_send(const char *path, const ovks_time_t *start,
                           const ovks_time_t *interval, const ovks_time_t *move,
                           uint8_t hw_clock, uint32_t repeat, uint8_t flag, uint8_t dry_run,
                           float speed) {
  return ovks_send_files(&path, 1, start, interval, move, hw_clock, repeat, flag, dry_run, speed);
}

ORVIK_EXPORT int ovks_send_files(const char *const *paths, size_t count,
                                 const ovks_time_t *start, const ovks_time_t *interval,
                                 const ovks_time_t *move, uint8_t hw_clock, uint32_t repeat,
                                 uint8_t flag, uint8_t dry_run, float speed) {
  try {
    return send(paths, count, SendArgs{start, interval, move, hw_clock != 0, repeat, flag,
                                       dry_run != 0, speed});
  } catch (...) {
    set_reason("out of memory");
    return OVKS_FAILED;
  }
}

ORVIK_EXPORT void ovks_stop(void) { stop_asked = 1; }

ORVIK_EXPORT void ovks_free(void) {}

}  // extern "C"
