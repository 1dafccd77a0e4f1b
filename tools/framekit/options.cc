// framekit's option parsing: the option table, the numbers and addresses
// the options take, and the combinations refused before anything runs.
#include "options.h"

#include <ctype.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "cli.h"

namespace framekit {
namespace {

using orvik_cli::parse_unsigned;
using orvik_cli::scan_long_long;
using orvik_cli::scan_pair;
using orvik_cli::warning;

// Long options without a short form.
enum LongOnly {
  // Starting at 256 keeps these codes apart from every short option character getopt_long can
  // return, so one switch in read_flags handles both kinds; the rest count up from it.
  kOptToEthernet = 256,
  kOptKeep,
  kOptTimeShift,
  kOptSplitCount,
  kOptSplitSeconds,
  kOptDedup,
  kOptListLong,
  kOptVersion,
  kOptDelete
};

// Only -h reaches it, after the informational lines; its Order line is the sequence edit_and_save
// in framekit.cc runs the edits in, whatever order they are given on the command line.
void usage() {
  fputs("Usage: framekit [-hvlr] {-f file}\n"
        "-c, --clone <from>:<to>              Copy the frame <from> to <to> position\n"
        "-d, --delete <index>                 Delete frame <index>\n"
        "-D, --delete-range <from>:<to>       Delete frames from rande <from>:<to>\n"
        "-f, --file <PCAP file>               Specify input file\n"
        "-h, --help                           Show this text\n"
        "-l, --list                           Print the list of frames\n"
        "-r, --rand                           Randomize MAC addresses of frames\n"
        "-v, --verbose                        Verbose output\n"
        "-s, --save <PCAP file>               Save to output\n"
        "-F, --filter <expression>            Keep only the frames that match a libpcap filter\n"
        "-S, --snaplen <bytes>                Cut every frame to at most <bytes>\n"
        "    --to-ethernet [SRC,DST]          Make Linux cooked and raw IP frames Ethernet\n"
        "                                     (default 02:00:00:00:00:01,02:00:00:00:00:02)\n"
        "A damaged or cut input: warning, its frames before the damage used, status 1,\n"
        "    and never saved over (same device and inode)\n"
        "    --delete <list>                  Delete the frames of <list>, as 1-10,15,20- (several\n"
        "                                     -d, -D and --delete: all their frames at once)\n"
        "    --keep <list>                    Keep only the frames of <list>\n"
        "                                     Frames are numbered from 0 as -l lists them: frame N\n"
        "                                     is editcap's N+1 (editcap 1-10 is --delete 0-9)\n"
        "    --time-shift [-]<seconds>        Add seconds (to the nanosecond) to every time\n"
        "    --dedup                          Drop frames equal to one of the 4 before them\n"
        "    --split-count <n>                Save <n> frames a file, as editcap -c\n"
        "    --split-seconds <seconds>        Save a file per <seconds> of capture time, as\n"
        "                                     editcap -i; files PREFIX_NNNNN_YYYYmmddHHMMSS.SUFFIX\n"
        "                                     of -s PREFIX.SUFFIX, from 00000, local time of\n"
        "                                     their first frame\n"
        "    --list-long                      List number, time, captured and original length\n"
        "                                     and link type of every frame\n"
        "-q, --quiet                          No \"File name:\" and \"Save File name:\" lines\n"
        "-f -, -s -                           Read standard input, write standard output (then\n"
        "                                     the capture is all it gets; -l is refused)\n"
        "    --version                        Print the version and exit\n"
        "Order: --to-ethernet, -c, -d, -D, --delete, --keep, --dedup, --time-shift, -r,\n"
        "    -F, -S, -l, --list-long, -s or the split\n",
        stdout);
}

// The store numbers frames in 32 signed bits: a number beyond them is
// refused, where its low bits would name another frame.
bool check_frame_numbers(const char *option, const char *arg,
                         std::initializer_list<long long> numbers) {
  // Each number must fit 32 signed bits before low32 narrows it: 4294967297 (2^32 + 1), for
  // example, has low bits 1 and would otherwise delete frame 1.
  for (long long v : numbers)
    if (v < INT32_MIN || v > INT32_MAX) {
      warning("invalid frame number in `%s' for option %s (expected %d to %d)", arg, option,
              INT32_MIN, INT32_MAX);
      return false;
    }
  return true;
}

// For -c and -D: the pair lands in o->first and o->second, which framekit.cc reads for a single -c
// or -D; a later -c, -d or -D overwrites them, so -D also keeps its own copy in d_ranges.
void parse_pair(int opt, const char *arg, Options *o) {
  if (!scan_pair(arg, &o->first, &o->second)) {
    warning("Cannot parse <from> and <to>");
    o->bad_number = true;
  } else if (!check_frame_numbers(opt == 'D' ? "-D" : "-c", arg, {o->first, o->second})) {
    o->bad_number = true;
  }
  // Recorded even after a refusal: bad_number makes read_flags return 1 before any edit reads
  // d_ranges.
  if (opt == 'D') o->d_ranges.push_back({o->first, o->second});
}

// option: as messages name it ("-d", "--delete").
void parse_index(const char *option, const char *arg, Options *o) {
  if (!scan_long_long(arg, &o->first)) {
    warning("Cannot parse <index>");
    o->bad_number = true;
  } else if (!check_frame_numbers(option, arg, {o->first})) {
    o->bad_number = true;
  }
  // Appended whatever happened above, for the same reason; d_indices keeps every index given,
  // since o->first holds only the last.
  o->d_indices.push_back(o->first);
}

// A frame list of --delete or --keep.
void parse_list(const char *option, const char *arg, std::vector<FrameRange> *to, Options *o) {
  // parse_frame_list appends, so several --delete or several --keep options add up in one vector;
  // an empty reason means the text parsed.
  std::string why = framekit::parse_frame_list(arg, to);
  if (!why.empty()) {
    warning("Cannot parse the frame list `%s' of %s: %s (expected numbers N, ranges N-M and "
            "N- joined by commas)",
            arg, option, why.c_str());
    o->bad_number = true;
  }
  o->lists = true;
}

// --delete: a frame list, or one index as -d takes it (what the option
// has always read, "-1" and "0x10" among it).
void parse_delete(const char *arg, Options *o) {
  // A comma, or a dash anywhere but first, makes it a list: "1-10,15" and "20-" are lists, while
  // "-1" and "0x10" go to parse_index as -d would read them, and "-1,3" is a list for its comma.
  bool list = strchr(arg, ',') != nullptr || (arg[0] != '-' && strchr(arg, '-') != nullptr);
  if (!list) {
    // Set as -d sets it, so a lone --delete N takes the same path in delete_frames as a lone -d N.
    o->delete_flag = 1;
    parse_index("--delete", arg, o);
    return;
  }
  parse_list("--delete", arg, &o->delete_list, o);
}

// A snapshot length: a whole number from 1 to 2^31 - 1, nothing after it.
void parse_snaplen(const char *arg, Options *o) {
  uint64_t v = 0;
  // v < 1 refuses 0, which the range check alone lets through; the limit INT32_MAX keeps the cast
  // below exact.
  if (!parse_unsigned(arg, false, INT32_MAX, false, &v) || v < 1) {
    warning("Cannot parse <bytes> `%s' (1 to %d)", arg, INT32_MAX);
    o->bad_number = true;
    return;
  }
  o->snaplen = static_cast<int32_t>(v);
}

// An Ethernet address: six pairs of hexadecimal digits joined by colons.
bool parse_mac(const char *text, size_t n, uint8_t out[6]) {
  // 17 characters is six two-digit pairs and five colons; with the length checked first every
  // character read lies inside the text, and the last pair is not tested for a colon since the
  // comma or the end follows it.
  if (n != 17) return false;
  for (int i = 0; i < 6; ++i) {
    const char *p = text + 3 * i;
    if (!isxdigit(static_cast<unsigned char>(p[0])) || !isxdigit(static_cast<unsigned char>(p[1])) ||
        (i < 5 && p[2] != ':'))
      return false;
    char pair[3] = {p[0], p[1], '\0'};
    // Two hexadecimal digits give 0 to 255, so the narrowing keeps the whole value.
    out[i] = static_cast<uint8_t>(strtoul(pair, nullptr, 16));
  }
  return true;
}

// "SRC,DST" of --to-ethernet into o; false when it is no such pair.  A
// group (multicast) address is no source.
bool parse_addresses(const char *arg, Options *o) {
  const char *comma = strchr(arg, ',');
  uint8_t src[6], dst[6];
  if (comma == nullptr || !parse_mac(arg, static_cast<size_t>(comma - arg), src) ||
      !parse_mac(comma + 1, strlen(comma + 1), dst) || (src[0] & 0x01) != 0)
    return false;
  // Copied only after both halves parse, so a refused pair leaves the addresses in o as they were.
  memcpy(o->ethernet_src, src, sizeof src);
  memcpy(o->ethernet_dst, dst, sizeof dst);
  return true;
}

// Where the informational lines go: standard error when standard output
// carries the capture.
FILE *info_stream(const Options &o) { return o.save_stdout ? stderr : stdout; }

void print_info(const Options &o) {
  if (o.quiet) return;
  // The lines are gathered during the loop and printed once, so -q anywhere on the command line
  // silences them and -s - anywhere sends them to standard error.
  for (const std::string &line : o.info) fputs(line.c_str(), info_stream(o));
}

void print_non_options(int argc, char **argv, FILE *out) {
  // getopt_long leaves optind at the first argument it did not take as an option or an option's
  // argument.
  if (optind >= argc) return;
  fputs("non-option ARGV-elements: ", out);
  for (int i = optind; i < argc; ++i) fprintf(out, "%s ", argv[i]);
  fputc('\n', out);
}

// Options that cannot go together: 1 after saying why, else -1.
int check_combinations(const Options &o) {
  // The checks run in this order and only the first conflict found is reported.
  const bool split = o.split.count != 0 || o.split.interval_ns != 0;
  const char *why = nullptr;
  if (o.save_stdout && (o.list_flag || o.list_long))
    why = "-l and --list-long print to standard output, which -s - gives to the capture";
  else if (o.keep && (!o.delete_list.empty() || o.delete_flag || o.delete_range_flag))
    why = "--keep cannot be combined with -d, -D or --delete";
  else if (o.split.count != 0 && o.split.interval_ns != 0)
    why = "--split-count and --split-seconds cannot be combined";
  else if (split && (o.save_file == nullptr || o.save_stdout))
    why = "--split-count and --split-seconds need -s PREFIX.SUFFIX, a file name";
  // -1 tells main to go on to run.
  if (why == nullptr) return -1;
  warning("%s", why);
  return 1;
}

}  // namespace

// Returns an exit status, or -1 to go on.  A number that cannot be parsed
// stops the program once every option has been looked at: running an edit
// on a number nobody gave could delete the wrong frames.
int read_flags(int argc, char **argv, Options *o) {
  // copy and clone both map to 'c'; rand, list and verbose store 1 straight into their int fields,
  // for which getopt_long returns 0.
  const struct option long_options[] = {
      {"file", required_argument, nullptr, 'f'},
      {"save", required_argument, nullptr, 's'},
      {"copy", required_argument, nullptr, 'c'},
      {"clone", required_argument, nullptr, 'c'},
      {"filter", required_argument, nullptr, 'F'},
      {"snaplen", required_argument, nullptr, 'S'},
      {"delete", required_argument, nullptr, kOptDelete},
      {"keep", required_argument, nullptr, kOptKeep},
      {"time-shift", required_argument, nullptr, kOptTimeShift},
      {"split-count", required_argument, nullptr, kOptSplitCount},
      {"split-seconds", required_argument, nullptr, kOptSplitSeconds},
      {"dedup", no_argument, nullptr, kOptDedup},
      {"list-long", no_argument, nullptr, kOptListLong},
      {"quiet", no_argument, nullptr, 'q'},
      {"version", no_argument, nullptr, kOptVersion},
      {"delete-range", required_argument, nullptr, 'D'},
      {"rand", no_argument, &o->rand_flag, 1},
      {"list", no_argument, &o->list_flag, 1},
      {"verbose", no_argument, &o->verbose_flag, 1},
      {"help", no_argument, nullptr, 'h'},
      {"to-ethernet", optional_argument, nullptr, kOptToEthernet},
      {nullptr, 0, nullptr, 0},
  };
  int opt;
  // A colon marks a short option that takes an argument; h, v, l, r and q take none.
  while ((opt = getopt_long(argc, argv, "hf:s:vlrc:d:D:F:S:q", long_options, nullptr)) != -1) {
    switch (opt) {
      case 0:  // a long option that set its switch itself
        break;
      case 'f':
        o->filename = optarg;
        o->info.push_back(std::string("File name: `") + optarg + "'\n");
        break;
      case 's':
        o->save_file = optarg;
        // save_file keeps "-" as well; save_stdout is what check_combinations and info_stream
        // test.
        o->save_stdout = strcmp(optarg, "-") == 0;
        o->info.push_back(std::string("Save File name: `") + optarg + "'\n");
        break;
      case 'q':
        o->quiet = true;
        break;
      case kOptDelete:
        parse_delete(optarg, o);
        break;
      case kOptKeep:
        parse_list("--keep", optarg, &o->keep_list, o);
        o->keep = true;
        break;
      case kOptTimeShift:
        // shift is still set after a failed parse; bad_number stops the run before shift_ns is
        // used.
        if (!orvik_cli::parse_seconds(optarg, true, &o->shift_ns)) {
          warning("Cannot parse <seconds> `%s' of --time-shift (a decimal number of seconds, "
                  "at most 9 places, optional sign)",
                  optarg);
          o->bad_number = true;
        }
        o->shift = true;
        break;
      case kOptSplitCount: {
        uint64_t n = 0;
        // 0 is refused because a SplitPlan count of 0 means no split by count.
        if (!parse_unsigned(optarg, false, UINT64_MAX, false, &n) || n == 0) {
          warning("Cannot parse <n> `%s' of --split-count (1 or more)", optarg);
          o->bad_number = true;
        }
        o->split.count = n;
        break;
      }
      case kOptSplitSeconds: {
        int64_t ns = 0;
        // 0 or less is refused because an interval of 0 means no split by time, and the cast below
        // needs a positive value.
        if (!orvik_cli::parse_seconds(optarg, false, &ns) || ns <= 0) {
          warning("Cannot parse <seconds> `%s' of --split-seconds (above 0, at most 9 places)",
                  optarg);
          o->bad_number = true;
        }
        o->split.interval_ns = static_cast<uint64_t>(ns);
        break;
      }
      case kOptDedup:
        o->dedup = true;
        break;
      case kOptListLong:
        o->list_long = true;
        break;
      case kOptVersion:
        // Prints and ends at once with status 0, so options after it are not looked at.
        orvik_cli::print_version();
        return 0;
      case 'c':
        o->copy_flag = 1;
        parse_pair(opt, optarg, o);
        break;
      case 'd':
        o->delete_flag = 1;
        parse_index("-d", optarg, o);
        break;
      case 'D':
        o->delete_range_flag = 1;
        parse_pair(opt, optarg, o);
        break;
      case 'r':
        o->rand_flag = 1;
        break;
      case 'F':
        o->filter = optarg;
        break;
      case 'S':
        parse_snaplen(optarg, o);
        break;
      case 'l':
        o->list_flag = 1;
        break;
      case 'v':
        o->verbose_flag = 1;
        break;
      case kOptToEthernet:
        o->to_ethernet = true;
        // The addresses may follow as an argument of their own.
        if (optarg == nullptr && optind < argc && parse_addresses(argv[optind], o)) {
          ++optind;
        } else if (optarg != nullptr && !parse_addresses(optarg, o)) {
          warning("Cannot parse SRC,DST `%s' (two addresses like 02:00:00:00:00:01, the source "
                  "not a group address)",
                  optarg);
          o->bad_number = true;
        }
        break;
      case 'h':
        print_info(*o);
        usage();
        return 0;
      // Status 1 ends the program before anything loads; the informational lines gathered so far
      // are still printed.
      default:  // getopt_long has described the problem
        print_info(*o);
        return 1;
    }
  }
  print_info(*o);
  print_non_options(argc, argv, info_stream(*o));
  // Checked after the whole loop, so every bad number has been warned about, and before the
  // combinations, so a refusal of both kinds reports the numbers.
  if (o->bad_number) return 1;
  return check_combinations(*o);
}

}  // namespace framekit
