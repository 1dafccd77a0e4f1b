// framekit's command line: the options it takes, parsed into one Options
// struct that run() then acts on, and the usage text.
#ifndef ORVIK_FRAMEKIT_OPTIONS_H
#define ORVIK_FRAMEKIT_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "frame_edits.h"

namespace framekit {

struct Options {
  const char *filename = nullptr;
  const char *save_file = nullptr;
  // Switches are ints: the long forms of -r, -l and -v set them straight
  // through getopt_long's option table.
  int copy_flag = 0;
  int delete_flag = 0;
  int delete_range_flag = 0;
  int rand_flag = 0;
  int list_flag = 0;
  int verbose_flag = 0;  // accepted; nothing prints more because of it
  // One pair for -c, -d and -D: the last of them on the command line sets
  // it, and every requested edit uses it as it stands after parsing.
  long long first = 0;
  long long second = 0;
  bool bad_number = false;
  const char *filter = nullptr;  // keep only the frames that match
  int32_t snaplen = 0;           // 0: frames keep their length
  // --to-ethernet: the addresses of frames whose link layer holds none.
  bool to_ethernet = false;
  uint8_t ethernet_src[6] = {0x02, 0, 0, 0, 0, 0x01};
  uint8_t ethernet_dst[6] = {0x02, 0, 0, 0, 0, 0x02};
  // Every -d and -D with its own numbers, and the frame lists of --delete
  // and --keep.  One -d and one -D without lists keep the shared pair.
  std::vector<long long> d_indices;
  std::vector<FrameRange> d_ranges;  // -D, as given (may be backwards)
  std::vector<FrameRange> delete_list, keep_list;
  bool lists = false;  // --delete LIST or --keep given
  bool keep = false;
  bool shift = false;
  int64_t shift_ns = 0;
  framekit::SplitPlan split;
  bool dedup = false;
  bool list_long = false;
  bool quiet = false;
  bool save_stdout = false;  // -s -
  // "File name:" and the like, printed once parsing is done: to standard
  // error when the capture goes to standard output, not at all with -q.
  std::vector<std::string> info;

  // Several deletions, each with its own numbers, done in one step.
  bool several_deletions() const {
    return lists || d_indices.size() > 1 || d_ranges.size() > 1;
  }
};

// Parses the command line into *o, printing the usage text, the version
// or why an option is refused as they come.  Returns an exit status, or -1
// to go on.
int read_flags(int argc, char **argv, Options *o);

}  // namespace framekit

#endif
