/* Frame store of liborvik: one PCAP capture held in memory as a circular
 * doubly linked list of frames, loaded, edited and saved.
 *
 * The list head is its own sentinel: an empty list has first and last
 * pointing at the head, the last entry's next and the first entry's prev
 * point at the head.  Walk it as
 *
 *   frame_queue_t *q = ovke_get_frames();
 *   for (frame_entry_t *e = q->first; e != (frame_entry_t *)q; e = e->next)
 *
 * Every entry, frame, record header and payload belongs to the store:
 * callers may read the list, change payload bytes and lower a frame's
 * payload_size together with its header's incl_len, never link, unlink
 * or free.  Single-threaded; one store per process. */
#ifndef ORVIK_FRAMES_H
#define ORVIK_FRAMES_H

#include <stdint.h>
#include <stdio.h>

#include "export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* PCAP global header, host byte order, 24 bytes. */
typedef struct pcap_hdr_s {
  uint32_t magic_number;
  uint16_t version_major;
  uint16_t version_minor;
  int32_t thiszone;
  uint32_t sigfigs;
  uint32_t snaplen;
  uint32_t network;
} pcap_hdr_t;

/* PCAP record header, host byte order, 16 bytes. */
typedef struct pcaprec_hdr_s {
  int32_t ts_sec;
  int32_t ts_usec;   /* fraction of the second; the sender reads nanoseconds */
  uint32_t incl_len; /* captured bytes that follow */
  uint32_t orig_len;
} pcaprec_hdr_t;

typedef struct frame {
  pcaprec_hdr_t *header; /* the frame's own copy of its record header */
  int32_t payload_size;
  uint8_t *payload;
} frame_t;

typedef struct frame_entry {
  frame_t *frame;
  struct frame_entry *next;
  struct frame_entry *prev;
} frame_entry_t;

typedef struct frame_queue {
  frame_entry_t *first;
  frame_entry_t *last;
} frame_queue_t;

#ifdef __cplusplus
static_assert(sizeof(pcap_hdr_t) == 24, "PCAP global header is 24 bytes");
static_assert(sizeof(pcaprec_hdr_t) == 16, "PCAP record header is 16 bytes");
#else
_Static_assert(sizeof(pcap_hdr_t) == 24, "PCAP global header is 24 bytes");
_Static_assert(sizeof(pcaprec_hdr_t) == 16, "PCAP record header is 16 bytes");
#endif

/* Results of the frame store's functions (each says which it gives). */
enum {
  OVKE_OK = 0,
  /* ovke_load_file */
  OVKE_LOAD_NO_HEADER = 1,
  OVKE_LOAD_NO_MEMORY = 2,
  OVKE_LOAD_UNKNOWN_FORMAT = 3,
  OVKE_LOAD_MIXED_LINK_TYPES = 4,
  /* ovke_save_file */
  OVKE_SAVE_FAILED = 1,
  /* ovke_clone_frame, ovke_remove_frame, ovke_remove_frame_interval */
  OVKE_BAD_ARGUMENT = 1,
  OVKE_NOT_INITIALISED = 2,
  OVKE_CLONE_NO_MEMORY = 3
};

/* Empties the list (releasing its frames); always OVKE_OK. */
ORVIK_EXPORT int ovke_init(void);
/* Releases every frame; the head stays valid and empty. */
ORVIK_EXPORT void ovke_free(void);
/* The list head, or NULL before the first ovke_init. */
ORVIK_EXPORT frame_queue_t *ovke_get_frames(void);

/* Appends the records of the open stream *stream (the caller closes it):
 * a classic PCAP capture (microsecond or nanosecond times, either byte
 * order; turned into host order; also the variants whose record headers
 * carry 4, 8 or 12 more bytes, saved as classic microsecond PCAP) or a
 * pcapng capture (saved as a nanosecond PCAP in host order).  A regular
 * file is read whole into memory of the store's own, or mapped where the
 * caller opted in (ovke_map_inputs); anything else (a pipe, a device) is
 * read to its end once its first four bytes begin a capture, and refused
 * after them otherwise.  OVKE_OK loaded up to the end of the usable data
 * (whether that is the end of the input: ovke_load_stopped_early);
 * OVKE_LOAD_NO_HEADER global header not readable; OVKE_LOAD_NO_MEMORY out
 * of memory; OVKE_LOAD_UNKNOWN_FORMAT neither PCAP nor pcapng;
 * OVKE_LOAD_MIXED_LINK_TYPES a pcapng whose interfaces have different link
 * types.  After the last two the list is as before the call.  ovke_error
 * says why a load failed. */
ORVIK_EXPORT int ovke_load_file(FILE **stream);
/* How the last ovke_load_file ended: 1 when it stopped before the end of
 * its input (a record or block cut short or damaged, a length no capture
 * can hold, the file cut short while it loaded, memory running out), 0
 * when it read its input to the end, was refused, or none ran.  The frames
 * before the stop stay loaded.  *offset (when not NULL) is the input's
 * byte offset where the load stopped, counted from the input's start: the
 * first byte of the record or block not loaded, where the damage starts.
 * *frames (when not NULL) is the frames that load added.  It outlives
 * ovke_init and ovke_free, so after ovks_send it tells of the send's load. */
ORVIK_EXPORT int ovke_load_stopped_early(uint64_t *offset, uint64_t *frames);
/* Progress of the loads that follow.  While ovke_load_file reads and walks
 * its input, progress is called now and then, and once when the load ends,
 * with the input's bytes taken so far, the input's size (0 while a pipe is
 * still being read) and the frames the load has added.  progress may read
 * the list, never change the store: the frames the load has added so far
 * are its last entries (after a load refused as a whole, the last call
 * says 0 frames: they are gone again).  NULL (the default) calls nothing.
 * The setting outlives ovke_init and ovke_free. */
typedef void (*ovke_load_progress_t)(uint64_t bytes, uint64_t size, uint64_t frames, void *arg);
ORVIK_EXPORT void ovke_set_load_progress(ovke_load_progress_t progress, void *arg);
/* A hint of what the caller will do right after the next load; the store
 * may ignore it, and does today: every load reads its input one way
 * whatever the plan, and a save writes what the frames hold.  plan: 0 or
 * OVKE_PLAN_SAVE (save the frames as loaded to save_path) and
 * OVKE_PLAN_PAYLOADS (read or change most payloads).  Kept for the
 * callers that give it. */
enum { OVKE_PLAN_SAVE = 1, OVKE_PLAN_PAYLOADS = 2 };
ORVIK_EXPORT void ovke_plan_next_load(unsigned plan, const char *save_path);
/* Writes the list as a PCAP file; the target is replaced only when every
 * write succeeded.  OVKE_OK written; OVKE_SAVE_FAILED (target unchanged;
 * ovke_error tells why, also when a loaded file was cut short or changed
 * by another program since the load). */
ORVIK_EXPORT int ovke_save_file(const char *path);

/* Copies frame from so that it has number to.  OVKE_OK done;
 * OVKE_BAD_ARGUMENT (negative, or from past the end); OVKE_NOT_INITIALISED;
 * OVKE_CLONE_NO_MEMORY for the copy.  The list is unchanged unless the
 * result is OVKE_OK. */
ORVIK_EXPORT int ovke_clone_frame(int32_t from, int32_t to);
/* OVKE_OK done or nothing to remove; OVKE_BAD_ARGUMENT index negative;
 * OVKE_NOT_INITIALISED. */
ORVIK_EXPORT int ovke_remove_frame(int32_t index);
/* Both ends inclusive.  OVKE_OK done or nothing to remove;
 * OVKE_BAD_ARGUMENT from > to or from negative; OVKE_NOT_INITIALISED. */
ORVIK_EXPORT int ovke_remove_frame_interval(int32_t from, int32_t to);
/* Cuts every frame longer than snaplen bytes to snaplen (its incl_len
 * becomes snaplen; orig_len keeps the length on the wire), and makes
 * snaplen the snapshot length of the global header the next save writes.
 * OVKE_OK; OVKE_BAD_ARGUMENT snaplen not above 0; OVKE_NOT_INITIALISED. */
ORVIK_EXPORT int ovke_set_snaplen(int32_t snaplen);
/* Overwrites bytes 0..11 (the Ethernet addresses) of every frame with
 * pseudo-random bytes, one seed one result, the group bit (0x01 of each
 * address's first byte) clear and the locally administered bit (0x02)
 * set; seed 0 changes nothing.  Meant for Ethernet captures only
 * (ovke_link_type 1): other link layers have other bytes there.  Frames
 * keep their payload pointers. */
ORVIK_EXPORT void ovke_randomize_frames(uint32_t seed);

/* Why the last call of the store that gives a result failed, one line
 * without a line end ("" after a success).  Owned by the library, valid
 * until the next such call. */
ORVIK_EXPORT const char *ovke_error(void);

/* Mapped input, an opt-in.  By default a load reads a capture file into
 * memory of the store's own: memory of the file's size, and nothing
 * another program does to the file afterwards reaches the frames (a save
 * still refuses a file changed since the load).  After ovke_map_inputs(1)
 * the loads that follow map the file privately instead: the frames point
 * into the mapping until the store is emptied, a load costs no memory of
 * the file's size, and a save copies unchanged stretches from the file.
 * If another program then cuts the file short, touching a lost frame
 * raises SIGBUS.  The library installs no signal handler: a caller that
 * opts in installs its own for SIGBUS (SA_SIGINFO | SA_RESETHAND) before
 * loading, and calls ovke_bus_error(info->si_addr) from it.
 * ovke_map_inputs(0) reads again.  The setting outlives ovke_init and
 * ovke_free. */
ORVIK_EXPORT void ovke_map_inputs(int on);
/* For the caller's SIGBUS handler (async-signal-safe): when address lies in
 * a capture the store has mapped, writes "<program>: capture `<file>' was
 * cut short or changed by another program while in use" to standard
 * error, removes the temporary file of a save under way and ends the
 * process with _exit(1).  Otherwise it returns, and the handler returns
 * too: with SA_RESETHAND the fault then takes its default course. */
ORVIK_EXPORT void ovke_bus_error(const void *address);

/* Units of the frames' capture-time fractions (pcaprec_hdr_t.ts_usec). */
enum {
  OVKE_TIME_UNKNOWN = 0,      /* nothing loaded yet */
  OVKE_TIME_MICROSECONDS = 1, /* PCAP magic a1b2c3d4 */
  OVKE_TIME_NANOSECONDS = 2,  /* PCAP magic a1b23c4d, and every pcapng */
  /* a microsecond capture with a fraction of 1 000 000 or more: its
   * fractions are nanoseconds (some capture hardware writes them so) */
  OVKE_TIME_NANOSECONDS_FOUND = 3
};
/* The unit of the fractions of the frames in the store: the last load's
 * magic says it, and a microsecond capture is searched for a fraction
 * that only nanoseconds can be (a walk over the list).  The load report,
 * the list and a save keep the fractions as they are whatever the unit. */
ORVIK_EXPORT int ovke_time_unit(void);
/* Link type of the frames in the store (the last load's global header;
 * 0 before the first load).  1 is Ethernet. */
ORVIK_EXPORT uint32_t ovke_link_type(void);

/* Link types that ovke_to_ethernet turns into Ethernet (1). */
enum {
  OVKE_LINK_ETHERNET = 1,
  OVKE_LINK_RAW = 101,        /* raw IP, version in the first nibble */
  OVKE_LINK_LINUX_SLL = 113,  /* Linux cooked capture v1 */
  OVKE_LINK_IPV4 = 228,
  OVKE_LINK_IPV6 = 229,
  OVKE_LINK_LINUX_SLL2 = 276  /* Linux cooked capture v2 */
};
/* Puts an Ethernet II header in front of every frame in place of its
 * Linux cooked header (or in front of its raw IP packet) and makes the
 * link type Ethernet: the EtherType comes from the cooked header or from
 * the IP version; the source address from the cooked header where it
 * holds one of 6 bytes, else src; the destination is dst.  A cooked
 * protocol below 0x0600 (802.2 LLC, Novell) gets an 802.3 length field.
 * Times and everything above the link layer stay; lengths change by the
 * difference of the headers, and the snapshot length grows to the largest
 * frame where it must.  OVKE_OK done (also on an Ethernet capture, which
 * stays as it is); OVKE_BAD_ARGUMENT another link type, or a null
 * address; OVKE_NOT_INITIALISED; OVKE_CLONE_NO_MEMORY.  The list is
 * unchanged unless the result is OVKE_OK. */
ORVIK_EXPORT int ovke_to_ethernet(const uint8_t src[6], const uint8_t dst[6]);

#ifdef __cplusplus
}
#endif

#endif
