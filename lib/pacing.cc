// Pacing: the transmit-time schedules of the frame sender (bandwidth
// search, evenly spaced rates) and the arithmetic on time pairs they and
// the capture-gap pacing share.  Nothing here is exported from liborvik.
#include "pacing.h"

#include <algorithm>
#include <cmath>

#include "log.h"
#include "tessel.h"

namespace {

char err_msg[orvik::kErrMsgSize];

using orvik::kNsecPerSec;

// Time one byte occupies on the line, in nanoseconds.
constexpr double kNsecPerByte = 0.78125;
// Card clock units per nanosecond of the transmit header's converted time.
constexpr double kClockDivisor = 6.4;
// On the wire a frame takes at least 60 bytes (64 with its check
// sequence), and 24 more: preamble and start delimiter 8, frame check
// sequence 4 (captures do not hold it), inter-frame gap 12.
constexpr uint32_t kMinWireFrame = 60;
constexpr uint32_t kWireOverhead = 24;

void normalise(ovks_time_t &t) {
  if (t.nsec < kNsecPerSec) return;  // the usual case, and the per-frame path
  t.sec += t.nsec / kNsecPerSec;
  t.nsec %= kNsecPerSec;
}

}  // namespace

namespace orvik {

uint64_t rate_units(int mode, uint32_t size) {
  switch (mode) {
    case OVKS_PACE_PPS: return 1;
    case OVKS_PACE_MBPS: return size;
    default: return uint64_t{std::max(size, kMinWireFrame)} + kWireOverhead;
  }
}

RateSchedule rate_schedule(const ovks_pacing_t &p) {
  if (p.mode == OVKS_PACE_TOPSPEED)  // 8 x 10^9 / line rate ns a byte
    return RateSchedule(uint64_t{8} * kNsecPerSec * p.link_den, p.link_num);
  if (p.mode == OVKS_PACE_MBPS)  // 8000 / rate ns a byte
    return RateSchedule(8000 * p.rate_den, p.rate_num);
  if (p.mode == OVKS_PACE_PPS)  // 10^9 / rate ns a frame
    return RateSchedule(uint64_t{kNsecPerSec} * p.rate_den, p.rate_num);
  return RateSchedule(1, 1);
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

ovks_time_t gap_after(const frame_queue_t *q, const frame_entry_t *e, uint32_t size,
                      uint32_t ns_per_unit, double multiplier) {
  // After the last frame, a further pass starts once this frame has left
  // the line.
  const frame_t *next = frame_after(q, e);
  return next != nullptr ? scale_gap(capture_gap(capture_time(e->frame, ns_per_unit),
                                                 capture_time(next, ns_per_unit)),
                                     multiplier)
                         : ovks_time_t{0, std::max<uint32_t>(1, line_time_ns(size))};
}

// start + ns in one sum of nanoseconds (below 2^63 each); the seconds
// wrap at 32 bits as the pair's do.
ovks_time_t after(const ovks_time_t &start, uint64_t ns) {
  ns += uint64_t{start.sec} * kNsecPerSec + start.nsec;
  return {static_cast<uint32_t>(ns / kNsecPerSec), static_cast<uint32_t>(ns % kNsecPerSec)};
}

// The card counts its transmit clock in units of 1/6.4 ns; flag bit 0 asks
// for the header time in those units.
ovks_time_t to_card_clock(const ovks_time_t &t) {
  log_msg(err_msg, 2, "Relative time to hw clock conversion");
  uint64_t v;
  tl_concat_nums(t.sec, t.nsec, &v);
  tl_time_transf(&v);
  v = static_cast<uint64_t>(static_cast<double>(v) / kClockDivisor);
  tl_time_detransf(&v);
  ovks_time_t out;
  tl_interpret_time(&v, &out.sec, &out.nsec);
  return out;
}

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
