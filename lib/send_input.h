// The frame sender's input: the captures a send loads into the frame
// store.  Internal to liborvik: nothing here is exported.
#ifndef ORVIK_SEND_INPUT_H
#define ORVIK_SEND_INPUT_H

#include <cstddef>
#include <cstdint>

#include "frames.h"
#include "send_device.h"

namespace orvik {

// The store is emptied whichever way a send ends.
struct FrameStoreGuard {
  ~FrameStoreGuard() { ovke_free(); }
};

// The frames of q (entries with a frame record).
uint64_t count_frames(const frame_queue_t *q);

// Loads path into the store: the store's load result, or 1 when there is
// no path or the file cannot be opened; set_reason has been given the
// failure's reason.
int load_frames(const char *path, FailReasonFn set_reason);

// Several files: one that cannot be opened fails the send before any
// frame goes, as the first one would, not after the files before it (a
// file that opens but holds no capture is found only when its turn
// comes).  False, with the reason given, when one of them cannot be
// opened.
bool all_open(const char *const *paths, size_t count, FailReasonFn set_reason);

}  // namespace orvik

#endif
