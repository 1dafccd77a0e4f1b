#include "frame_edits.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace framekit {

namespace {

constexpr int64_t kNsecPerSec = 1000000000;
// Threads that copy split files at most.
constexpr size_t kCopyThreads = 4;

const frame_entry_t *end_of(const frame_queue_t *q) {
  return reinterpret_cast<const frame_entry_t *>(q);
}

// A frame number at the start of text; false when there is none or it
// does not fit 63 bits.
bool read_number(const char **text, int64_t *out) {
  const char *p = *text;
  if (*p < '0' || *p > '9') return false;
  int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (v > (INT64_MAX - 9) / 10) return false;
    v = v * 10 + (*p - '0');
  }
  *out = v;
  *text = p;
  return true;
}

// A frame's capture time in nanoseconds, its seconds read as unsigned
// 32 bits as editcap reads them.
int64_t time_ns(const frame_t *f, uint32_t ns_per_unit) {
  return int64_t{static_cast<uint32_t>(f->header->ts_sec)} * kNsecPerSec +
         int64_t{static_cast<uint32_t>(f->header->ts_usec)} * ns_per_unit;
}

// Buffered writes of one output file.
class FileWriter {
 public:
  ~FileWriter() { close(); }
  FileWriter() = default;
  FileWriter(const FileWriter &) = delete;
  FileWriter &operator=(const FileWriter &) = delete;

  // A file of the same name is replaced by a new one, not truncated: the
  // file system then need not write the new data out at once, as ext4
  // does for a file truncated and written again.  Unless replace, a file
  // of the same name is left alone and open fails (EEXIST).
  bool open(const std::string &path, bool replace = true) {
    if (replace && unlink(path.c_str()) != 0 && errno != ENOENT) return false;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | (replace ? O_TRUNC : O_EXCL) | O_CLOEXEC, 0666);
    used_ = 0;
    return fd_ >= 0;
  }
  // Appends n bytes of the file fd at off, copied in the kernel where the
  // file systems allow it.
  bool copy(int fd, off_t off, size_t n) {
    if (!flush()) return false;
    while (n > 0) {
      ssize_t k = copy_file_range(fd, &off, fd_, nullptr, n, 0);
      if (k < 0 && errno == EINTR) continue;
      if (k < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
        return copy_by_reading(fd, off, n);
      if (k <= 0) {
        if (k == 0) errno = EIO;  // the file ended early: changed under us
        return false;
      }
      n -= static_cast<size_t>(k);
    }
    return true;
  }

  bool write(const void *data, size_t n) {
    if (n > kBuffer - used_ && !flush()) return false;
    if (n >= kBuffer) return write_all(static_cast<const uint8_t *>(data), n);
    memcpy(buf_.get() + used_, data, n);
    used_ += n;
    return true;
  }
  bool close() {
    if (fd_ < 0) return true;
    bool ok = flush();
    int saved = errno;
    ok = ::close(fd_) == 0 && ok;
    if (!ok && errno == 0) errno = saved;
    fd_ = -1;
    return ok;
  }

 private:
  static constexpr size_t kBuffer = size_t{1} << 20;

  bool copy_by_reading(int fd, off_t off, size_t n) {
    while (n > 0) {
      ssize_t k = pread(fd, buf_.get(), std::min(n, kBuffer), off);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) {
        if (k == 0) errno = EIO;
        return false;
      }
      if (!write_all(buf_.get(), static_cast<size_t>(k))) return false;
      off += k;
      n -= static_cast<size_t>(k);
    }
    return true;
  }

  bool flush() {
    bool ok = write_all(buf_.get(), used_);
    used_ = 0;
    return ok;
  }
  bool write_all(const uint8_t *p, size_t n) {
    while (n > 0) {
      ssize_t k = ::write(fd_, p, n);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) {
        if (k == 0) errno = ENOSPC;
        return false;
      }
      p += k;
      n -= static_cast<size_t>(k);
    }
    return true;
  }

  int fd_ = -1;
  std::unique_ptr<uint8_t[]> buf_{new uint8_t[kBuffer]};
  size_t used_ = 0;
};

}  // namespace

std::string parse_frame_list(const char *text, std::vector<FrameRange> *out) {
  std::vector<FrameRange> ranges;
  const char *p = text;
  for (;;) {
    FrameRange r{0, 0};
    const char *item = p;
    if (!read_number(&p, &r.first)) return std::string("no frame number at `") + item + "'";
    r.last = r.first;
    if (*p == '-') {
      ++p;
      if (*p == ',' || *p == '\0')
        r.last = kOpenEnd;
      else if (!read_number(&p, &r.last))
        return std::string("no frame number after `-' in `") + item + "'";
      if (r.last < r.first) return std::string("a range that runs backwards at `") + item + "'";
    }
    ranges.push_back(r);
    if (*p == '\0') break;
    if (*p != ',') return std::string("unexpected `") + p + "'";
    ++p;
  }
  out->insert(out->end(), ranges.begin(), ranges.end());
  return "";
}

std::vector<FrameRange> merge_ranges(std::vector<FrameRange> ranges) {
  std::sort(ranges.begin(), ranges.end(),
            [](const FrameRange &a, const FrameRange &b) { return a.first < b.first; });
  std::vector<FrameRange> merged;
  for (const FrameRange &r : ranges) {
    if (!merged.empty() && (merged.back().last == kOpenEnd || r.first <= merged.back().last + 1))
      merged.back().last = std::max(merged.back().last, r.last);
    else
      merged.push_back(r);
  }
  return merged;
}

std::vector<FrameRange> complement(const std::vector<FrameRange> &merged, int64_t count) {
  std::vector<FrameRange> gaps;
  int64_t next = 0;  // the first frame not yet covered
  for (const FrameRange &r : merged) {
    if (r.first >= count) break;
    if (r.first > next) gaps.push_back({next, r.first - 1});
    if (r.last == kOpenEnd || r.last >= count - 1) return gaps;
    next = r.last + 1;
  }
  if (next < count) gaps.push_back({next, count - 1});
  return gaps;
}

int64_t count_frames(const frame_queue_t *q, int64_t limit) {
  int64_t n = 0;
  for (const frame_entry_t *e = q->first; e != end_of(q) && n < limit; e = e->next) ++n;
  return n;
}

std::string split_name(const char *save_path, uint64_t n, const frame_t *f) {
  std::string path = save_path;
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  std::string prefix = path, suffix;
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    prefix = path.substr(0, dot);
    suffix = path.substr(dot);
  }
  time_t t = static_cast<uint32_t>(f->header->ts_sec);
  struct tm tm {};
  char stamp[32] = "";
  if (localtime_r(&t, &tm) != nullptr) strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
  char number[32];
  snprintf(number, sizeof number, "_%05llu_", static_cast<unsigned long long>(n));
  return prefix + number + stamp + suffix;
}

bool copy_split_file(const std::string &name, int fd, off_t begin, off_t end,
                     const pcap_hdr_t &global, bool replace) {
  FileWriter out;
  return out.open(name, replace) && out.write(&global, sizeof global) &&
         out.copy(fd, begin, static_cast<size_t>(end - begin)) && out.close();
}

bool records_fill_file(const frame_queue_t *q, uint64_t file_size) {
  uint64_t size = sizeof(pcap_hdr_t);
  for (const frame_entry_t *e = q->first; e != end_of(q); e = e->next) {
    const frame_t *f = e->frame;
    if (f == nullptr || f->payload_size < 0 ||
        f->header->incl_len != static_cast<uint32_t>(f->payload_size))
      return false;
    size += sizeof(pcaprec_hdr_t) + f->header->incl_len;
  }
  return size == file_size;
}

void remove_ranges(const std::vector<FrameRange> &merged) {
  // The store numbers frames in 32 signed bits, and removes nothing past
  // the end of its list.
  const int64_t last_frame = INT32_MAX;
  for (auto r = merged.rbegin(); r != merged.rend(); ++r) {
    if (r->first > last_frame) continue;
    ovke_remove_frame_interval(static_cast<int32_t>(r->first),
                               static_cast<int32_t>(std::min(r->last, last_frame)));
  }
}

std::vector<FrameRange> duplicates(const frame_queue_t *q, int window) {
  std::vector<FrameRange> found;
  std::vector<const frame_t *> before(static_cast<size_t>(window > 1 ? window - 1 : 0), nullptr);
  size_t at = 0;  // where the next frame goes in the ring `before`
  int64_t number = 0;
  for (const frame_entry_t *e = q->first; e != end_of(q); e = e->next, ++number) {
    const frame_t *f = e->frame;
    if (f == nullptr || before.empty()) continue;
    bool dup = false;
    for (const frame_t *b : before)
      if (b != nullptr && b->payload_size == f->payload_size &&
          memcmp(b->payload, f->payload, static_cast<size_t>(f->payload_size)) == 0) {
        dup = true;
        break;
      }
    if (dup) {
      if (!found.empty() && found.back().last == number - 1)
        found.back().last = number;
      else
        found.push_back({number, number});
    }
    before[at] = f;
    at = (at + 1) % before.size();
  }
  return found;
}

void shift_times(frame_queue_t *q, int64_t shift_ns, uint32_t ns_per_unit) {
  for (frame_entry_t *e = q->first; e != end_of(q); e = e->next) {
    frame_t *f = e->frame;
    if (f == nullptr) continue;
    // Seconds as the capture holds them, signed as the record does.
    int64_t t = int64_t{f->header->ts_sec} * kNsecPerSec +
                int64_t{static_cast<uint32_t>(f->header->ts_usec)} * ns_per_unit + shift_ns;
    int64_t sec = t / kNsecPerSec, ns = t % kNsecPerSec;
    if (ns < 0) {
      ns += kNsecPerSec;
      sec -= 1;
    }
    f->header->ts_sec = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(sec)));
    f->header->ts_usec = static_cast<int32_t>(ns / ns_per_unit);
  }
}

void list_long(const frame_queue_t *q, uint32_t ns_per_unit, uint32_t link_type, FILE *out) {
  int64_t number = 0;
  for (const frame_entry_t *e = q->first; e != end_of(q); e = e->next, ++number) {
    const frame_t *f = e->frame;
    if (f == nullptr) continue;
    int64_t frac = int64_t{static_cast<uint32_t>(f->header->ts_usec)} * ns_per_unit;
    fprintf(out, "%lld: time: %lld.%09lld, captured: %i, original: %u, link type: %u\n",
            static_cast<long long>(number),
            static_cast<long long>(f->header->ts_sec + frac / kNsecPerSec),
            static_cast<long long>(frac % kNsecPerSec), f->payload_size, f->header->orig_len,
            link_type);
  }
}

// Writes each file of names: global, then the bytes [runs[i].first,
// runs[i].second) of the file fd, copied in the kernel.  The files are
// independent, so they are shared among a few threads: one thread copies
// at the speed of one processor's memory bandwidth, and a split of a
// large capture is mostly that copy.  False after a failure (errno tells
// why); names from the first failed on are dropped.
bool copy_files(std::vector<std::string> *names, const std::vector<std::pair<off_t, off_t>> &runs,
                int fd, const pcap_hdr_t &global) {
  const size_t n = names->size();
  std::vector<int> errors(n, 0);
  std::atomic<size_t> next{0};
  auto work = [&]() {
    for (size_t i; (i = next++) < n;)
      if (!copy_split_file((*names)[i], fd, runs[i].first, runs[i].second, global))
        errors[i] = errno != 0 ? errno : EIO;
  };
  const size_t helpers = std::min<size_t>({n > 0 ? n - 1 : 0, kCopyThreads - 1,
                                           std::max(1u, std::thread::hardware_concurrency()) - 1});
  std::vector<std::thread> threads;
  for (size_t t = 0; t < helpers; ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error &) {
      break;  // no thread to be had: this one does it all
    }
  }
  work();
  for (std::thread &t : threads) t.join();
  for (size_t i = 0; i < n; ++i)
    if (errors[i] != 0) {
      names->resize(i + 1);
      errno = errors[i];
      return false;
    }
  return true;
}

bool write_split(const frame_queue_t *q, const SplitPlan &plan, uint32_t ns_per_unit,
                 const char *save_path, const pcap_hdr_t &global, std::vector<std::string> *names) {
  FileWriter out;
  uint64_t in_file = 0;   // frames in the file open now
  int64_t next_block = 0;  // interval split: the end of the current file's interval
  // From a source file: each file's records there, copied once the walk
  // has found them all.
  std::vector<std::pair<off_t, off_t>> runs;
  off_t offset = sizeof(pcap_hdr_t);
  auto start_file = [&](const frame_t *f) {
    names->push_back(split_name(save_path, names->size(), f));
    in_file = 0;
    if (plan.source_fd >= 0) {
      if (!runs.empty()) runs.back().second = offset;
      runs.emplace_back(offset, offset);
      return true;
    }
    return (names->size() == 1 || out.close()) && out.open(names->back()) &&
           out.write(&global, sizeof global);
  };
  for (const frame_entry_t *e = q->first; e != end_of(q); e = e->next) {
    const frame_t *f = e->frame;
    if (f == nullptr) continue;
    if (names->empty()) {
      if (!start_file(f)) return false;
      next_block = time_ns(f, ns_per_unit) + static_cast<int64_t>(plan.interval_ns);
    }
    if (plan.interval_ns != 0) {
      const int64_t t = time_ns(f, ns_per_unit);
      while (t > next_block) {  // one file for every interval passed
        next_block += static_cast<int64_t>(plan.interval_ns);
        if (!start_file(f)) return false;
      }
    }
    if (plan.count != 0 && in_file == plan.count && !start_file(f)) return false;
    ++in_file;
    const auto size = static_cast<size_t>(f->payload_size > 0 ? f->payload_size : 0);
    if (plan.source_fd >= 0) {
      offset += static_cast<off_t>(sizeof *f->header + size);
      continue;
    }
    if (!out.write(f->header, sizeof *f->header) || !out.write(f->payload, size)) return false;
  }
  if (plan.source_fd < 0) return out.close();
  if (!runs.empty()) runs.back().second = offset;
  return copy_files(names, runs, plan.source_fd, global);
}

bool put_global_header(const std::vector<std::string> &names, const pcap_hdr_t &global) {
  for (const std::string &name : names) {
    int fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = pwrite(fd, &global, sizeof global, 0) == static_cast<ssize_t>(sizeof global);
    ok = ::close(fd) == 0 && ok;
    if (!ok) return false;
  }
  return true;
}

}  // namespace framekit
