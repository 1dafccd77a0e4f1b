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

#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "c_util.h"
#include "frames.h"
#include "frames_internal.h"
#include "kvo2_header.h"
#include "log.h"
#include "pacing.h"
#include "send_device.h"
#include "send_input.h"

extern "C" {
ORVIK_EXPORT uint64_t ovks_packet_sent = 0;
ORVIK_EXPORT uint64_t ovks_packet_dropped = 0;
}

namespace {

char err_msg[orvik::kErrMsgSize];

constexpr uint32_t kDefaultRxMask = 0x00;
// One bit per transmit interface of the card: all four of them.
constexpr uint32_t kDefaultTxMask = 0x0F;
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

// The line rate of OVKS_PACE_TOPSPEED when none is given, in bit/s.
constexpr uint64_t kDefaultLinkBps = 10000000000ull;

__attribute__((format(printf, 1, 2))) void set_reason(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(fail_reason, sizeof fail_reason, fmt, ap);
  va_end(ap);
}

using orvik::add_time;
using orvik::after;
using orvik::capture_time;
using orvik::count_frames;
using orvik::DevicePtr;
using orvik::FrameStoreGuard;
using orvik::kNsecPerSec;
using orvik::to_card_clock;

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

  void reset();
  ovks_time_t bandwidth_time(uint32_t size);
  ovks_time_t transmit_time(const frame_entry_t *e, uint32_t size, Clock &c);
  bool past_bounds(const ovks_time_t &paced);
  void report_header(const ovks_time_t &t) const;
  void count(bool sent, const ovks_time_t &t);
  void deliver(const frame_t *f, uint32_t size, const ovks_time_t &paced);
  void send_frames(uint32_t passes, uint64_t total);
};

void Pacer::reset() {
  mode = pacing.mode != OVKS_PACE_ARGUMENTS ? Pacing::kRate
         : a.interval != nullptr            ? Pacing::kInterval
         : a.speed > 0                      ? Pacing::kBandwidth
                                            : Pacing::kCaptureGap;
  rate = orvik::rate_schedule(pacing);
  first_ts = previous_start;
  if (a.hw_clock) {
    orvik::read_card_clock(first_ts);
  } else if (a.start != nullptr) {
    first_ts = *a.start;
  } else if (const frame_t *f = orvik::first_frame(q)) {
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
      c.final_time = after(start_time, rate.next(orvik::rate_units(pacing.mode, size)));
      return c.final_time;
    case Pacing::kCaptureGap:
      break;
  }
  add_time(c.final_time, c.ifg);
  c.ifg = orvik::gap_after(q, e, size, ns_per_unit, replay.multiplier);
  return c.final_time;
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
  count(a.dry_run || orvik::hand_over(kvo.get(), hw_data, KVO2_HDR_LEN, data, data_size,
                                            interface, stop_asked),
        paced);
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

static_assert(int{OVKS_NOT_A_CAPTURE} == int{OVKE_LOAD_UNKNOWN_FORMAT} &&
                  int{OVKS_MIXED_LINK_TYPES} == int{OVKE_LOAD_MIXED_LINK_TYPES},
              "a send passes the store's refusals on unchanged");

// Loads path and checks that the card can send its frames: OVKS_OK, or
// the send's result.
int load_for_send(const char *path) {
  if (int rc = orvik::load_frames(path, set_reason); rc != OVKE_OK)
    return rc == OVKE_LOAD_UNKNOWN_FORMAT || rc == OVKE_LOAD_MIXED_LINK_TYPES ? rc : OVKS_FAILED;
  // A pcapng without interfaces holds no frame and names no link type (0).
  const frame_queue_t *q = ovke_get_frames();
  bool empty = q->first == reinterpret_cast<const frame_entry_t *>(q);
  if (uint32_t link = ovke_link_type(); link != OVKE_LINK_ETHERNET && !(link == 0 && empty)) {
    set_reason("%s: link type %u is not Ethernet (1), the only frames the card sends", path,
               link);
    return OVKS_NOT_ETHERNET;
  }
  // Straight after the load: the load's own count of large fractions
  // answers without a walk over the list.
  last_time_unit = time_unit_setting != 0 ? time_unit_setting : orvik::frames::loaded_time_unit();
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
  if (count == 0) return orvik::load_frames(nullptr, set_reason) == OVKE_OK ? OVKS_OK : OVKS_FAILED;
  if (!orvik::all_open(paths, count, set_reason)) return OVKS_FAILED;
  if (int rc = load_for_send(paths[0]); rc != OVKS_OK) return rc;
  const frame_queue_t *q = ovke_get_frames();
  Pacer pacer(a, q);
  pacer.ns_per_unit = ns_per_unit();
  if (!a.dry_run &&
      !orvik::open_device(pacer.kvo,
                          device_name_set ? device_name_store.c_str() : default_device_name,
                          rx_mask_setting, tx_mask_setting, set_reason))
    return OVKS_FAILED;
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
  if (!a.dry_run && !orvik::drained(pacer.kvo.get())) {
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
