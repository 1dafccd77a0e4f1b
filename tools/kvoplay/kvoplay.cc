// kvoplay: replays one PCAP file onto the card's transmit path through the
// frame sender of liborvik and reports how many packets were sent.
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "cli.h"
#include "mapped_input.h"
#include "frames.h"
#include "link_type.h"
#include "progress.h"
#include "send.h"
#include "tessel.h"

namespace {

using orvik_cli::fatal;
using orvik_cli::warning;

const char kDefaultDevice[] = "/dev/kvodataII0";
// Transmit channel mask: one bit per transmit interface, all four.
constexpr uint32_t kAllTxInterfaces = 15;

// Long options without a short form.
enum LongOnly {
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

struct Options {
  const char *filename = nullptr;
  std::vector<const char *> files;  // every -f, in order
  const char *device = nullptr;
  uint16_t interface = 0;
  ovks_time_t first_ts{0, 0}, interval{0, 0}, move_time{0, 0};
  bool timestamp_flag = false, interval_flag = false, move_flag = false;
  float max_speed = 0;
  bool bandwidth_flag = false;
  uint32_t repeat = 0;
  int32_t header_flag_val = 0;
  uint32_t rx = 0;
  uint32_t tx = kAllTxInterfaces;
  double multiplier = 1.0;
  bool multiplier_flag = false;
  uint32_t loops = 1;
  bool stats = false;
  int time_unit = 0;  // 0: the capture's own
  ovks_pacing_t pacing{};
  // The pacing options given, for the refusal of two at once.
  std::vector<std::string> pacing_options;
  bool link_speed_flag = false;
  // int: the option table sets these through pointers.
  int get_hw_ts_flag = 0, dont_send_flag = 0, quiet_flag = 0, verbose_flag = 0;
};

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
      "One pacing mode at a time: -i, -B, --pps, --mbps, --topspeed. --stats adds the\n"
      "    summary \"Actual:\" (frames, bytes, seconds) and \"Rated:\" (Bps, Mbps, pps)\n",
      stdout);
}

// A line rate: a decimal number, then k, M or G (either case) or nothing:
// bits per second, exactly, into pacing's link_num / link_den.
bool read_line_rate(const char *arg, ovks_pacing_t *pacing) {
  std::string number = arg;
  uint64_t scale = 1;
  if (!number.empty()) {
    switch (number.back()) {
      case 'k': case 'K': scale = 1000; break;
      case 'm': case 'M': scale = 1000000; break;
      case 'g': case 'G': scale = 1000000000; break;
      default: break;
    }
    if (scale != 1) number.pop_back();
  }
  orvik_cli::Decimal d;
  if (!orvik_cli::parse_decimal(number.c_str(), false, 9, &d) || d.num == 0 ||
      static_cast<uint64_t>(d.num) > UINT64_MAX / scale)
    return false;
  pacing->link_num = static_cast<uint64_t>(d.num) * scale;
  pacing->link_den = d.den;
  return true;
}

[[noreturn]] void bad_number(int opt, const char *arg) {
  fatal(1, "invalid number `%s' for option -%c", arg, opt);
}

[[noreturn]] void bad_time(int opt, const char *arg) {
  fatal(1,
        "invalid time `%s' for option -%c (expected <number>s<number>ns: seconds 0 to "
        "4294967295, nanoseconds 0 to 999999999)",
        arg, opt);
}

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
  if (!orvik_cli::scan_long_long(arg, &v) || v < 0 || v > 255)
    fatal(1, "invalid number `%s' for option -r (expected 0 to 255)", arg);
  return static_cast<uint32_t>(v);
}

// A number in C notation ("%i": decimal, 0x hexadecimal, leading-zero
// octal); trailing text is ignored as sscanf does.
uint32_t read_int(int opt, const char *arg) {
  int v = 0;
  if (!orvik_cli::scan_int(arg, &v)) bad_number(opt, arg);
  return static_cast<uint32_t>(v);
}

// Handles one parsed option; returns an exit code, or -1 to go on.
int take_option(int opt, const char *arg, Options *o) {
  switch (opt) {
    case 'f':
      o->filename = arg;
      o->files.push_back(arg);
      printf("File name: `%s'\n", arg);
      break;
    case 'd': o->device = arg; break;
    case 'I': {
      long v = 0;
      if (!orvik_cli::scan_decimal(arg, &v)) bad_number(opt, arg);
      o->interface = static_cast<uint16_t>(v);
      break;
    }
    case 't':
      o->timestamp_flag = true;
      o->first_ts = read_time(opt, arg);
      printf("First timestamp: %us %uns\n", o->first_ts.sec, o->first_ts.nsec);
      break;
    case 'i':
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
      printf("Speed was set to: %f\n", o->max_speed);
      break;
    case 'r': o->repeat = read_repeat(arg); break;
    case 'F': o->header_flag_val = static_cast<int32_t>(read_int(opt, arg)); break;
    case 'R': o->rx = read_int(opt, arg); break;
    case 'T': o->tx = read_int(opt, arg); break;
    case 'g': o->get_hw_ts_flag = 1; break;
    case 'N': o->dont_send_flag = 1; break;
    case 'q': o->quiet_flag = 1; break;
    case 'v':
      o->verbose_flag = 1;
      verbose = 0;
      break;
    case 'V':
      o->verbose_flag = 1;
      verbose = 1;
      break;
    case 'x':
      if (!orvik_cli::parse_positive(arg, HUGE_VAL, &o->multiplier))
        fatal(1, "invalid multiplier `%s' for option -x (expected a finite number above 0)", arg);
      o->multiplier_flag = true;
      break;
    case kOptLoop: {
      uint64_t loops = 0;
      if (!orvik_cli::parse_unsigned(arg, false, UINT32_MAX, false, &loops) || loops == 0)
        fatal(1, "invalid count `%s' for option --loop (expected 1 or more)", arg);
      o->loops = static_cast<uint32_t>(loops);
      break;
    }
    case kOptStats: o->stats = true; break;
    case kOptPps:
    case kOptMbps: {
      const char *name = opt == kOptPps ? "--pps" : "--mbps";
      o->pacing_options.push_back(name);
      orvik_cli::Decimal d;
      if (!orvik_cli::parse_decimal(arg, false, 9, &d) || d.num == 0)
        fatal(1, "invalid rate `%s' for option %s (expected a number above 0, at most 9 places)",
              arg, name);
      o->pacing.mode = opt == kOptPps ? OVKS_PACE_PPS : OVKS_PACE_MBPS;
      o->pacing.rate_num = static_cast<uint64_t>(d.num);
      o->pacing.rate_den = d.den;
      break;
    }
    case kOptTopspeed:
      o->pacing_options.push_back("--topspeed");
      o->pacing.mode = OVKS_PACE_TOPSPEED;
      break;
    case kOptLinkSpeed:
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
      o->pacing.limit = n;
      break;
    }
    case kOptDuration: {
      int64_t ns = 0;
      if (!orvik_cli::parse_seconds(arg, false, &ns) || ns == 0)
        fatal(1, "invalid time `%s' for option --duration (expected seconds above 0, at most 9 "
                 "places)",
              arg);
      o->pacing.duration_ns = static_cast<uint64_t>(ns);
      break;
    }
    case kOptVersion: orvik_cli::print_version(); return 0;
    case kOptTimeUnit:
      if (strcmp(arg, "us") == 0)
        o->time_unit = OVKE_TIME_MICROSECONDS;
      else if (strcmp(arg, "ns") == 0)
        o->time_unit = OVKE_TIME_NANOSECONDS;
      else
        fatal(1, "invalid unit `%s' for option --time-unit (expected us or ns)", arg);
      break;
    case 'h':
    case kOptHelp: usage(); return 1;
    default: return 1;  // getopt_long has said what is wrong
  }
  return -1;
}

// Parses the command line into o; returns an exit code, or -1 to go on.
int read_flags(int argc, char **argv, Options *o) {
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
  while ((opt = getopt_long(argc, argv, "B:hf:gt:i:m:qd:I:r:R:T:NvVF:x:", long_options, &index)) !=
         -1) {
    if (opt == 0) continue;  // a long option that sets its switch itself
    if (int rc = take_option(opt, optarg, o); rc >= 0) return rc;
  }
  return -1;
}

// Settings that depend on more than one option.
int settle(Options *o) {
  if (o->quiet_flag) {
    verbose = -1;
    o->verbose_flag = 0;
  }
  if (o->filename == nullptr) {
    fputs("No input file specified\n", stderr);
    return 1;
  }
  if (o->device == nullptr) o->device = kDefaultDevice;
  if (o->get_hw_ts_flag) o->timestamp_flag = false;  // the card's clock wins
  if (o->pacing_options.size() > 1)
    fatal(1, "options %s and %s cannot be combined: one pacing mode at a time (-i, -B, --pps, "
             "--mbps, --topspeed)",
          o->pacing_options[0].c_str(), o->pacing_options[1].c_str());
  if (o->multiplier_flag && !o->pacing_options.empty())
    fatal(1, "option -x applies only to capture-gap pacing, not with %s",
          o->pacing_options[0].c_str());
  if (o->link_speed_flag && o->pacing.mode != OVKS_PACE_TOPSPEED)
    fatal(1, "option --link-speed applies only to --topspeed");
  return -1;
}

double steady_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// One line follows the load, then the send, whose rate counts from the
// end of the load.
struct Progress {
  explicit Progress(double now) : line(stderr, now), load_end(now) {}
  kvoplay::ProgressLine line;
  double load_end;
  bool sending = false;
};

void show_load_progress(uint64_t bytes, uint64_t size, uint64_t frames, void *arg) {
  auto *p = static_cast<Progress *>(arg);
  p->load_end = steady_seconds();
  p->line.update_load(bytes, size, frames, p->load_end);
}

void show_progress(uint64_t done, uint64_t total, void *arg) {
  auto *p = static_cast<Progress *>(arg);
  if (!p->sending) {
    p->line.restart(p->load_end);
    p->sending = true;
  }
  p->line.update(done, total, steady_seconds());
}

void print_time(const char *label, uint64_t ns) {
  printf("%s: %llus%09lluns\n", label, static_cast<unsigned long long>(ns / 1000000000u),
         static_cast<unsigned long long>(ns % 1000000000u));
}

// What the send handed over and the pace its schedule asks of the card.
void print_stats() {
  ovks_stats_t s;
  ovks_get_stats(&s);
  auto ns = [](const ovks_time_t &t) { return uint64_t{t.sec} * 1000000000u + t.nsec; };
  printf("Frames handed over: %llu\n", static_cast<unsigned long long>(s.frames));
  printf("Bytes handed over: %llu\n", static_cast<unsigned long long>(s.bytes));
  if (s.frames == 0) return;
  uint64_t first = ns(s.first), last = ns(s.last);
  uint64_t duration = last > first ? last - first : 0;
  print_time("First transmit time", first);
  print_time("Last transmit time", last);
  print_time("Duration", duration);
  if (duration == 0) {
    printf("Average rate: - (one transmit time)\n");
  } else {
    double seconds = duration / 1e9;
    printf("Average rate: %.0f bit/s, %.1f frames/s\n", s.bytes * 8.0 / seconds,
           s.frames / seconds);
  }
  // The summary tcpreplay users read, over the same span.
  printf("Actual: %llu packets (%llu bytes) sent in %llu.%09llu seconds\n",
         static_cast<unsigned long long>(s.frames), static_cast<unsigned long long>(s.bytes),
         static_cast<unsigned long long>(duration / 1000000000u),
         static_cast<unsigned long long>(duration % 1000000000u));
  if (duration == 0) {
    printf("Rated: - (one transmit time)\n");
    return;
  }
  double seconds = duration / 1e9;
  printf("Rated: %.1f Bps, %.6f Mbps, %.2f pps\n", s.bytes / seconds, s.bytes * 8.0 / seconds / 1e6,
         s.frames / seconds);
}

// What each loaded file left to say once the send is over.
struct LoadNote {
  std::string path;
  bool nanoseconds_found;
  bool damaged;
  uint64_t frames, offset;
  bool microseconds;  // the unit its times were read in
};

const char *unit_text(bool microseconds) { return microseconds ? "microseconds" : "nanoseconds"; }

// One unit when every file was read in it; otherwise each file's.
void print_time_unit(const std::vector<LoadNote> &notes) {
  bool mixed = false;
  for (const LoadNote &n : notes) mixed = mixed || n.microseconds != notes.front().microseconds;
  if (!mixed) {
    printf("Capture time unit: %s\n",
           unit_text(ovks_time_unit() == OVKE_TIME_MICROSECONDS));
    return;
  }
  printf("Capture time unit:");
  std::vector<std::string> told;
  for (const LoadNote &n : notes) {
    if (std::find(told.begin(), told.end(), n.path) != told.end()) continue;
    told.push_back(n.path);
    printf("%s %s (%s)", told.size() == 1 ? "" : ",", unit_text(n.microseconds), n.path.c_str());
  }
  printf("\n");
}

void note_load(const char *path, void *arg) {
  auto *notes = static_cast<std::vector<LoadNote> *>(arg);
  LoadNote n{path, ovks_time_unit() == OVKE_TIME_NANOSECONDS_FOUND, false, 0, 0,
             ovks_time_unit() == OVKE_TIME_MICROSECONDS};
  n.damaged = ovke_load_stopped_early(&n.offset, &n.frames) != 0;
  notes->push_back(n);
}

// The signal that interrupted the send (SIGINT, SIGTERM), or 0.
volatile sig_atomic_t interrupted_by = 0;

void on_interrupt(int sig) {
  interrupted_by = sig;
  ovks_stop();
}

// SIGINT and SIGTERM stop the send at the next frame; what was sent is
// still reported.  Without SA_RESTART: a wait for the device ends at once.
void catch_interruptions() {
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// Several files: one that cannot be opened fails the send before any
// frame goes, as the first one does, not after the files before it.
void check_files_open(const Options &o) {
  if (o.files.size() < 2) return;
  for (const char *path : o.files) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
      continue;
    }
    int err = errno;
    warning("Error - cannot send");
    warning("%s: %s", path, strerror(err));
    exit(2);
  }
}

int send_capture(const Options &o) {
  check_files_open(o);
  if (!o.dont_send_flag) ovks_init();
  ovks_set_output_iface(o.device, o.interface);
  ovks_set_masks(o.rx, o.tx);
  // A terminal gets a progress line unless the library already reports
  // every frame there; a pipe never does.
  std::unique_ptr<Progress> progress;
  if (!o.quiet_flag && verbose < 0 && isatty(STDERR_FILENO))
    progress = std::make_unique<Progress>(steady_seconds());
  ovke_set_load_progress(progress ? show_load_progress : nullptr, progress.get());
  ovks_replay_t replay{o.multiplier, o.loops, progress ? show_progress : nullptr, progress.get()};
  ovks_set_replay(&replay);
  ovks_set_time_unit(o.time_unit);
  std::vector<LoadNote> notes;
  ovks_pacing_t pacing = o.pacing;
  pacing.loaded = note_load;
  pacing.loaded_arg = &notes;
  ovks_set_pacing(&pacing);
  catch_interruptions();
  orvik_cli::map_capture_inputs();
  int rc = ovks_send_files(o.files.data(), o.files.size(), o.timestamp_flag ? &o.first_ts : nullptr,
                           o.interval_flag ? &o.interval : nullptr,
                           o.move_flag ? &o.move_time : nullptr, o.get_hw_ts_flag != 0, o.repeat,
                           static_cast<uint8_t>(o.header_flag_val), o.dont_send_flag != 0,
                           o.bandwidth_flag ? o.max_speed : 0.0f);
  ovke_set_load_progress(nullptr, nullptr);
  progress.reset();
  // A file loaded again in a later pass says nothing new.
  std::vector<std::string> told;
  auto first_time = [&told](const std::string &path) {
    if (std::find(told.begin(), told.end(), path) != told.end()) return false;
    told.push_back(path);
    return true;
  };
  for (const LoadNote &n : notes)
    if (n.nanoseconds_found && first_time(n.path))
      warning("`%s' holds nanosecond times under the microsecond magic: read as nanoseconds "
              "(--time-unit to choose)", n.path.c_str());
  const char *failed_file = notes.size() < o.files.size() ? o.files[notes.size()] : o.filename;
  // Each frame goes out repeat + 1 times, in every pass.
  const uint64_t per_frame = uint64_t{o.repeat} + 1;
  // A file refused after the files before it were sent: what went is
  // still reported.
  const bool refused =
      rc == OVKS_NOT_ETHERNET || rc == OVKS_NOT_A_CAPTURE || rc == OVKS_MIXED_LINK_TYPES;
  if (refused && ovks_packet_sent != 0)
    printf("Amount of sent packets: %llu\n",
           static_cast<unsigned long long>(per_frame * ovks_packet_sent));
  if (rc == OVKS_NOT_ETHERNET) {
    ovks_free();
    fatal(1,
          "`%s' has link type %s; only Ethernet (link type 1) goes to the card: convert it "
          "with framekit -f %s --to-ethernet -s <PCAP file>",
          failed_file, orvik_cli::link_type_text(ovke_link_type()), failed_file);
  }
  if (refused) {
    ovks_free();
    if (rc == OVKS_NOT_A_CAPTURE) fatal(1, "`%s' is neither a PCAP nor a pcapng capture", failed_file);
    fatal(1, "`%s' holds interfaces of different link types, which one PCAP file cannot hold",
          failed_file);
  }
  if (rc != OVKS_OK && rc != OVKS_STOPPED) {
    ovks_free();
    warning("Error - cannot send");
    if (*ovks_error() != '\0') warning("%s", ovks_error());
    exit(2);
  }
  printf("Amount of sent packets: %llu\n",
         static_cast<unsigned long long>(per_frame * ovks_packet_sent));
  if (o.stats) {
    print_stats();
    print_time_unit(notes);
  }
  int status = 0;
  if (ovks_packet_dropped != 0) {
    fflush(stdout);
    fprintf(stderr, "%llu packets could not be sent\n",
            static_cast<unsigned long long>(per_frame * ovks_packet_dropped));
    status = 2;
  }
  // A signal's usual status: 128 and its number.
  if (interrupted_by != 0) return 128 + interrupted_by;
  told.clear();
  for (const LoadNote &n : notes)
    if (n.damaged && first_time(n.path)) {
      orvik_cli::warn_damaged_capture(n.path.c_str(), n.frames, n.offset);
      if (status == 0) status = 1;
    }
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  orvik_cli::check_output_at_exit();
  Options options;
  if (int rc = read_flags(argc, argv, &options); rc >= 0) return rc;
  if (int rc = settle(&options); rc >= 0) return rc;
  return send_capture(options);
}
