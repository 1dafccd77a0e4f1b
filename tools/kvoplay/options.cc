// kvoplay's command line.
#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"
#include "frames.h"
#include "tessel.h"

namespace kvoplay {
namespace {

using orvik_cli::fatal;
using orvik_cli::warning;

// settle puts this path in o->device when no -d was given; the usage text names the same path, so
// the two change together.
const char kDefaultDevice[] = "/dev/kvodataII0";

// Long options without a short form.
enum LongOnly {
  // Long-only codes start at 256 so getopt_long can never confuse them with a short option letter,
  // which is always a byte value; the rest follow one by one.
  kOptHelp = 256,
  kOptLoop,
  kOptStats,
  kOptTimeUnit,
  kOptPps,
  kOptMbps,
  kOptTopspeed,
  kOptLinkSpeed,
  kOptLimit,
  kOptDuration,
  kOptVersion
};


// Printed to standard output; take_option then returns 1, so -h and --help end the program with
// status 1.
void usage() {
  fputs(
      "Usage: kvoplay [-hNOv] [-d kvo_device] [-f file] [-i <number>s<number>ns] [-I interface] "
      "[-R rx_mask] [-t <number>s<number>ns] [-T tx_mask] [-B <number><gGmMkK>]\n"
      "-B, --bw <number><KMG>\t\t     Set speed of transfer in Kilo/Mega/Giga-bits (case "
      "insensitive)\n"
      "-d, --device kvo_device              Use device file, default /dev/kvodataII0\n"
      "-f, --file PCAP file                 Specify input file\n"
      "-F, --flag <number>                  Specify flag information in KVO header\n"
      "-g, --get-hw-ts                      Get current timestamp from ludra card\n"
      "-h, --help                           Show this text\n"
      "-m, --move <number>s<number>ns\t     Move packets in time\n"
      "-q, --quiet                          Run in quiet mode\n"
      "-i, --interval <number>s<number>ns   Set interval between packets\n"
      "-I, --interface number               Interface number - where to send data (default 0)\n"
      "-N, --dontsend                       Just read input file\n"
      "-r, --repeat <number>                Repeat frame (0-255)x\n"
      "-R, --rx value                       RX mask for activating of channels (in decimal "
      "num.)\n"
      "-T, --tx value                       TX mask for activating of channels (in decimal "
      "num.)\n"
      "-t, --timestamp <number>s<number>ns  Set first timestamp\n"
      "-v, --verbose                        Verbose output\n"
      "-x, --multiplier <number>            Divide the capture's gaps by number (2.0: twice as "
      "fast)\n"
      "    --loop <count>                   Send the whole capture count times\n"
      "    --stats                          Print frames, bytes, times and rate of the send\n"
      "    --time-unit us|ns                Read the capture's times in micro- or nanoseconds\n"
      "Times: seconds 0 to 4294967295, nanoseconds 0 to 999999999. Rates: a number above 0,\n"
      "then k, M or G (either case) or nothing, bits per second. Anything else is refused.\n"
      "A damaged or cut capture: its frames before the damage sent, warning, status 1\n"
      "SIGINT, SIGTERM: stop, print what was sent, status 130, 143\n"
      "-f, --file PCAP file (again)         Several -f: the files one after another, each\n"
      "                                     with its own gaps, as one schedule\n"
      "    --pps <number>                   Frames a second, evenly spaced (fractions allowed)\n"
      "    --mbps <number>                  Mbit/s of the frames' bytes, evenly spaced\n"
      "    --topspeed                       Frames back to back at the line rate (each at\n"
      "                                     least 60 bytes, plus 24 for preamble, FCS and gap)\n"
      "    --link-speed <number><KMG>       Line rate of --topspeed, bits per second\n"
      "                                     (default 10G)\n"
      "    --limit <frames>                 Send at most <frames> frames\n"
      "    --duration <seconds>             Send only the frames paced less than <seconds>\n"
      "                                     after the first\n"
      "    --version                        Print the version and exit\n"
      "-f -                                 Read the capture from standard input\n"
      "One pacing mode at a time: -i, -B, --pps, --mbps, --topspeed. --stats adds the\n"
      "    summary \"Actual:\" (frames, bytes, seconds) and \"Rated:\" (Bps, Mbps, pps)\n",
      stdout);
}

// A line rate: a decimal number, then k, M or G (either case) or nothing:
// bits per second, exactly, into pacing's link_num / link_den.
bool read_line_rate(const char *arg, ovks_pacing_t *pacing) {
  // Example: "10G" has its G stripped, scale becomes 1000000000 and "10" is parsed; "10" with no
  // letter keeps scale 1.
  std::string number = arg;
  uint64_t scale = 1;
  // The empty check keeps back() off an empty string.
  if (!number.empty()) {
    switch (number.back()) {
      case 'k': case 'K': scale = 1000; break;
      case 'm': case 'M': scale = 1000000; break;
      case 'g': case 'G': scale = 1000000000; break;
      default: break;
    }
    // A letter is stripped only when it was recognized; any other trailing character stays for
    // parse_decimal to judge.
    if (scale != 1) number.pop_back();
  }
  orvik_cli::Decimal d;
  // Zero is refused, and the product num * scale is checked against UINT64_MAX before it is
  // formed, so it cannot wrap.
  if (!orvik_cli::parse_decimal(number.c_str(), false, 9, &d) || d.num == 0 ||
      static_cast<uint64_t>(d.num) > UINT64_MAX / scale)
    return false;
  // The rate is link_num / link_den bits per second; the two are always written together, so an
  // earlier --link-speed is wholly replaced.
  pacing->link_num = static_cast<uint64_t>(d.num) * scale;
  pacing->link_den = d.den;
  return true;
}

// Marked noreturn because fatal ends the program with status 1, which lets callers such as
// read_time go on as if the value were good.
[[noreturn]] void bad_number(int opt, const char *arg) {
  fatal(1, "invalid number `%s' for option -%c", arg, opt);
}

// Same as bad_number, with the accepted time form spelled out in the message.
[[noreturn]] void bad_time(int opt, const char *arg) {
  fatal(1,
        "invalid time `%s' for option -%c (expected <number>s<number>ns: seconds 0 to "
        "4294967295, nanoseconds 0 to 999999999)",
        arg, opt);
}

// t is returned only when scan_time accepted arg; otherwise bad_time never returns.
ovks_time_t read_time(int opt, const char *arg) {
  ovks_time_t t{0, 0};
  if (!orvik_cli::scan_time(arg, &t.sec, &t.nsec)) bad_time(opt, arg);
  return t;
}

// The repeat count travels in the header as 32 bits; the tool takes 0 to
// 255, as its usage has always said, and refuses the rest rather than
// letting repeat + 1 wrap.
uint32_t read_repeat(const char *arg) {
  long long v = 0;
  // The range is checked on the 64-bit value before narrowing, so the cast below cannot lose bits.
  if (!orvik_cli::scan_long_long(arg, &v) || v < 0 || v > 255)
    fatal(1, "invalid number `%s' for option -r (expected 0 to 255)", arg);
  return static_cast<uint32_t>(v);
}

// A number in C notation ("%i": decimal, 0x hexadecimal, leading-zero
// octal); trailing text is ignored as sscanf does.
uint32_t read_int(int opt, const char *arg) {
  int v = 0;
  // scan_int fills a signed int, and the cast then reinterprets it: "-1" yields all 32 bits set,
  // which the masks -R and -T accept.
  if (!orvik_cli::scan_int(arg, &v)) bad_number(opt, arg);
  return static_cast<uint32_t>(v);
}

// Handles one parsed option; returns an exit code, or -1 to go on.
int take_option(int opt, const char *arg, Options *o) {
  // Each case fills fields of *o; bad arguments end the program through fatal, and -1 tells
  // read_flags to keep going.
  switch (opt) {
    case 'f':
      // Printed before "-" is mapped, so the user sees what they typed.
      printf("File name: `%s'\n", arg);
      // "-": the capture comes down a pipe or a redirection, as framekit reads it.
      if (strcmp(arg, "-") == 0) arg = "/dev/stdin";
      // filename ends up as the last -f, while files keeps every -f in order; settle checks
      // filename, the send uses files.
      o->filename = arg;
      o->files.push_back(arg);
      break;
    case 'd': o->device = arg; break;
    case 'I': {
      long v = 0;
      if (!orvik_cli::scan_decimal(arg, &v)) bad_number(opt, arg);
      // The narrowing keeps only the low 16 bits: 65536 becomes interface 0.
      o->interface = static_cast<uint16_t>(v);
      break;
    }
    case 't':
      // get_hw_ts_flag later clears timestamp_flag in settle, whatever order the two options came
      // in.
      o->timestamp_flag = true;
      o->first_ts = read_time(opt, arg);
      printf("First timestamp: %us %uns\n", o->first_ts.sec, o->first_ts.nsec);
      break;
    case 'i':
      // Every pacing option is recorded, even a repeat of the same one, so "-i 1s0ns -i 2s0ns" is
      // refused by settle as two modes.
      o->pacing_options.push_back("-i");
      o->interval_flag = true;
      o->interval = read_time(opt, arg);
      break;
    case 'm':
      o->move_flag = true;
      o->move_time = read_time(opt, arg);
      break;
    case 'B':
      o->pacing_options.push_back("-B");
      o->bandwidth_flag = true;
      printf("Speed: `%s'\n", arg);
      // Bits per second, above 0, with k, m or g as the only unit letters.
      if (!orvik_cli::parse_rate(arg, &o->max_speed))
        fatal(1,
              "invalid rate `%s' for option -B (expected a number above 0, then k, M or G or "
              "nothing: bits per second)",
              arg);
      // max_speed is printed as parse_rate stored it, after the unit letter has been applied.
      printf("Speed was set to: %f\n", o->max_speed);
      break;
    // Repeats are not cumulative: the last -r wins.
    case 'r': o->repeat = read_repeat(arg); break;
    case 'F': o->header_flag_val = static_cast<int32_t>(read_int(opt, arg)); break;
    case 'R': o->rx = read_int(opt, arg); break;
    case 'T': o->tx = read_int(opt, arg); break;
    case 'g': o->get_hw_ts_flag = 1; break;
    case 'N': o->dont_send_flag = 1; break;
    case 'q': o->quiet_flag = 1; break;
    case 'v':
      o->verbose_flag = 1;
      // verbose is shared with the library: -v sets 0 and -V sets 1, and the send shows its own
      // progress line only while verbose stays below 0; settle resets it to -1 under -q.
      verbose = 0;
      break;
    case 'V':
      o->verbose_flag = 1;
      verbose = 1;
      break;
    case 'x':
      // HUGE_VAL is passed as the upper bound; per the message, infinity itself is refused.
      if (!orvik_cli::parse_positive(arg, HUGE_VAL, &o->multiplier))
        fatal(1, "invalid multiplier `%s' for option -x (expected a finite number above 0)", arg);
      o->multiplier_flag = true;
      break;
    case kOptLoop: {
      uint64_t loops = 0;
      // 1 to UINT32_MAX passes, so the cast cannot lose bits; zero loops is refused.
      if (!orvik_cli::parse_unsigned(arg, false, UINT32_MAX, false, &loops) || loops == 0)
        fatal(1, "invalid count `%s' for option --loop (expected 1 or more)", arg);
      o->loops = static_cast<uint32_t>(loops);
      break;
    }
    case kOptStats: o->stats = true; break;
    case kOptPps:
    case kOptMbps: {
      // Both cases share one parser; only the mode and the name in messages differ.
      const char *name = opt == kOptPps ? "--pps" : "--mbps";
      o->pacing_options.push_back(name);
      orvik_cli::Decimal d;
      if (!orvik_cli::parse_decimal(arg, false, 9, &d) || d.num == 0)
        fatal(1, "invalid rate `%s' for option %s (expected a number above 0, at most 9 places)",
              arg, name);
      // Both options write the same rate fields, so the later one would win here, but the two
      // names are already in pacing_options for settle to refuse.
      o->pacing.mode = opt == kOptPps ? OVKS_PACE_PPS : OVKS_PACE_MBPS;
      o->pacing.rate_num = static_cast<uint64_t>(d.num);
      o->pacing.rate_den = d.den;
      break;
    }
    case kOptTopspeed:
      o->pacing_options.push_back("--topspeed");
      // No argument: the line rate comes from --link-speed, which may come before or after this
      // option.
      o->pacing.mode = OVKS_PACE_TOPSPEED;
      break;
    case kOptLinkSpeed:
      // Accepted here whatever the mode; settle checks it against --topspeed once every option is
      // read.
      if (!read_line_rate(arg, &o->pacing))
        fatal(1,
              "invalid rate `%s' for option --link-speed (expected a number above 0, then k, "
              "M or G or nothing: bits per second)",
              arg);
      o->link_speed_flag = true;
      break;
    case kOptLimit: {
      uint64_t n = 0;
      if (!orvik_cli::parse_unsigned(arg, false, UINT64_MAX, false, &n) || n == 0)
        fatal(1, "invalid count `%s' for option --limit (expected 1 or more frames)", arg);
      // Zero is refused, so 0 can mean no limit in pacing.
      o->pacing.limit = n;
      break;
    }
    case kOptDuration: {
      int64_t ns = 0;
      // parse_seconds gives nanoseconds; a negative value has no path to the cast because only
      // zero is refused after parsing succeeds, so the parser's own rules on sign apply.
      if (!orvik_cli::parse_seconds(arg, false, &ns) || ns == 0)
        fatal(1, "invalid time `%s' for option --duration (expected seconds above 0, at most 9 "
                 "places)",
              arg);
      o->pacing.duration_ns = static_cast<uint64_t>(ns);
      break;
    }
    // Returning 0 makes main exit with status 0 before settle runs.
    case kOptVersion: orvik_cli::print_version(); return 0;
    case kOptTimeUnit:
      // Only the exact strings "us" and "ns" match; any other case or spelling is refused.
      if (strcmp(arg, "us") == 0)
        o->time_unit = OVKE_TIME_MICROSECONDS;
      else if (strcmp(arg, "ns") == 0)
        o->time_unit = OVKE_TIME_NANOSECONDS;
      else
        fatal(1, "invalid unit `%s' for option --time-unit (expected us or ns)", arg);
      break;
    case 'h':
    // Help counts as a refusal: status 1, as for a bad option.
    case kOptHelp: usage(); return 1;
    // This also covers '?' for an unknown option or a missing argument.
    default: return 1;  // getopt_long has said what is wrong
  }
  return -1;
}

}  // namespace

int read_flags(int argc, char **argv, Options *o) {
  // Entries with a flag pointer make getopt_long store 1 into that field of *o and return 0, so
  // the table must be built per call, around o.
  const option long_options[] = {
      {"bw", required_argument, nullptr, 'B'},
      {"device", required_argument, nullptr, 'd'},
      {"file", required_argument, nullptr, 'f'},
      {"flag", required_argument, nullptr, 'F'},
      {"get-hw-ts", no_argument, &o->get_hw_ts_flag, 1},
      {"help", no_argument, nullptr, kOptHelp},
      {"move", required_argument, nullptr, 'm'},
      {"quiet", no_argument, &o->quiet_flag, 1},
      {"interval", required_argument, nullptr, 'i'},
      {"interface", required_argument, nullptr, 'I'},
      {"dontsend", no_argument, &o->dont_send_flag, 1},
      {"repeat", required_argument, nullptr, 'r'},
      {"rx", required_argument, nullptr, 'R'},
      {"tx", required_argument, nullptr, 'T'},
      {"timestamp", required_argument, nullptr, 't'},
      {"verbose", no_argument, nullptr, 'v'},
      {"multiplier", required_argument, nullptr, 'x'},
      {"loop", required_argument, nullptr, kOptLoop},
      {"stats", no_argument, nullptr, kOptStats},
      {"time-unit", required_argument, nullptr, kOptTimeUnit},
      {"pps", required_argument, nullptr, kOptPps},
      {"mbps", required_argument, nullptr, kOptMbps},
      {"topspeed", no_argument, nullptr, kOptTopspeed},
      {"link-speed", required_argument, nullptr, kOptLinkSpeed},
      {"limit", required_argument, nullptr, kOptLimit},
      {"duration", required_argument, nullptr, kOptDuration},
      {"version", no_argument, nullptr, kOptVersion},
      {nullptr, 0, nullptr, 0},
  };
  int index = 0, opt;
  // A colon after a letter means it takes an argument; -V has no long form.
  while ((opt = getopt_long(argc, argv, "B:hf:gt:i:m:qd:I:r:R:T:NvVF:x:", long_options, &index)) !=
         -1) {
    // Such entries were handled entirely by getopt_long, so take_option never sees them.
    if (opt == 0) continue;  // a long option that sets its switch itself
    if (int rc = take_option(opt, optarg, o); rc >= 0) return rc;
  }
  return -1;
}

// Runs after read_flags, once every option is known, because these checks depend on combinations
// and not on order.
int settle(Options *o) {
  // Quiet wins over -v or -V whatever their order.
  if (o->quiet_flag) {
    verbose = -1;
    o->verbose_flag = 0;
  }
  // This is the one refusal that returns its status instead of calling fatal, so main exits with
  // 1.
  if (o->filename == nullptr) {
    fputs("No input file specified\n", stderr);
    return 1;
  }
  if (o->device == nullptr) o->device = kDefaultDevice;
  if (o->get_hw_ts_flag) o->timestamp_flag = false;  // the card's clock wins
  // Only the first two offenders are named, in the order they were given.
  if (o->pacing_options.size() > 1)
    fatal(1, "options %s and %s cannot be combined: one pacing mode at a time (-i, -B, --pps, "
             "--mbps, --topspeed)",
          o->pacing_options[0].c_str(), o->pacing_options[1].c_str());
  // -x scales only the capture's own gaps, so any explicit pacing mode makes it meaningless.
  if (o->multiplier_flag && !o->pacing_options.empty())
    fatal(1, "option -x applies only to capture-gap pacing, not with %s",
          o->pacing_options[0].c_str());
  // Because more than one pacing mode was refused above, mode here is the only one requested.
  if (o->link_speed_flag && o->pacing.mode != OVKS_PACE_TOPSPEED)
    fatal(1, "option --link-speed applies only to --topspeed");
  // -1 lets main go on to the send.
  return -1;
}

}  // namespace kvoplay
