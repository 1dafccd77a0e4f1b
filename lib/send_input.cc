// The frame sender's input: the captures a send loads into the frame
// store.
#include "send_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "c_util.h"
#include "log.h"

namespace orvik {
namespace {

char err_msg[kErrMsgSize];

}  // namespace

// Walks from first until it comes back to the queue head itself, which marks the end; entries
// without a frame record are skipped, so an empty queue gives 0.
uint64_t count_frames(const frame_queue_t *q) {
  uint64_t n = 0;
  for (const frame_entry_t *e = q->first; e != reinterpret_cast<const frame_entry_t *>(q);
       e = e->next)
    if (e->frame != nullptr) ++n;
  return n;
}

// The early failures return 1 and leave the store untouched; otherwise the store is reinitialised
// before loading, and every result but OVKE_OK gets a reason.
int load_frames(const char *path, FailReasonFn set_reason) {
  if (path == nullptr) {
    orvik::log_msg(err_msg, 2, "No input file specified");
    set_reason("no input file given");
    return 1;
  }
  FilePtr in(fopen(path, "r"));
  if (!in) {
    // errno is saved first so the reason names the open's own error even if logging changes it.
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

bool all_open(const char *const *paths, size_t count, FailReasonFn set_reason) {
  // A single file needs no probe: load_frames reports it first anyway.
  if (count < 2) return true;
  for (size_t i = 0; i < count; ++i) {
    // O_NONBLOCK keeps a FIFO's open from waiting for a writer; the descriptor is only a probe.
    int fd = open(paths[i], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      set_reason("%s: %s", paths[i], strerror(errno));
      return false;
    }
    close(fd);
  }
  return true;
}

}  // namespace orvik
