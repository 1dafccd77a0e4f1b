// Capture sources: opening a stream as a mapped file, a file read into
// memory, or a pipe read to its end.
#include "capture_source.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace orvik::frames {
namespace {

constexpr size_t kFirstReadBuffer = size_t{64} << 10;
constexpr uint64_t kReadReportBytes = uint64_t{16} << 20;
// Headers are read in windows of this size: a window that stays in the
// processor's cache takes the kernel's copy fastest.
constexpr size_t kWindow = size_t{256} << 10;

// The file name behind a descriptor, for messages; malloc()ed.
char *name_of(int fd) {
  if (fd >= 0) {
    char link[64], name[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, name, sizeof name - 1);
    if (n > 0) {
      name[n] = '\0';
      return strdup(name);
    }
  }
  return strdup("input");
}

bool name_source(Source *s) {
  s->name = name_of(s->fd);
  if (s->name == nullptr) return false;
  int n = asprintf(&s->gone,
                   "%s: capture `%s' was cut short or changed by another program while in use\n",
                   program_invocation_short_name, s->name);
  if (n < 0) {
    s->gone = nullptr;
    return false;
  }
  s->gone_len = static_cast<size_t>(n);
  return true;
}

// Maps the file, or reads it whole into memory; false when memory is short.
bool open_file(Source *s, int fd, bool map) {
  s->fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (s->fd < 0) return false;
  if (map) {
    void *m = mmap(nullptr, s->size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_NORESERVE, s->fd, 0);
    if (m != MAP_FAILED) {
      s->data = static_cast<uint8_t *>(m);
      s->mapped = true;
      return true;
    }
  }
  s->data = static_cast<uint8_t *>(malloc(s->size));
  if (s->data == nullptr) return false;
  // A file that got shorter meanwhile holds less: the bytes read count.
  s->size = s->start + read_at(s->fd, s->data + s->start, s->size - s->start, s->start);
  return true;
}

bool grow(Source *s, size_t *cap) {
  size_t grown = *cap * 2;
  void *m = realloc(s->data, grown);
  if (m == nullptr) return false;
  s->data = static_cast<uint8_t *>(m);
  *cap = grown;
  return true;
}

// Reads the stream to its end; false when memory is short.
bool read_stream(Source *s, FILE *stream, ReadProgress progress, void *arg) {
  constexpr size_t kMagicBytes = 4;
  size_t cap = kFirstReadBuffer;
  s->data = static_cast<uint8_t *>(malloc(cap));
  if (s->data == nullptr) return false;
  s->size = fread(s->data, 1, kMagicBytes, stream);
  if (s->size < kMagicBytes || !capture_magic(s->data)) return true;
  for (;;) {
    if (s->size == cap && !grow(s, &cap)) return false;
    size_t n = fread(s->data + s->size, 1, cap - s->size, stream);
    s->size += n;
    if (n == 0) return true;
    if (progress != nullptr && s->size / kReadReportBytes != (s->size - n) / kReadReportBytes)
      progress(s->size, arg);
  }
}

bool open_any(Source *s, FILE *stream, bool map, ReadProgress progress, void *arg) {
  int fd = fileno(stream);
  if (fd >= 0 && fstat(fd, &s->st) == 0 && S_ISREG(s->st.st_mode)) {
    off_t at = ftello(stream);  // counts what stdio has buffered already
    if (at >= 0 && at < s->st.st_size) {
      s->start = static_cast<uint64_t>(at);
      s->size = static_cast<uint64_t>(s->st.st_size);
      return open_file(s, fd, map);
    }
  }
  return read_stream(s, stream, progress, arg);
}

}  // namespace

size_t read_at(int fd, uint8_t *buf, size_t n, uint64_t off) {
  size_t got = 0;
  while (got < n) {
    ssize_t k = pread(fd, buf + got, n - got, static_cast<off_t>(off + got));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    got += static_cast<size_t>(k);
  }
  return got;
}

Source *open_source(FILE *stream, bool map, ReadProgress progress, void *arg) {
  auto *s = static_cast<Source *>(calloc(1, sizeof(Source)));
  if (s == nullptr) return nullptr;
  s->fd = -1;
  if (!open_any(s, stream, map, progress, arg) || !name_source(s)) {
    close_source(s);
    return nullptr;
  }
  return s;
}

void close_source(Source *s) {
  if (s->mapped)
    munmap(s->data, s->size);
  else
    free(s->data);
  if (s->fd >= 0) close(s->fd);
  free(s->name);
  free(s->gone);
  free(s);
}

bool source_unchanged(const Source *s) {
  struct stat now;
  if (s->fd < 0) return true;
  return fstat(s->fd, &now) == 0 && now.st_size == s->st.st_size &&
         now.st_mtim.tv_sec == s->st.st_mtim.tv_sec && now.st_mtim.tv_nsec == s->st.st_mtim.tv_nsec;
}

SourceInput::SourceInput(const Source *s) : CaptureInput(s->size - s->start), s_(s) {
  if (s->mapped) buf_ = static_cast<uint8_t *>(malloc(kWindow));
}

SourceInput::~SourceInput() { free(buf_); }

const uint8_t *SourceInput::at(uint64_t off, size_t n) {
  if (!s_->mapped) return s_->data + s_->start + off;
  if (buf_ == nullptr) return nullptr;
  if (off < win_off_ || off + n > win_off_ + win_len_) {
    uint64_t rest = size_ - off;
    win_off_ = off;
    win_len_ = read_at(s_->fd, buf_, rest < kWindow ? rest : kWindow, s_->start + off);
    if (n > win_len_) return nullptr;
  }
  return buf_ + (off - win_off_);
}

}  // namespace orvik::frames
