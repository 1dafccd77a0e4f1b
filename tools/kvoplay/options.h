// kvoplay's command line: the options it takes, parsed into one Options
// struct that the send then acts on, and the usage text.
#ifndef ORVIK_KVOPLAY_OPTIONS_H
#define ORVIK_KVOPLAY_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "send.h"

namespace kvoplay {

// Transmit channel mask: one bit per transmit interface, all four.
constexpr uint32_t kAllTxInterfaces = 15;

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

// Parses the command line into o; returns an exit code, or -1 to go on.
int read_flags(int argc, char **argv, Options *o);
// Settings that depend on more than one option; an exit code, or -1.
int settle(Options *o);

}  // namespace kvoplay

#endif
