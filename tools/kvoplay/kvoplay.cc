// kvoplay: replays one PCAP file onto the card's transmit path through the
// frame sender of liborvik and reports how many packets were sent.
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
#include "options.h"
#include "frames.h"
#include "link_type.h"
#include "progress.h"
#include "send.h"
#include "tessel.h"

namespace {

using kvoplay::Options;
using orvik_cli::fatal;
using orvik_cli::warning;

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

int send_capture(const Options &o) {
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
