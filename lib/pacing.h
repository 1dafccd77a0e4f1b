// The frame sender's pacing: the schedules that give each frame its
// transmit time, and the arithmetic on time pairs they share.  Internal to
// liborvik: nothing here is exported.
#ifndef ORVIK_PACING_H
#define ORVIK_PACING_H

#include <stdint.h>

#include "frames.h"
#include "send.h"

namespace orvik {

constexpr uint32_t kNsecPerSec = 1000000000u;

// t += d; both may hold 10^9 nanoseconds or more.
void add_time(ovks_time_t &t, ovks_time_t d);
// A frame's capture time; its fraction counts units of ns_per_unit
// nanoseconds.
ovks_time_t capture_time(const frame_t *f, uint32_t ns_per_unit);
// to - from.
ovks_time_t capture_gap(const ovks_time_t &from, const ovks_time_t &to);
// gap / multiplier, rounded to the nanosecond.
ovks_time_t scale_gap(const ovks_time_t &gap, double multiplier);
// The frame's time on the line, truncated to the nanosecond.
uint32_t line_time_ns(uint32_t size);
// start + ns.
ovks_time_t after(const ovks_time_t &start, uint64_t ns);
// The next frame of the list after e (entries without a frame skipped),
// and the first one; null: none.
const frame_t *frame_after(const frame_queue_t *q, const frame_entry_t *e);
const frame_t *first_frame(const frame_queue_t *q);
// Capture-gap pacing: the gap from the frame at e, of size bytes, to the
// next one, their capture times' difference divided by multiplier; after
// the last frame, the frame's time on the line (1 ns at least).
ovks_time_t gap_after(const frame_queue_t *q, const frame_entry_t *e, uint32_t size,
                      uint32_t ns_per_unit, double multiplier);
// t in the card's transmit clock units (flag bit 0 of the header).
ovks_time_t to_card_clock(const ovks_time_t &t);

// Bandwidth pacing: the bytes handed over so far and the time they take
// on the line.  A frame whose arrival would lift the average rate above
// the limit waits in steps of kStepNs until the average is back at or
// below it.  The average is the card firmware tools' own: bits over the
// time summed in single precision, divided in double precision, so that
// both agree on when a frame must wait.
class BandwidthSchedule {
 public:
  static constexpr uint64_t kStepNs = 2000;
  // The largest time a transmit time's 32-bit seconds hold; a schedule that
  // would run past it stays there.
  static constexpr uint64_t kLastNs = 4294967295ull * 1000000000ull + 999999999ull;

  // speed in bits per second, above 0.
  explicit BandwidthSchedule(float speed) : speed_(speed) {}

  // Adds a frame of size bytes and returns its transmit time: nanoseconds
  // after the schedule's start.
  uint64_t add(uint32_t size);

  // The average rate in bits per second once the schedule has reached ns.
  double rate_at(uint64_t ns) const;
  // ns in seconds as the average takes it.
  static float seconds_at(uint64_t ns);
  // rate_at(ns) above the limit.
  bool too_fast_at(uint64_t ns) const;

  // The average rate after the last frame: its own rate while it is the
  // first and has not waited, else rate_at(total_ns).
  float average() const;

  uint64_t total_size = 0;
  uint64_t total_ns = 0;
  // Whether a frame has been added.
  bool started = false;

 private:
  // The fewest steps, 1 or more, after which the rate is at or below the
  // limit; none fit before kLastNs: UINT64_MAX.
  uint64_t steps_needed() const;

  float speed_;
  bool alone_ = false;
  double first_rate_ = 0;
};

// Evenly spaced frames: the k-th frame's transmit time lies
// floor(U_k x num / den) nanoseconds after the start, where U_k is the sum
// of the units of the frames before it (1 a frame for a frame rate, bytes
// for a bit rate).  Computed exactly in integers, so that nothing drifts
// over any number of frames: a running quotient and remainder, with no
// division while every frame has the same units.
class RateSchedule {
 public:
  // num / den nanoseconds per unit; both above 0.
  RateSchedule(uint64_t num, uint64_t den) : num_(num), den_(den) {}

  // The next frame's time after the start; the frame takes `units`.
  uint64_t next(uint64_t units);

 private:
  uint64_t num_, den_;
  uint64_t ns_ = 0;         // floor(U x num / den)
  uint64_t remainder_ = 0;  // (U x num) mod den
  // The last units and their step, kept while the units stay the same.
  uint64_t step_units_ = 0, step_ns_ = 0, step_remainder_ = 0;
};

// The units a frame of size bytes takes in an even pacing mode (OVKS_PACE_*).
uint64_t rate_units(int mode, uint32_t size);
// The even schedule the pacing settings ask for; OVKS_PACE_ARGUMENTS: 1 ns
// a unit (unused).
RateSchedule rate_schedule(const ovks_pacing_t &p);

}  // namespace orvik

#endif
