// Capture writer.
#include "capture_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include "frame_list.h"

namespace orvik::frames {
namespace {

// Runs shorter than this are written from memory: a system call per frame
// would cost more than the copy.
constexpr size_t kCopyRunMin = size_t{256} << 10;

// Which pages of a private file mapping this process has changed: a
// changed page is an anonymous copy, an unchanged one is the file's page
// or not present at all.  Read from /proc/self/pagemap; without it every
// page counts as changed, and the bytes are written from memory.
class PageMap {
 public:
  PageMap() = default;
  ~PageMap() {
    if (fd_ >= 0) close(fd_);
  }
  PageMap(const PageMap &) = delete;
  PageMap &operator=(const PageMap &) = delete;

  // The end of the stretch from p (before end) whose pages are all changed
  // or all unchanged, and which of the two.
  const uint8_t *stretch(const uint8_t *p, const uint8_t *end, bool *changed) {
    *changed = page_changed(page(p));
    uintptr_t pg = page(p) + 1;
    while (pg * kPage < reinterpret_cast<uintptr_t>(end) && page_changed(pg) == *changed) ++pg;
    auto *stop = reinterpret_cast<const uint8_t *>(pg * kPage);
    return stop < end ? stop : end;
  }

 private:
  static constexpr uintptr_t kPage = 4096;
  static constexpr size_t kBatch = 4096;  // entries read at once
  static uintptr_t page(const uint8_t *p) { return reinterpret_cast<uintptr_t>(p) / kPage; }

  bool page_changed(uintptr_t pg) {
    if (fd_ == kNotOpened) fd_ = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return true;
    if (pg < first_ || pg >= first_ + count_) {
      ssize_t n = pread(fd_, entries_, sizeof entries_, static_cast<off_t>(pg * sizeof(uint64_t)));
      if (n < static_cast<ssize_t>(sizeof(uint64_t))) return true;
      first_ = pg;
      count_ = static_cast<size_t>(n) / sizeof(uint64_t);
    }
    uint64_t e = entries_[pg - first_];
    bool present = (e >> 63) & 1, swapped = (e >> 62) & 1, file_page = (e >> 61) & 1;
    return swapped || (present && !file_page);
  }

  static constexpr int kNotOpened = -2;
  int fd_ = kNotOpened;
  uintptr_t first_ = 0;
  size_t count_ = 0;
  uint64_t entries_[kBatch];
};

const Source *source_of(const Source *sources, const uint8_t *p) {
  for (const Source *s = sources; s != nullptr; s = s->next)
    if (p >= s->data && p < s->data + s->size) return s;
  return nullptr;
}

// Writes the input's bytes [begin, end): unchanged pages of a mapped file
// through the kernel, everything else from memory.
void write_run(Output &out, PageMap &pages, const Source *s, const uint8_t *begin,
               const uint8_t *end) {
  if (s == nullptr || !s->mapped || static_cast<size_t>(end - begin) < kCopyRunMin) {
    out.write(begin, static_cast<size_t>(end - begin));
    return;
  }
  for (const uint8_t *p = begin; p < end && !out.failed();) {
    bool changed;
    const uint8_t *stop = pages.stretch(p, end, &changed);
    auto n = static_cast<size_t>(stop - p);
    if (changed || !out.copy_from(s->fd, static_cast<uint64_t>(p - s->data), n)) out.write(p, n);
    p = stop;
  }
}

// A run of records that lie one after another in one input.
struct Run {
  const Source *source = nullptr;
  const uint8_t *begin = nullptr;
  const uint8_t *end = nullptr;
};

}  // namespace

void write_capture(Output &out, const pcap_hdr_t &global, const Source *sources) {
  out.write(&global, sizeof global);
  PageMap pages;
  Run run;
  auto flush = [&] {
    if (run.begin != nullptr) write_run(out, pages, run.source, run.begin, run.end);
    run = Run{};
  };
  for (frame_entry_t *e = list.head.first; e != head() && !out.failed(); e = e->next) {
    const frame_t *f = e->frame;
    if (f == nullptr) continue;
    if (const uint8_t *rec = in_place(e)) {
      // Two inputs may lie next to each other in memory: a run stays in one.
      if (rec != run.end || rec >= run.source->data + run.source->size) flush();
      if (run.begin == nullptr) run = Run{source_of(sources, rec), rec, rec};
      if (run.source == nullptr) {
        run = Run{};
        out.write(rec, sizeof(pcaprec_hdr_t) + f->payload_size);
        continue;
      }
      run.end = rec + sizeof(pcaprec_hdr_t) + static_cast<size_t>(f->payload_size);
      continue;
    }
    flush();
    out.write(f->header, sizeof *f->header);
    if (f->payload_size > 0) out.write(f->payload, static_cast<size_t>(f->payload_size));
  }
  flush();
}

}  // namespace orvik::frames
