// Simulated card for the card-access library (libludra.so.1).
//
// The card is a text state file named by LUDRA_SIM.  Attach locks it, parses
// it into memory and keeps the parsed lines so that detach can write the
// file back with only the changed values replaced; a detach after writes
// that changed no value leaves the file as it is.  Every operation can be
// traced to the file named by LUDRA_SIM_TRACE, which lets tests count the
// bus accesses a caller makes.
#include "ludra.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "c_util.h"
#include "ludra_sim_device.h"

using namespace ludra_sim;

namespace {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// Reads the whole file.  size: the regular file's size when it was
// opened, or 0.  A read of a regular file that gives less than it was
// asked for has met the file's end, so a file still of that size takes
// one read.
bool read_fd(int fd, size_t size, std::string *out) {
  size_t chunk = size > 0 ? size + 1 : 65536;
  for (;;) {
    size_t had = out->size();
    out->resize(had + chunk);
    ssize_t n = read(fd, out->data() + had, chunk);
    out->resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0 || (size > 0 && static_cast<size_t>(n) < chunk)) return true;
    chunk = 65536;
  }
}

// Opens and locks the state file.  Detach replaces the file by renaming a
// new one over it, so a waiter may wake up holding the lock of a file that
// is no longer there; it then starts again on the file now at that path.
int open_locked(const std::string &path, size_t *size) {
  for (;;) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    int rc;
    do rc = flock(fd, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    struct stat held, now;
    if (rc == 0 && fstat(fd, &held) == 0 && stat(path.c_str(), &now) == 0 &&
        held.st_dev == now.st_dev && held.st_ino == now.st_ino) {
      *size = S_ISREG(held.st_mode) && held.st_size > 0 ? static_cast<size_t>(held.st_size) : 0;
      return fd;
    }
    close(fd);
    if (rc != 0) return -1;
  }
}

// Whether the last detach lost the writes it had to save.
bool writes_lost = false;

// ---- Clock ----

bool clock_word(const vq_device &dev, uint32_t base, uint32_t offset, uint32_t *value) {
  if (dev.clocks.empty()) return false;
  bool ns = dev.clocks.count({base, offset}) != 0;
  bool sec = offset >= 4 && dev.clocks.count({base, offset - 4}) != 0;
  if (!ns && !sec) return false;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  *value = ns ? static_cast<uint32_t>(now.tv_nsec) : static_cast<uint32_t>(now.tv_sec);
  return true;
}

// What parsing gives, handed from one device to another.
void move_parsed(vq_device &from, vq_device &to) {
  to.firmware = from.firmware;
  std::move(std::begin(from.ident), std::end(from.ident), std::begin(to.ident));
  to.words = std::move(from.words);
  to.mdio = std::move(from.mdio);
  to.clocks = std::move(from.clocks);
  to.fail_map = std::move(from.fail_map);
}

// The state of the last device detached whose state was its file's, with
// that file's text: an attach that finds the very same text (a card polled
// again and again) takes the parse from here instead of parsing again, and
// its detach gives it back unless the state then differs from the file.
// Only the text decides, never the file's times or size, so a file
// rewritten in place is parsed again however quickly that happens.
std::unique_ptr<vq_device> last_parsed;

std::unique_ptr<vq_device> load_device(const char *env) {
  auto dev = std::make_unique<vq_device>();
  dev->path = env;
  size_t size = 0;
  dev->lock_fd = open_locked(dev->path, &size);
  if (dev->lock_fd < 0) return nullptr;
  if (!read_fd(dev->lock_fd, size, &dev->text)) return nullptr;
  dev->lines = split_lines(dev->text);
  std::unique_ptr<vq_device> parsed = std::move(last_parsed);
  if (parsed && parsed->path == dev->path && parsed->text == dev->text) {
    move_parsed(*parsed, *dev);
    return dev;
  }
  if (!parse_state(*dev, dev->path)) return nullptr;
  return dev;
}

// Keeps the state of d, which goes now, for the next attach of its file.
// A state that differs from the file (writes not saved) is not kept.
void keep_parsed(vq_device &d) {
  if (d.dirty && d.differs()) return;
  auto parsed = std::make_unique<vq_device>();
  parsed->path = d.path;
  parsed->text = std::move(d.text);
  move_parsed(d, *parsed);
  last_parsed = std::move(parsed);
}

}  // namespace

extern "C" {

int vq_attach_noex(vq_dev_t *dev, const char * /*path*/) {
  if (dev == nullptr) return 1;
  *dev = nullptr;
  const char *env = getenv("LUDRA_SIM");
  if (env == nullptr || *env == '\0') return 1;
  try {
    std::unique_ptr<vq_device> d = load_device(env);
    if (!d) return 1;
    const char *trace = getenv("LUDRA_SIM_TRACE");
    if (trace != nullptr && *trace != '\0') d->trace.reset(fopen(trace, "ae"));
    d->log("attach");
    *dev = d.release();
    return 0;
  } catch (...) {
    return 1;
  }
}

void vq_detach(vq_dev_t *dev) {
  if (dev == nullptr || *dev == nullptr) return;
  vq_device *d = *dev;
  d->log("detach");
  writes_lost = false;
  try {
    if (d->dirty && d->differs()) writes_lost = !save_state(*d);
  } catch (...) {
    fprintf(stderr, "ludra-sim: %s: cannot save: out of memory\n", d->path.c_str());
    writes_lost = true;
  }
  try {
    keep_parsed(*d);
  } catch (...) {
    // the next attach parses the file again
  }
  delete d;
  *dev = nullptr;
}

int vq_sim_writes_lost(void) { return writes_lost ? 1 : 0; }

uint32_t vq_firmware_get(vq_dev_t dev) { return dev ? dev->firmware : 0; }

int vq_identify_cv2(vq_dev_t dev, const char **board, const char **subtype,
                    const char **if0_card, const char **if0_chip, const char **if1_card,
                    const char **if1_chip) {
  const char **out[kIdentCount] = {board, subtype, if0_card, if0_chip, if1_card, if1_chip};
  for (int i = 0; i < kIdentCount; ++i)
    if (out[i] != nullptr) *out[i] = dev ? dev->ident[i].c_str() : "unknown";
  return dev ? 0 : 1;
}

int vq_space_map(vq_dev_t dev, vq_space_t *space, uint32_t /*flags*/, uint32_t size,
                 uint32_t base, uint32_t /*reserved*/) {
  if (space != nullptr) *space = nullptr;
  if (dev == nullptr || space == nullptr) return 1;
  dev->log("map 0x%x 0x%x", base, size);
  if (dev->fail_map.count(base) != 0) return 1;
  try {
    auto s = std::make_unique<vq_space>(vq_space{base, size});
    dev->spaces.push_back(s.get());
    *space = s.release();
    return 0;
  } catch (...) {
    return 1;
  }
}

void vq_space_unmap(vq_dev_t dev, vq_space_t *space) {
  if (space == nullptr) return;
  if (dev != nullptr && dev->owns(*space)) {
    dev->log("unmap");
    dev->spaces.erase(std::find(dev->spaces.begin(), dev->spaces.end(), *space));
    delete *space;
  }
  *space = nullptr;
}

uint32_t vq_space_read_4(vq_dev_t dev, vq_space_t space, uint32_t offset) {
  if (dev == nullptr || !dev->owns(space)) return 0;
  uint32_t value = 0;
  if (!clock_word(*dev, space->base, offset, &value)) {
    auto it = dev->words.find({space->base, offset});
    if (it != dev->words.end()) value = it->second.value;
  }
  dev->log("rd4 0x%x 0x%x 0x%x", space->base, offset, value);
  return value;
}

void vq_space_write_4(vq_dev_t dev, vq_space_t space, uint32_t offset, uint32_t value) {
  if (dev == nullptr || !dev->owns(space)) return;
  dev->log("wr4 0x%x 0x%x 0x%x", space->base, offset, value);
  uint32_t ignored;
  if (clock_word(*dev, space->base, offset, &ignored)) return;  // a running clock
  WordKey key{space->base, offset};
  try {
    auto [it, fresh] = dev->words.try_emplace(key);
    if (fresh) dev->appended_words.push_back(key);
    dev->write(it->second, fresh, value);
  } catch (...) {
  }
}

uint16_t vq_mdio_read(vq_dev_t dev, vq_space_t space, uint32_t /*port*/, uint32_t mdiodev,
                      uint32_t reg) {
  if (dev == nullptr || !dev->owns(space)) return 0;
  uint16_t value = 0;
  auto it = dev->mdio.find({space->base, mdiodev, reg});
  if (it != dev->mdio.end()) value = static_cast<uint16_t>(it->second.value);
  dev->log("mdrd 0x%x 0x%x 0x%x 0x%x", space->base, mdiodev, reg, value);
  return value;
}

void vq_mdio_write(vq_dev_t dev, vq_space_t space, uint32_t /*port*/, uint32_t mdiodev,
                   uint32_t reg, uint16_t value) {
  if (dev == nullptr || !dev->owns(space)) return;
  dev->log("mdwr 0x%x 0x%x 0x%x 0x%x", space->base, mdiodev, reg, value);
  MdioKey key{space->base, mdiodev, reg};
  try {
    auto [it, fresh] = dev->mdio.try_emplace(key);
    if (fresh) dev->appended_mdio.push_back(key);
    dev->write(it->second, fresh, value);
  } catch (...) {
  }
}

}  // extern "C"
