/* Frame sender of liborvik: replays a PCAP file into the card's transmit
 * path, every frame behind a 13-byte transmit header carrying its paced
 * transmit time.  Single-threaded; one send at a time.
 *
 * Beyond its result, a send
 * - loads the file into the frame store (frames.h) and empties the store
 *   again whichever way it ends: frames loaded before are gone;
 * - with the card clock (hw_clock), loads addresses.xml into the register
 *   library (stat.h), reads the clock and releases the register state
 *   (ovkc_free): a description loaded before is gone. */
#ifndef ORVIK_SEND_H
#define ORVIK_SEND_H

#include <stddef.h>
#include <stdint.h>

#include "export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A point in time or a duration, kept normalised (nsec < 10^9). */
typedef struct ovks_time {
  uint32_t sec;
  uint32_t nsec;
} ovks_time_t;

/* Frames handed over (or walked, in a dry run) by the last send. */
ORVIK_EXPORT extern uint64_t ovks_packet_sent;
/* Frames of the last send that the device refused or never took. */
ORVIK_EXPORT extern uint64_t ovks_packet_dropped;

/* Results of ovks_init and ovks_send (the refusals are the frame store's
 * load results of the same value). */
enum {
  OVKS_OK = 0,
  OVKS_FAILED = 1,
  OVKS_NOT_A_CAPTURE = 3,
  OVKS_MIXED_LINK_TYPES = 4,
  OVKS_STOPPED = 5
};

/* Resets the device choice to the default and the interface to 0;
 * OVKS_OK. */
ORVIK_EXPORT int ovks_init(void);
/* NULL device: the streaming library's default. */
ORVIK_EXPORT void ovks_set_output_iface(const char *device, uint16_t iface);
/* Receive and transmit channel masks of the next sends (default 0x00 and
 * 0x0F). */
ORVIK_EXPORT void ovks_set_masks(uint32_t rx, uint32_t tx);

/* Replays path.  start, interval and move may be NULL.  hw_clock: start
 * at the card clock; dry_run: open no device.  speed in bits per second,
 * 0 or less: no bandwidth limit.  OVKS_OK sent; OVKS_FAILED failure
 * (ovks_error tells why); OVKS_NOT_A_CAPTURE the capture is neither PCAP
 * nor pcapng, OVKS_MIXED_LINK_TYPES a pcapng with interfaces of different
 * link types (ovke_load_file's results); nothing was sent then.
 * OVKS_STOPPED: ovks_stop ended the send early.  A capture damaged or cut
 * short sends the frames before the damage and still gives OVKS_OK;
 * ovke_load_stopped_early (frames.h) tells of it afterwards.  A device
 * that reports, after the last frame, that it could not keep the frames
 * it took fails the send (OVKS_FAILED). */
ORVIK_EXPORT int ovks_send(const char *path, const ovks_time_t *start,
                           const ovks_time_t *interval, const ovks_time_t *move,
                           uint8_t hw_clock, uint32_t repeat, uint8_t flag,
                           uint8_t dry_run, float speed);
/* Replay controls of the next sends; ovks_init restores the defaults. */
typedef struct ovks_replay {
  /* Capture-gap pacing only: the gaps between capture times are divided by
   * it, so 2.0 replays twice as fast.  Finite and above 0; default 1. */
  double multiplier;
  /* Passes over the capture in one send (0 counts as 1).  Transmit times
   * keep rising from pass to pass: with an interval the next pass goes on
   * one interval later, with a bandwidth limit the line budget simply
   * continues, and with capture gaps the next pass starts once the last
   * frame has left the line (its size at 0.78125 ns a byte, at least 1 ns)
   * and keeps the capture's gaps from there. */
  uint32_t loops;
  /* Called now and then during the walk, and once at its end, with the
   * frames walked so far and the frames of all passes; NULL: not called. */
  void (*progress)(uint64_t done, uint64_t total, void *arg);
  void *progress_arg;
} ovks_replay_t;

/* NULL: the defaults. */
ORVIK_EXPORT void ovks_set_replay(const ovks_replay_t *replay);

/* What the last successful send handed over (walked, in a dry run), all
 * passes together: frames and payload bytes, each frame once whatever the
 * repeat count, and the transmit times of the first and last of them as
 * paced, before any conversion to card clock units. */
typedef struct ovks_stats {
  uint64_t frames;
  uint64_t bytes;
  ovks_time_t first;
  ovks_time_t last;
} ovks_stats_t;

/* Fills *stats (ignored when NULL). */
ORVIK_EXPORT void ovks_get_stats(ovks_stats_t *stats);

/* Why the last send failed, one line without a line end ("" after a
 * success).  Owned by the library, valid until the next send. */
ORVIK_EXPORT const char *ovks_error(void);

/* The card's transmit path carries Ethernet frames only: ovks_send
 * refuses a capture of any other link type (ovke_link_type of frames.h)
 * with this result, before anything is opened or sent; ovks_error names
 * the link type. */
enum { OVKS_NOT_ETHERNET = 6 };

/* The unit the next sends read the capture's time fractions in (the
 * default start and capture-gap pacing): 0, the default, the capture's
 * own (ovke_time_unit of frames.h: microseconds for the microsecond
 * magic unless a fraction of 10^6 or more shows nanoseconds, else
 * nanoseconds); OVKE_TIME_MICROSECONDS or OVKE_TIME_NANOSECONDS whatever
 * the capture says.  Other values count as 0.  ovks_init restores 0. */
ORVIK_EXPORT void ovks_set_time_unit(int unit);
/* The unit the last send read the capture's times in: an OVKE_TIME_*
 * value (OVKE_TIME_NANOSECONDS_FOUND where the capture's fractions showed
 * nanoseconds under the microsecond magic); OVKE_TIME_UNKNOWN before a
 * send has loaded a capture. */
ORVIK_EXPORT int ovks_time_unit(void);

/* Asks the send under way (or the next one, when none is) to stop before
 * its next frame: it then returns OVKS_STOPPED, with ovks_packet_sent and
 * ovks_get_stats telling what it handed over.  Only sets a flag, so a
 * signal handler may call it; the library installs no handler itself. */
ORVIK_EXPORT void ovks_stop(void);

/* Pacing and bounds of the next sends; ovks_init restores the defaults
 * (all zero). */
enum {
  OVKS_PACE_ARGUMENTS = 0, /* as ovks_send's interval and speed say */
  OVKS_PACE_PPS = 1,       /* rate frames a second */
  OVKS_PACE_MBPS = 2,      /* rate Mbit/s of the frames' captured bytes */
  OVKS_PACE_TOPSPEED = 3   /* back to back at the line rate `link` */
};
typedef struct ovks_pacing {
  /* OVKS_PACE_*.  Frame k (from 0, over every file and pass of the send)
   * then goes at start + floor(U_k x 10^9 / rate) ns exactly, U_k being k
   * (PPS), the bits of the frames before it / 10^6 (MBPS), or the bits
   * they take on the wire (TOPSPEED: each frame at least 60 bytes, plus 24
   * for preamble, frame check sequence and inter-frame gap). */
  int mode;
  /* The rate as the fraction rate_num / rate_den (PPS, MBPS); the line
   * rate in bit/s as link_num / link_den (TOPSPEED; 0 / 0: 10^10). */
  uint64_t rate_num, rate_den;
  uint64_t link_num, link_den;
  /* Frames handed over at most (0: all). */
  uint64_t limit;
  /* Frames paced this many nanoseconds or more after the send's first
   * frame are not sent (0: no bound). */
  uint64_t duration_ns;
  /* Called after each file of ovks_send_files has loaded, before its
   * frames go (ovke_load_stopped_early and ovks_time_unit tell of that
   * load); NULL: not called. */
  void (*loaded)(const char *path, void *arg);
  void *loaded_arg;
} ovks_pacing_t;
/* NULL: the defaults.  A rate or line rate with a zero part counts as no
 * pacing mode (OVKS_PACE_ARGUMENTS). */
ORVIK_EXPORT void ovks_set_pacing(const ovks_pacing_t *pacing);

/* ovks_send over count files, one after another in the order given, as
 * one schedule: an interval, a bandwidth budget or a rate goes on from
 * file to file, and with capture gaps each file starts once the last frame
 * of the one before has left the line and keeps its own gaps.  The start
 * is the first file's.  With several files each pass of the replay loads
 * every file again.  A file that cannot be opened fails the send
 * (OVKS_FAILED) before any frame goes; one that opens but cannot be loaded
 * ends the send with its result when its turn comes, after the frames of
 * the files before it. */
ORVIK_EXPORT int ovks_send_files(const char *const *paths, size_t count,
                                 const ovks_time_t *start, const ovks_time_t *interval,
                                 const ovks_time_t *move, uint8_t hw_clock, uint32_t repeat,
                                 uint8_t flag, uint8_t dry_run, float speed);

/* Does nothing; kept for callers that pair it with ovks_init. */
ORVIK_EXPORT void ovks_free(void);

#ifdef __cplusplus
}
#endif

#endif
