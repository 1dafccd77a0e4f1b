// Frame list.  Blocks are carved from slabs of kSlabBlocks: a capture of a
// million frames costs a few hundred allocations, not millions, and an
// emptied store gives them all back at once.  A removed frame's block
// waits on the spare list for the next frame.
#include "frame_list.h"

#include <stdlib.h>
#include <string.h>

namespace orvik::frames {

FrameList list = {};

struct Slab {
  Slab *next;
  size_t used;  // blocks handed out
  FrameBlock blocks[];
};

namespace {

constexpr size_t kSlabBlocks = 4096;

FrameBlock *new_block() {
  if (list.spare != nullptr) {
    FrameBlock *b = list.spare;
    list.spare = reinterpret_cast<FrameBlock *>(b->entry.next);
    return b;
  }
  Slab *s = list.slabs;
  if (s == nullptr || s->used == kSlabBlocks) {
    s = static_cast<Slab *>(malloc(sizeof(Slab) + kSlabBlocks * sizeof(FrameBlock)));
    if (s == nullptr) return nullptr;
    s->next = list.slabs;
    s->used = 0;
    list.slabs = s;
  }
  return &s->blocks[s->used++];
}

frame_entry_t *wire(FrameBlock *b, const pcaprec_hdr_t &h, const uint8_t *payload,
                    int32_t size) {
  b->header = h;
  b->frame = frame_t{&b->header, size, const_cast<uint8_t *>(payload)};
  b->entry = frame_entry_t{&b->frame, nullptr, nullptr};
  return &b->entry;
}

}  // namespace

void list_init() {
  list_clear();
  list.ready = true;
}

void list_clear() {
  if (list.owned > 0)
    for (frame_entry_t *e = list.head.first; e != head() && e != nullptr; e = e->next)
      if (owns_payload(block_of(e))) free(e->frame->payload);
  while (list.slabs != nullptr) {
    Slab *s = list.slabs;
    list.slabs = s->next;
    free(s);
  }
  bool ready = list.ready;
  list = FrameList{};
  list.ready = ready;
  list.head.first = list.head.last = head();
}

frame_entry_t *new_loaded_frame(const pcaprec_hdr_t &h, const uint8_t *payload,
                                const uint8_t *origin) {
  FrameBlock *b = new_block();
  if (b == nullptr) return nullptr;
  frame_entry_t *e = wire(b, h, payload, static_cast<int32_t>(h.incl_len));
  // The record lies in place when it is the 16 bytes before the payload.
  if (origin != nullptr && origin + sizeof(pcaprec_hdr_t) == payload)
    b->loaded = h;
  else
    b->loaded.incl_len = kInInput;
  return e;
}

frame_entry_t *new_own_frame(const pcaprec_hdr_t &h, int32_t size) {
  if (size < 0) return nullptr;
  auto *payload = static_cast<uint8_t *>(malloc(size > 0 ? static_cast<size_t>(size) : 1));
  FrameBlock *b = payload != nullptr ? new_block() : nullptr;
  if (b == nullptr) {
    free(payload);
    return nullptr;
  }
  frame_entry_t *e = wire(b, h, payload, size);
  b->loaded.incl_len = kOwnPayload;
  ++list.owned;
  return e;
}

void release_frame(frame_entry_t *e) {
  FrameBlock *b = block_of(e);
  if (owns_payload(b)) {
    --list.owned;
    free(b->frame.payload);
    b->loaded.incl_len = kInInput;
  }
  b->entry.next = reinterpret_cast<frame_entry_t *>(list.spare);
  list.spare = b;
}

// The head is not laid out like an entry (its first/last sit where an
// entry keeps frame/next), so the ends go through first/last by name.
void link_before(frame_entry_t *pos, frame_entry_t *e) {
  list.cursor = nullptr;
  ++list.count;
  e->next = pos;
  if (pos == head()) {
    e->prev = list.head.last;
    list.head.last = e;
  } else {
    e->prev = pos->prev;
    pos->prev = e;
  }
  if (e->prev == head())
    list.head.first = e;
  else
    e->prev->next = e;
}

void remove_entry(frame_entry_t *e) {
  list.cursor = nullptr;
  --list.count;
  if (e->prev == head())
    list.head.first = e->next;
  else
    e->prev->next = e->next;
  if (e->next == head())
    list.head.last = e->prev;
  else
    e->next->prev = e->prev;
  release_frame(e);
}

void remove_after(frame_entry_t *last) {
  while (list.head.last != last) remove_entry(list.head.last);
}

frame_entry_t *entry_at(int64_t n) {
  if (n < 0 || n >= list.count) return head();
  frame_entry_t *e = list.head.first;
  int64_t at = 0;
  if (list.count - 1 - n < n) {
    e = list.head.last;
    at = list.count - 1;
  }
  auto distance = [n](int64_t from) { return from > n ? from - n : n - from; };
  if (list.cursor != nullptr && distance(list.cursor_index) < distance(at)) {
    e = list.cursor;
    at = list.cursor_index;
  }
  for (; at < n; ++at) e = e->next;
  for (; at > n; --at) e = e->prev;
  remember(n, e);
  return e;
}

const uint8_t *in_place(const frame_entry_t *e) {
  const FrameBlock *b = block_of(e);
  const frame_t *f = e->frame;
  if (f != &b->frame || f->header != &b->header) return nullptr;
  // A mark (kInInput, kOwnPayload) is no int32_t length: it never matches.
  if (f->payload_size != static_cast<int32_t>(b->loaded.incl_len) || f->payload_size < 0)
    return nullptr;
  if (memcmp(&b->header, &b->loaded, sizeof b->header) != 0) return nullptr;
  return f->payload - sizeof(pcaprec_hdr_t);
}

}  // namespace orvik::frames
