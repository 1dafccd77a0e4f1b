// Frame store facade: the ovke_* functions of frames.h over the frame
// list (frame_list.h), the capture sources and readers and the capture
// writer.  The store's own state is one struct.
//
// Built without exceptions (see frames_internal.h): every call made here
// is a C library call or the store's own, so nothing can throw across the
// extern "C" functions below.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "atomic_file.h"
#include "capture_reader.h"
#include "capture_source.h"
#include "capture_writer.h"
#include "frames.h"
#include "frames_internal.h"
#include "log.h"

namespace orvik::frames {
namespace {

char err_msg[orvik::kErrMsgSize];

constexpr uint64_t kWalkReportFrames = 1 << 16;
constexpr uint32_t kLargeFraction = 1000000;  // no microsecond fraction reaches it

// How the last load ended (ovke_load_stopped_early).
struct LoadEnd {
  bool early;
  uint64_t offset;
  uint64_t frames;
};

// The store besides its list.  Sources live until the store is emptied;
// the settings (progress, mapping) and the header outlive that.
struct Store {
  pcap_hdr_t header;
  Source *sources;
  LoadEnd last_end;
  uint64_t large_fractions;  // loaded_large_fractions
  ovke_load_progress_t progress;
  void *progress_arg;
  bool map_inputs;
  char error[512];
};
Store store = {};

void release_sources() {
  while (store.sources != nullptr) {
    Source *s = store.sources;
    store.sources = s->next;
    close_source(s);
  }
}

}  // namespace

pcap_hdr_t &saved_header() { return store.header; }

uint64_t loaded_large_fractions() { return store.large_fractions; }

int result(int rc, const char *fmt, ...) {
  store.error[0] = '\0';
  if (fmt == nullptr || rc == OVKE_OK) return rc;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(store.error, sizeof store.error, fmt, ap);
  va_end(ap);
  return rc;
}

namespace {

void report_global_header(const pcap_hdr_t &h) {
  orvik::log_msg(err_msg, 0, "Magic: %Xh", h.magic_number);
  orvik::log_msg(err_msg, 0, "Version: %i. %i", h.version_major, h.version_minor);
  orvik::log_msg(err_msg, 0, "GMT to local correction: %i", h.thiszone);
  orvik::log_msg(err_msg, 0, "Accuracy of timestamps: %Xh", h.sigfigs);
  orvik::log_msg(err_msg, 0, "Max length of each pkt: %uB", h.snaplen);
  orvik::log_msg(err_msg, 0, "Data lint type: %Xh", h.network);
  orvik::log_msg(err_msg, 0, "-----------------------------------");
}

// Appends what a reader hands out to the list, with the load's reports
// and progress.  Per-record reports sit in the hot path of a large load:
// the level is tested before any formatting starts.
class LoadSink : public CaptureSink {
 public:
  explicit LoadSink(const Source *s) : base_(s->data + s->start), start_(s->start), size_(s->size) {}
  uint64_t frames = 0;
  uint64_t large_fractions = 0;  // see loaded_large_fractions

  void global(const pcap_hdr_t &g) override { report_global_header(g); }
  void header(const pcaprec_hdr_t &h) override {
    if (verbose < 0) return;
    orvik::log_msg(err_msg, 0, "Timestamp: %i.%09i", h.ts_sec, h.ts_usec);
    orvik::log_msg(err_msg, 1, "Length of portion: %u", h.incl_len);
    orvik::log_msg(err_msg, 1, "Length of packet: %u", h.orig_len);
  }
  bool record(const CaptureRecord &r) override {
    const uint8_t *origin = r.record != kNotInPlace ? base_ + r.record : nullptr;
    frame_entry_t *e = new_loaded_frame(r.header, base_ + r.payload, origin);
    if (e == nullptr) return false;
    append(e);
    if (static_cast<uint32_t>(r.header.ts_usec) >= kLargeFraction) ++large_fractions;
    if (verbose >= 1) orvik::log_msg(err_msg, 1, "Data: (%uB)", r.header.incl_len);
    if (++frames % kWalkReportFrames == 0 && store.progress != nullptr)
      store.progress(start_ + r.payload, size_, frames, store.progress_arg);
    return true;
  }
  void end() override { orvik::log_msg(err_msg, 2, "eof"); }

 private:
  const uint8_t *base_;
  uint64_t start_;  // progress counts from the input's first byte
  uint64_t size_;
};

void report_pipe_read(uint64_t bytes, void *) {
  if (store.progress != nullptr) store.progress(bytes, 0, 0, store.progress_arg);
}

// The load's result, its messages and what ovke_error says of it.
// read_failed: the stream's read failed (a directory), which is no end of
// file.
int conclude_load(int rc, const Source *s, const pcap_hdr_t &header, bool read_failed) {
  switch (rc) {
    case kLoaded:
      store.header = header;
      return ok();
    case kNoMemory:  // the frames before it stay, with their header
      store.header = header;
      return no_memory(rc);
    case kNoHeader:
      if (!read_failed) orvik::log_msg(err_msg, 2, "Unexpected end of file (ret %i, exp %i)", 0, 1);
      orvik::log_msg(err_msg, 2, "error reading file");
      return result(rc, "`%s' is too short to hold a capture's global header", s->name);
    case kUnknownFormat:
      result(rc, "`%s' is neither a PCAP nor a pcapng capture", s->name);
      break;
    default:
      result(rc, "`%s' holds interfaces of different link types", s->name);
      break;
  }
  orvik::log_msg(err_msg, 2, "%s", store.error);
  return rc;
}

// Reads the capture of s (linked into the sources) into the list.
int load_source(Source *s, FILE *stream) {
  frame_entry_t *last = list.head.last;
  pcap_hdr_t header = store.header;
  uint64_t used = 0;
  LoadSink sink(s);
  SourceInput in(s);
  int rc = read_capture(in, sink, &header, &used);
  if (s->fd >= 0) fseeko(stream, static_cast<off_t>(s->start + used), SEEK_SET);
  // A load refused as a whole adds nothing.
  const bool refused = rc == kUnknownFormat || rc == kMixedLinkTypes;
  if (refused) remove_after(last);
  rc = conclude_load(rc, s, header, ferror(stream) != 0);
  // The frames kept end where the input does, or the load stopped early:
  // at a record or block it could not take, or where the file ended.
  uint64_t end = s->start + used;
  if (rc == kLoaded || rc == kNoMemory) {
    store.last_end = LoadEnd{end < s->size, end, sink.frames};
    store.large_fractions += sink.large_fractions;
  }
  if (store.progress != nullptr)
    store.progress(end, s->size, refused ? 0 : sink.frames, store.progress_arg);
  if (rc == kNoHeader || refused) {
    // Nothing points into it, and a later save must not depend on it.
    store.sources = s->next;
    close_source(s);
  }
  return rc;
}

// Whether every input is still the file it was; otherwise ovke_error and
// the level-2 message name the one that changed.
bool inputs_unchanged() {
  for (const Source *s = store.sources; s != nullptr; s = s->next) {
    if (source_unchanged(s)) continue;
    result(OVKE_SAVE_FAILED, "`%s' was cut short or changed by another program while in use",
           s->name);
    orvik::log_msg(err_msg, 2, "%s", s->gone);
    errno = ESTALE;  // for callers of old, which read errno
    return false;
  }
  return true;
}

int save(const char *path) {
  Output out;
  if (!out.open(path)) {
    int err = errno;
    orvik::log_msg(err_msg, 2, "Error: cannot open output file `%s`", path);
    return result(OVKE_SAVE_FAILED, "%s", strerror(err));
  }
  // An input another program changed since the load no longer holds the
  // frames that point into it; checked again once everything is written.
  if (!inputs_unchanged()) return OVKE_SAVE_FAILED;  // out removes its file
  write_capture(out, store.header, store.sources);
  if (!out.failed() && !inputs_unchanged()) return OVKE_SAVE_FAILED;
  if (out.commit()) return ok();
  int err = errno;
  orvik::log_msg(err_msg, 2, "Error: cannot write output file `%s`", path);
  if (err == ESTALE && !inputs_unchanged()) return OVKE_SAVE_FAILED;
  errno = err;
  return result(OVKE_SAVE_FAILED, "%s", strerror(err));
}

}  // namespace
}  // namespace orvik::frames

using namespace orvik::frames;

extern "C" {

int ovke_init(void) {
  ovke_free();
  list_init();
  store.large_fractions = 0;
  return ok();
}

void ovke_free(void) {
  if (!list.ready) return;
  list_clear();
  store.large_fractions = 0;
  release_sources();
}

frame_queue_t *ovke_get_frames(void) { return list.ready ? &list.head : nullptr; }

int ovke_load_file(FILE **stream) {
  ORVIK_ASSERT_STORE_READY();
  store.last_end = LoadEnd{false, 0, 0};
  if (stream == nullptr || *stream == nullptr)
    return result(OVKE_LOAD_NO_HEADER, "no input stream");
  Source *s = open_source(*stream, store.map_inputs, report_pipe_read, nullptr);
  if (s == nullptr) return no_memory(OVKE_LOAD_NO_MEMORY);
  s->next = store.sources;
  store.sources = s;
  return load_source(s, *stream);
}

void ovke_plan_next_load(unsigned plan, const char *save_path) {
  // A hint only: every load reads its input the one way the store has.
  (void)plan, (void)save_path;
}

int ovke_load_stopped_early(uint64_t *offset, uint64_t *frames) {
  if (offset != nullptr) *offset = store.last_end.offset;
  if (frames != nullptr) *frames = store.last_end.frames;
  return store.last_end.early ? 1 : 0;
}

void ovke_set_load_progress(ovke_load_progress_t progress, void *arg) {
  store.progress = progress;
  store.progress_arg = arg;
}

int ovke_save_file(const char *path) {
  ORVIK_ASSERT_STORE_READY();
  if (path == nullptr) {
    errno = EINVAL;
    return result(OVKE_SAVE_FAILED, "no output file given");
  }
  return save(path);
}

const char *ovke_error(void) { return store.error; }

void ovke_map_inputs(int on) { store.map_inputs = on != 0; }

// Runs in a signal handler: only async-signal-safe calls.
void ovke_bus_error(const void *address) {
  const auto *p = static_cast<const uint8_t *>(address);
  for (const Source *s = store.sources; s != nullptr; s = s->next) {
    if (!s->mapped || p < s->data || p >= s->data + s->size) continue;
    if (const char *temp = pending_save_file()) unlink(temp);
    ssize_t rc = write(STDERR_FILENO, s->gone, s->gone_len);
    (void)rc;
    _exit(1);
  }
}

}  // extern "C"
