// Simulated card: the device a state file describes, as the card-access
// stand-in holds it between attach and detach, and the state file's
// reading and writing.
#ifndef ORVIK_LUDRA_SIM_DEVICE_H
#define ORVIK_LUDRA_SIM_DEVICE_H

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "c_util.h"
#include "ludra.h"

namespace ludra_sim {

constexpr int kIdentCount = 6;

// Where the value of a word or register lives in the state file: the line
// and the byte span of its value token, so a write replaces only that span
// and keeps the rest of the line (comments included) as it was.
struct Cell {
  uint32_t value = 0;
  size_t line = 0;
  size_t value_pos = 0;
  size_t value_len = 0;
  bool in_file = false;  // false: appended by a write, not yet in the file
  uint32_t file_value = 0;  // the value the file holds, when in_file

  // Whether the file must say something else.
  bool changed() const { return !in_file || value != file_value; }
};

using WordKey = std::pair<uint32_t, uint32_t>;                    // base, offset
using MdioKey = std::tuple<uint32_t, uint32_t, uint32_t>;         // base, device, register

using orvik::FilePtr;

}  // namespace ludra_sim

struct vq_space {
  uint32_t base;
  uint32_t size;
};

struct vq_device {
  std::string path;
  int lock_fd = -1;
  orvik::FilePtr trace;

  std::string text;                    // the state file as read at attach
  std::vector<std::string_view> lines;  // into text, without their newlines
  uint32_t firmware = 0;
  std::string ident[ludra_sim::kIdentCount] = {"unknown", "unknown", "unknown",
                                    "unknown", "unknown", "unknown"};
  std::map<ludra_sim::WordKey, ludra_sim::Cell> words;
  std::map<ludra_sim::MdioKey, ludra_sim::Cell> mdio;
  std::vector<ludra_sim::WordKey> appended_words;  // in order of their first write
  std::vector<ludra_sim::MdioKey> appended_mdio;
  std::set<ludra_sim::WordKey> clocks;
  std::set<uint32_t> fail_map;
  std::vector<vq_space *> spaces;  // mapped now: a few at most
  bool dirty = false;  // written since the attach
  size_t changed_cells = 0;  // cells the file must say otherwise (appended ones too)

  // A write of value into c; fresh: the write made c.
  void write(ludra_sim::Cell &c, bool fresh, uint32_t value) {
    if (!fresh && c.changed()) --changed_cells;
    c.value = value;
    if (c.changed()) ++changed_cells;
    dirty = true;
  }

  // Whether the state now differs from the file's: writes that put back
  // the values the file holds leave it as it is.
  bool differs() const { return changed_cells != 0; }

  ~vq_device() {
    for (vq_space *s : spaces) delete s;
    if (lock_fd >= 0) close(lock_fd);  // releases the lock
  }

  void log(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (!trace) return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(trace.get(), fmt, ap);
    va_end(ap);
    fputc('\n', trace.get());
    fflush(trace.get());
  }

  bool owns(vq_space *space) const {
    return space != nullptr && std::find(spaces.begin(), spaces.end(), space) != spaces.end();
  }
};

namespace ludra_sim {

// Parses every line of dev.lines into dev; false after printing one
// message naming the file (name) and the line.
bool parse_state(vq_device &dev, const std::string &name);

// Writes the card back to its state file; false, after a message, when it
// could not be saved.
bool save_state(const vq_device &dev);

}  // namespace ludra_sim

#endif
