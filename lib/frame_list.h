// Frame list: the store's one circular list of frames (frames.h), the
// memory its records live in, and the walk by frame number.
//
// Built into the standalone frame-store object: C++ syntax only, no
// exceptions, no new/delete, no library containers.
#ifndef ORVIK_FRAME_LIST_H
#define ORVIK_FRAME_LIST_H

#include <stddef.h>
#include <stdint.h>

#include "frames.h"

namespace orvik::frames {

// One frame's records in one block: the list entry, the frame record and
// its header as the C interface lays them out, and the record as the load
// found it.  A frame loaded in place (its record's 16 bytes lie in the
// input exactly as loaded, straight before its payload) keeps that record
// in `loaded`.  Any other frame (a swapped or a pcapng record, a frame an
// edit made) has a mark in loaded.incl_len instead, a length no loaded
// record has (incl_len is a signed count in a capture): kInInput when its
// payload lies in an input, kOwnPayload when the payload is the store's
// own (malloc()ed).  16 bytes per frame less than a pointer to each: a
// load of millions of small frames is mostly the memory of these blocks.
struct FrameBlock {
  frame_entry_t entry;
  frame_t frame;
  pcaprec_hdr_t header;
  pcaprec_hdr_t loaded;
};
constexpr uint32_t kInInput = 0xffffffffu;
constexpr uint32_t kOwnPayload = 0xfffffffeu;
static_assert(sizeof(FrameBlock) == 80, "a frame's block is 80 bytes");

inline bool owns_payload(const FrameBlock *b) { return b->loaded.incl_len == kOwnPayload; }

struct Slab;

// The store's list and everything that belongs to it, reset by list_clear.
// Frames are addressed by number; cursor remembers the last position, so
// that an editor walking the list (or a filter removing runs of frames)
// pays the distance from there, not from the front.
struct FrameList {
  frame_queue_t head;
  bool ready;      // ovke_init has run
  int64_t count;   // entries in the list
  int64_t cursor_index;
  frame_entry_t *cursor;  // null: no position remembered
  int64_t owned;   // frames that own their payload
  Slab *slabs;     // where the blocks are carved from
  FrameBlock *spare;  // released blocks, linked through entry.next
};
extern FrameList list;

inline frame_entry_t *head() { return reinterpret_cast<frame_entry_t *>(&list.head); }
inline FrameBlock *block_of(frame_entry_t *e) { return reinterpret_cast<FrameBlock *>(e); }
inline const FrameBlock *block_of(const frame_entry_t *e) {
  return reinterpret_cast<const FrameBlock *>(e);
}

// Makes the list empty and ready (releasing its frames).
void list_init();
// Releases every frame; the head stays as it was (ready or not) and empty.
void list_clear();

// A frame whose payload lies in an input (payload, h.incl_len bytes), not
// linked; origin: see FrameBlock.  Null when memory is short.
frame_entry_t *new_loaded_frame(const pcaprec_hdr_t &h, const uint8_t *payload,
                                const uint8_t *origin);
// A frame with header h and a payload of its own of size bytes (left for
// the caller to fill), not linked.  Null when size is negative or memory
// is short.
frame_entry_t *new_own_frame(const pcaprec_hdr_t &h, int32_t size);
// Gives back a frame that is not linked.
void release_frame(frame_entry_t *e);

// Links e in front of pos (the head: e becomes the last entry).
void link_before(frame_entry_t *pos, frame_entry_t *e);
inline void append(frame_entry_t *e) { link_before(head(), e); }
// Unlinks e and gives it back.
void remove_entry(frame_entry_t *e);
// Removes the entries after last (the last entry before a load that is
// refused as a whole).
void remove_after(frame_entry_t *last);
// The entry numbered n (from 0), or the head when the list is shorter;
// walks from the nearest of the front, the back and the cursor.
frame_entry_t *entry_at(int64_t n);
// Remembers e as the entry numbered n.
inline void remember(int64_t n, frame_entry_t *e) {
  list.cursor_index = n;
  list.cursor = e;
}

// Where e's record lies in its input when the frame still holds exactly
// that record (header, payload place and length); null otherwise.  Such a
// frame is saved straight from its input.
const uint8_t *in_place(const frame_entry_t *e);

}  // namespace orvik::frames

#endif
