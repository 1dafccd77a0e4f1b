// framekit: loads one PCAP capture into the frame store, applies the edits
// asked for on the command line in a fixed order, lists and saves it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifdef ORVIK_HAVE_PCAP
#include <pcap/pcap.h>
#endif

#include "c_util.h"
#include "cli.h"
#include "early_split.h"
#include "frame_edits.h"
#include "frames.h"
#include "link_type.h"
#include "mapped_input.h"
#include "options.h"

namespace {

using orvik_cli::fatal;
using orvik_cli::warning;
using framekit::FrameRange;
using framekit::Options;
using orvik::FilePtr;

// Duplicates: a frame is compared with the four before it (editcap -d).
constexpr int kDedupWindow = 5;

// A number as the frame store takes it: its low 32 bits, signed.
int32_t low32(long long v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

void show_frames(const frame_queue_t *q) {
  puts("-------------------------");
  int number = 0;
  for (const frame_entry_t *e = q->first; e != (const frame_entry_t *)q; e = e->next, ++number) {
    if (e->frame == nullptr) continue;
    printf("%i: size: %i, ts:%i\n", number, e->frame->payload_size, e->frame->header->ts_sec);
  }
}

#ifdef ORVIK_HAVE_PCAP
// A compiled filter expression for the capture's link type.
class Filter {
 public:
  Filter() = default;
  ~Filter() {
    if (compiled_) pcap_freecode(&prog_);
  }
  Filter(const Filter &) = delete;
  Filter &operator=(const Filter &) = delete;

  // The link type is read from the capture file by libpcap, which knows
  // every format the store loads, unless the frames are made Ethernet
  // first (ethernet).  False after printing why not.
  bool compile(const char *path, const char *expression, bool ethernet) {
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
      warning("--filter needs a capture file, not `%s'", path);
      return false;
    }
    std::unique_ptr<pcap_t, void (*)(pcap_t *)> probe(
        ethernet ? pcap_open_dead(DLT_EN10MB, 262144)
                 : pcap_open_offline_with_tstamp_precision(path, PCAP_TSTAMP_PRECISION_NANO, errbuf),
        pcap_close);
    if (!probe) {
      warning("%s", errbuf);
      return false;
    }
    if (pcap_compile(probe.get(), &prog_, expression, 1, PCAP_NETMASK_UNKNOWN) != 0) {
      warning("%s", pcap_geterr(probe.get()));
      return false;
    }
    compiled_ = true;
    return true;
  }

  bool matches(const frame_t *f) const {
    struct pcap_pkthdr h;
    h.ts.tv_sec = f->header->ts_sec;
    h.ts.tv_usec = 0;
    h.caplen = static_cast<bpf_u_int32>(f->payload_size);
    h.len = f->header->orig_len;
    return pcap_offline_filter(&prog_, &h, f->payload) != 0;
  }

 private:
  struct bpf_program prog_ = {};
  bool compiled_ = false;
};

// Removes the frames the filter does not match, each run of them as the
// walk reaches the next frame it keeps (the store finds the run from the
// one before).  A verdict mostly waits for the frame's first bytes to come
// from memory, so those of the frame kAhead places on are asked for in
// advance.
void apply_filter(const Filter &filter) {
  constexpr int kAhead = 16;
  const frame_queue_t *q = ovke_get_frames();
  const auto *end = reinterpret_cast<const frame_entry_t *>(q);
  const frame_entry_t *ahead = q->first;
  for (int i = 0; i < kAhead && ahead != end; ++i) ahead = ahead->next;
  int32_t at = 0;     // the number of e in the list as it is now
  int32_t run = -1;   // where the run of frames to drop before e starts; -1: none
  for (const frame_entry_t *e = q->first; e != end; e = e->next, ++at) {
    if (ahead != end) {
      if (ahead->frame != nullptr) __builtin_prefetch(ahead->frame->payload);
      ahead = ahead->next;
    }
    if (e->frame != nullptr && !filter.matches(e->frame)) {
      if (run < 0) run = at;
    } else if (run >= 0) {
      ovke_remove_frame_interval(run, at - 1);  // e, kept, is numbered run now
      at = run;
      run = -1;
    }
  }
  if (run >= 0) ovke_remove_frame_interval(run, at - 1);
}
#else
// Built without libpcap: --filter is refused before anything is loaded.
class Filter {
 public:
  bool compile(const char *, const char *, bool) {
    warning("--filter is not available: framekit was built without libpcap");
    return false;
  }
};
void apply_filter(const Filter &) {}
#endif

// One failed step: the warning, and the store's reason (ovke_error) when
// the result does not say it all (err not 0).
void warn_failed(const char *what, int err) {
  warning("Error during %s", what);
  if (err != 0 && *ovke_error() != '\0') warning("%s", ovke_error());
}

// Whether path names the file of input (the same device and inode, under
// whatever name or link).
bool same_file(const char *path, const struct stat &input) {
  struct stat st;
  return stat(path, &st) == 0 && st.st_dev == input.st_dev && st.st_ino == input.st_ino;
}

// A deletion of frame n that finds no such frame: said, not an error.
void warn_past_end(const char *option, long long n, int64_t count) {
  warning("frame %lld of %s is past the end: the capture holds %lld frame%s; nothing deleted", n,
          option, static_cast<long long>(count), count == 1 ? "" : "s");
}

// The frames delete_frames needs counted: every one for --keep, else up
// to one past the furthest first frame named, which tells whether any
// deletion starts past the end without a walk over the whole list.
int64_t count_needed(const Options &o) {
  if (o.keep) return INT64_MAX;
  int64_t furthest = low32(o.first);
  for (long long n : o.d_indices) furthest = std::max<int64_t>(furthest, n);
  for (const FrameRange &r : o.d_ranges) furthest = std::max(furthest, r.first);
  for (const FrameRange &r : o.delete_list) furthest = std::max(furthest, r.first);
  return furthest < INT64_MAX ? furthest + 1 : furthest;
}

// -d, -D, --delete and --keep; false when a number was refused.  One -d and
// one -D without lists use the shared pair one after the other, as they
// always have; otherwise every deletion names frames of the list as it is
// before any of them, and all go in one pass.
bool delete_frames(const Options &o) {
  bool ok = true;
  const frame_queue_t *q = ovke_get_frames();
  const int64_t needed = count_needed(o);
  int64_t count = framekit::count_frames(q, needed);
  if (!o.several_deletions()) {
    if (o.delete_flag) {
      if (ovke_remove_frame(low32(o.first)) != OVKE_OK) {
        warning("Error during remove_frame");
        ok = false;
      } else if (low32(o.first) >= count) {
        warn_past_end("-d", low32(o.first), count);
      }
      count = framekit::count_frames(q, needed);
    }
    if (o.delete_range_flag) {
      if (ovke_remove_frame_interval(low32(o.first), low32(o.second)) != OVKE_OK) {
        warning("Error during remove_frame_interval");
        ok = false;
      } else if (low32(o.first) >= count) {
        warn_past_end("-D", low32(o.first), count);
      }
    }
    return ok;
  }
  std::vector<FrameRange> gone;
  for (long long n : o.d_indices) {
    if (n < 0) {
      warning("Error during remove_frame");
      ok = false;
      continue;
    }
    if (n >= count) warn_past_end("-d", n, count);
    gone.push_back({n, n});
  }
  for (const FrameRange &r : o.d_ranges) {
    if (r.first < 0 || r.first > r.last) {
      warning("Error during remove_frame_interval");
      ok = false;
      continue;
    }
    if (r.first >= count) warn_past_end("-D", r.first, count);
    gone.push_back(r);
  }
  for (const FrameRange &r : o.delete_list) {
    if (r.first >= count) warn_past_end("--delete", r.first, count);
    gone.push_back(r);
  }
  if (o.keep) gone = framekit::complement(framekit::merge_ranges(o.keep_list), count);
  framekit::remove_ranges(framekit::merge_ranges(gone));
  return ok;
}

uint32_t ns_per_unit() { return ovke_time_unit() == OVKE_TIME_MICROSECONDS ? 1000 : 1; }

// A file name in the temporary directory for the store to save to (it
// replaces the file); empty when none can be made.
std::string temporary_file() {
  const char *dir = getenv("TMPDIR");
  std::string name = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/framekit.XXXXXX";
  int fd = mkstemp(name.data());
  if (fd < 0) return "";
  close(fd);
  return name;
}

// Saves the list into a temporary file and copies that to standard
// output; false after a failure, which has been said.
bool save_to_stdout() {
  std::string tmp = temporary_file();
  if (tmp.empty()) {
    warning("cannot make a temporary file: %s", strerror(errno));
    return false;
  }
  errno = 0;
  if (ovke_save_file(tmp.c_str()) != OVKE_OK) {
    warn_failed("save_file", OVKE_SAVE_FAILED);
    unlink(tmp.c_str());
    return false;
  }
  FilePtr saved(fopen(tmp.c_str(), "r"));
  unlink(tmp.c_str());
  if (!saved) {
    warning("cannot read the saved capture back: %s", strerror(errno));
    return false;
  }
  fflush(stdout);
  static char buf[1 << 16];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, saved.get())) > 0)
    if (fwrite(buf, 1, n, stdout) != n) break;
  return !ferror(saved.get());  // a failed write is said at exit
}

// The global header the store saves with: kept through ovke_free, it is
// all a save of the emptied store writes.  Empties the store.
bool store_global_header(pcap_hdr_t *global) {
  ovke_free();
  std::string tmp = temporary_file();
  if (tmp.empty() || ovke_save_file(tmp.c_str()) != OVKE_OK) {
    if (!tmp.empty()) unlink(tmp.c_str());
    return false;
  }
  FilePtr saved(fopen(tmp.c_str(), "r"));
  unlink(tmp.c_str());
  return saved && fread(global, sizeof *global, 1, saved.get()) == 1;
}

// The files of a split: the early copies when the list holds the file
// record for record (split_source), else as the list says.
bool split_files(const Options &o, const frame_queue_t *q, int split_source,
                 framekit::EarlySplit *early, std::vector<std::string> *names) {
  if (early != nullptr && split_source >= 0) {
    auto outcome = early->finish(q, names);
    if (outcome != framekit::EarlySplit::Outcome::not_used)
      return outcome == framekit::EarlySplit::Outcome::written;
  } else if (early != nullptr) {
    early->abandon();
  }
  framekit::SplitPlan plan = o.split;
  plan.source_fd = split_source;
  // Only an interval split reads the times (and so their unit).
  const uint32_t unit = o.split.interval_ns != 0 ? ns_per_unit() : 1;
  return framekit::write_split(q, plan, unit, o.save_file, pcap_hdr_t{}, names);
}

// Runs the requested edits in their fixed order, then filters, cuts, lists
// and saves.  Every step runs even after another failed; the result tells
// whether one did.  damaged_input: the input when its load stopped early,
// which is then never saved over; null otherwise.  split_source, early:
// see split_files.
int edit_and_save(const Options &o, const Filter &filter, const struct stat *damaged_input,
                  int split_source, framekit::EarlySplit *early,
                  std::vector<std::string> *split_names) {
  int status = 0;
  // reason: not 0 when the store's reason is worth telling, 0 when the
  // result says it all (a bad frame number).
  auto check = [&status](int rc, const char *what, int reason) {
    if (rc == OVKE_OK) return;
    warn_failed(what, reason);
    status = 1;
  };
  if (o.to_ethernet) {
    int rc = ovke_to_ethernet(o.ethernet_src, o.ethernet_dst);
    check(rc, "to_ethernet", rc == OVKE_CLONE_NO_MEMORY ? ENOMEM : 0);
  }
  if (o.copy_flag) {
    int rc = ovke_clone_frame(low32(o.first), low32(o.second));
    check(rc, "clone_frame", rc == OVKE_CLONE_NO_MEMORY ? ENOMEM : 0);
  }
  if ((o.delete_flag || o.delete_range_flag || o.several_deletions()) && !delete_frames(o))
    status = 1;
  frame_queue_t *q = ovke_get_frames();
  if (o.dedup) framekit::remove_ranges(framekit::duplicates(q, kDedupWindow));
  if (o.shift) framekit::shift_times(q, o.shift_ns, ns_per_unit());
  if (o.rand_flag) ovke_randomize_frames(static_cast<uint32_t>(time(nullptr)));
  if (o.filter != nullptr) apply_filter(filter);
  if (o.snaplen > 0) check(ovke_set_snaplen(o.snaplen), "set_snaplen", 0);
  if (o.list_flag) show_frames(ovke_get_frames());
  if (o.list_long) framekit::list_long(q, ns_per_unit(), ovke_link_type(), stdout);
  const bool split = o.split.count != 0 || o.split.interval_ns != 0;
  if (o.save_stdout) {
    if (!save_to_stdout()) status = 1;
  } else if (o.save_file != nullptr && damaged_input != nullptr &&
             same_file(o.save_file, *damaged_input)) {
    warning("not saving over `%s': it holds more than the frames loaded from it", o.save_file);
    status = 1;
  } else if (split) {
    // The global header goes in once the store has said it (run).
    errno = 0;
    if (!split_files(o, q, split_source, early, split_names)) {
      warning("cannot write `%s': %s", split_names->empty() ? o.save_file : split_names->back().c_str(),
              strerror(errno));
      status = 1;
      if (!split_names->empty()) split_names->pop_back();  // the files before it get their header
    }
  } else if (o.save_file != nullptr) {
    int rc = ovke_save_file(o.save_file);
    check(rc, "save_file", rc);
  }
  return status;
}

// Edits that need a link layer the capture lacks are refused before any
// edit runs: 1 after saying why, else 0.
int check_link_type(const Options &o) {
  uint32_t link = ovke_link_type();
  if (link == OVKE_LINK_ETHERNET) return 0;
  bool convertible = link == OVKE_LINK_LINUX_SLL || link == OVKE_LINK_LINUX_SLL2 ||
                     link == OVKE_LINK_RAW || link == OVKE_LINK_IPV4 || link == OVKE_LINK_IPV6;
  if (o.to_ethernet && !convertible) {
    warning("`%s' has link type %s, which --to-ethernet cannot convert (it converts Linux cooked "
            "v1 and v2 and raw IP: 113, 276, 101, 228, 229)",
            o.filename, orvik_cli::link_type_text(link));
    return 1;
  }
  if (o.rand_flag && !o.to_ethernet) {
    warning("`%s' has link type %s, not Ethernet (1): -r rewrites Ethernet addresses and would "
            "damage its frames; convert it with --to-ethernet first",
            o.filename, orvik_cli::link_type_text(link));
    return 1;
  }
  return 0;
}

// Whether the open file fd (st) is a regular file that begins as a classic
// capture in this machine's byte order.
bool classic_file(int fd, const struct stat &st) {
  uint32_t magic = 0;
  if (!S_ISREG(st.st_mode) || pread(fd, &magic, sizeof magic, 0) != static_cast<ssize_t>(sizeof magic))
    return false;
  constexpr uint32_t kMicroseconds = 0xa1b2c3d4, kNanoseconds = 0xa1b23c4d;
  return magic == kMicroseconds || magic == kNanoseconds;
}

// Whether the open file fd, st before the load, is a classic capture in
// this machine's byte order that the list holds record for record, and
// unchanged since: a split then copies its bytes as they lie.
bool unchanged_classic_file(int fd, const struct stat &before, const frame_queue_t *q) {
  struct stat now;
  if (fstat(fd, &now) != 0 || now.st_size != before.st_size ||
      now.st_mtim.tv_sec != before.st_mtim.tv_sec || now.st_mtim.tv_nsec != before.st_mtim.tv_nsec)
    return false;
  return classic_file(fd, before) && framekit::records_fill_file(q, static_cast<uint64_t>(now.st_size));
}

int run(const Options &o) {
  if (o.filename == nullptr) {
    fputs("No input file specified\n", stderr);
    return 1;
  }
  // The input stays open to the end; the whole capture is in memory after
  // the load, so the save may replace the input itself.
  const bool from_stdin = strcmp(o.filename, "-") == 0;
  FilePtr in(from_stdin ? fdopen(dup(STDIN_FILENO), "r") : fopen(o.filename, "r"));
  if (!in) {
    fprintf(stderr, "Cannot open file `%s'\n", o.filename);
    return 1;
  }
  Filter filter;
  if (o.filter != nullptr && !filter.compile(o.filename, o.filter, o.to_ethernet)) return 1;
  ovke_init();
  orvik_cli::map_capture_inputs();
  // An unedited split copies the records straight from the file, when it
  // is the one that was loaded: the same file before and after the load.
  const bool split = o.split.count != 0 || o.split.interval_ns != 0;
  const bool edits = o.copy_flag || o.delete_flag || o.delete_range_flag || o.rand_flag ||
                     o.filter != nullptr || o.snaplen > 0 || o.to_ethernet ||
                     o.several_deletions() || o.dedup || o.shift;
  struct stat st {};
  if (split) fstat(fileno(in.get()), &st);  // zero (no regular file) if it fails
  // A split by count of such a file starts copying while it loads.
  std::optional<framekit::EarlySplit> early;
  if (o.split.count != 0 && o.split.interval_ns == 0 && !edits && !o.save_stdout &&
      o.save_file != nullptr && classic_file(fileno(in.get()), st))
    early.emplace(fileno(in.get()), o.split.count, o.save_file);
  FILE *stream = in.get();
  if (int rc = ovke_load_file(&stream); rc != OVKE_OK) {
    if (early) early->abandon();
    in.reset();
    ovke_free();
    if (rc == OVKE_LOAD_UNKNOWN_FORMAT) warning("`%s' is neither a PCAP nor a pcapng capture", o.filename);
    if (rc == OVKE_LOAD_MIXED_LINK_TYPES)
      warning("`%s' holds interfaces of different link types, which one PCAP file cannot hold",
            o.filename);
    fatal(1, "Load file failed");
  }
  uint64_t damage_at = 0, loaded = 0;
  bool damaged = ovke_load_stopped_early(&damage_at, &loaded) != 0;
  if (damaged) orvik_cli::warn_damaged_capture(o.filename, loaded, damage_at);
  if (int rc = check_link_type(o); rc != 0) {
    in.reset();
    ovke_free();
    return rc;
  }
  struct stat input {};
  if (damaged) fstat(fileno(in.get()), &input);  // an open file: it answers
  std::vector<std::string> split_names;
  const int split_source =
      split && !edits && !damaged && unchanged_classic_file(fileno(in.get()), st, ovke_get_frames())
          ? fileno(in.get())
          : -1;
  int status = edit_and_save(o, filter, damaged ? &input : nullptr, split_source,
                             early ? &*early : nullptr, &split_names);
  early.reset();
  if (damaged) status = 1;
  in.reset();
  ovke_free();
  pcap_hdr_t global;
  if (!split_names.empty() &&
      (!store_global_header(&global) || !framekit::put_global_header(split_names, global))) {
    warning("cannot write the global header of `%s' and the files after it: %s",
            split_names.front().c_str(), strerror(errno));
    status = 1;
  }
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  orvik_cli::check_output_at_exit();
  Options options;
  int rc = framekit::read_flags(argc, argv, &options);
  if (rc >= 0) return rc;
  return run(options);
}
