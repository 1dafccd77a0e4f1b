// framekit's edits over frame numbers and times, built on the frame
// store's list (frames.h): frame lists as editcap takes them, deletion of
// many frames in one pass, duplicate removal, time shifts, the long
// listing and split output.  Frames are numbered from 0 as -l lists them.
#ifndef ORVIK_FRAMEKIT_FRAME_EDITS_H
#define ORVIK_FRAMEKIT_FRAME_EDITS_H

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "frames.h"

namespace framekit {

// Frames first to last, both included; last kOpenEnd for "to the end".
struct FrameRange {
  int64_t first;
  int64_t last;
};
constexpr int64_t kOpenEnd = INT64_MAX;

// "1-10,15,20-": comma-separated numbers N, ranges N-M (N <= M) and open
// ranges N-, appended to *out.  Empty when it parses, else why not.
std::string parse_frame_list(const char *text, std::vector<FrameRange> *out);

// Sorted, overlapping and adjacent ranges joined.
std::vector<FrameRange> merge_ranges(std::vector<FrameRange> ranges);

// The frames not in the merged ranges, up to count frames.
std::vector<FrameRange> complement(const std::vector<FrameRange> &merged, int64_t count);

// Frames in the store's list, counted up to limit: a count of limit means
// limit frames or more.
int64_t count_frames(const frame_queue_t *q, int64_t limit = INT64_MAX);

// Whether the list holds the records of a classic capture file of
// file_size bytes exactly: every frame whole (incl_len its payload size),
// and the global header and records filling the file.
bool records_fill_file(const frame_queue_t *q, uint64_t file_size);

// The name of file number n of a split saved as save_path, starting with
// frame f: PREFIX_NNNNN_YYYYmmddHHMMSS.SUFFIX, as editcap names them.
std::string split_name(const char *save_path, uint64_t n, const frame_t *f);

// Writes the file name: global, then the bytes [begin, end) of the file
// fd, copied in the kernel where the file systems allow it.  A file of that
// name is replaced, or, unless replace, left alone (the write fails with
// EEXIST).  False after a failure (errno tells why).
bool copy_split_file(const std::string &name, int fd, off_t begin, off_t end,
                     const pcap_hdr_t &global, bool replace = true);

// Removes the frames of the merged ranges (numbers past the list's end
// are ignored) in one pass from the back, so that no number moves before
// it is used.
void remove_ranges(const std::vector<FrameRange> &merged);

// The numbers of the frames whose captured bytes (length and content)
// equal those of one of the `window` - 1 frames before them, as editcap -d
// finds them: a frame found so still counts among the ones before.
std::vector<FrameRange> duplicates(const frame_queue_t *q, int window);

// Adds shift_ns to every frame's capture time.  ns_per_unit: nanoseconds
// in one unit of the time fractions (1000 in a microsecond capture); the
// result is cut to the unit (rounded down) and its seconds kept in 32 bits.
void shift_times(frame_queue_t *q, int64_t shift_ns, uint32_t ns_per_unit);

// One line a frame: number, capture time to the nanosecond, captured and
// original length, link type.
void list_long(const frame_queue_t *q, uint32_t ns_per_unit, uint32_t link_type, FILE *out);

// Split output, as editcap -c and -i name and fill it: files
// PREFIX_NNNNN_YYYYmmddHHMMSS.SUFFIX of save_path (PREFIX and SUFFIX split
// at the last dot of its file name), numbered from 0, each named by the
// local time of its first frame.  count: frames a file (0: not by count);
// interval_ns: a new file whenever a frame lies past the start of the
// current one (the first frame's time, then that plus the interval, ...)
// by more than the interval, one file for every interval passed, empty
// ones too (0: not by time).  Every file gets the global header
// `global` (put_global_header may replace it afterwards).  The names
// written are appended to *names; false after a failed write (errno tells
// why).
// source_fd: when not -1, the frames are the records of that classic
// capture file exactly as it holds them, one after another from offset
// 24: their bytes are then copied from the file in the kernel rather than
// through memory.
struct SplitPlan {
  uint64_t count = 0;
  uint64_t interval_ns = 0;
  int source_fd = -1;
};
bool write_split(const frame_queue_t *q, const SplitPlan &plan, uint32_t ns_per_unit,
                 const char *save_path, const pcap_hdr_t &global, std::vector<std::string> *names);

// Writes global as the global header of every file named; false after a
// failed write (errno tells why).
bool put_global_header(const std::vector<std::string> &names, const pcap_hdr_t &global);

}  // namespace framekit

#endif
