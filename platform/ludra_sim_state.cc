// Simulated card: the state file's statements read into a device, and
// the device written back with only the changed values replaced.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "ludra_sim_device.h"

namespace ludra_sim {
namespace {

// A view into a line of the state file.
struct Token {
  std::string_view text;
  size_t pos;
};

std::string printable(std::string_view text) {
  constexpr size_t kMax = 64;
  std::string out;
  for (char c : text.substr(0, kMax)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
  if (text.size() > kMax) out += "...";
  return out;
}


// ---- State file parsing ----

class Parser {
 public:
  Parser(vq_device &dev, const std::string &name) : dev_(dev), name_(name) {}

  // Parses every line of dev_.lines; false after printing one message.
  bool parse() {
    for (size_t i = 0; i < dev_.lines.size(); ++i) {
      line_no_ = i + 1;
      if (!parse_line(i)) {
        fprintf(stderr, "ludra-sim: %s:%zu: %s\n", name_.c_str(), line_no_, error_.c_str());
        return false;
      }
    }
    return true;
  }

 private:
  // The blanks of isspace in the C locale.
  static bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

  // Splits the line into tokens (views into it) in tokens_, whose storage
  // serves every line.
  void tokenize(std::string_view line) {
    tokens_.clear();
    size_t end = line.find('#');
    if (end == std::string_view::npos) end = line.size();
    size_t i = 0;
    while (i < end) {
      while (i < end && blank(line[i])) ++i;
      if (i >= end) break;
      size_t start = i;
      while (i < end && !blank(line[i])) ++i;
      tokens_.push_back({line.substr(start, i - start), start});
    }
  }

  bool fail(const std::string &what) {
    error_ = what;
    return false;
  }

  // A whole token in C notation (as strtoull with base 0 reads it: 0x
  // hexadecimal, leading-zero octal, decimal) that fits in max.
  bool number(const Token &tok, uint64_t max, uint32_t *out) {
    std::string_view t = tok.text;
    if (t.empty() || !isdigit(static_cast<unsigned char>(t[0])))
      return fail("bad number '" + printable(t) + "'");
    unsigned base = 10;
    size_t i = 0;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
      base = 16;
      i = 2;
    } else if (t[0] == '0') {
      base = 8;
    }
    uint64_t v = 0;
    bool over = false;
    for (; i < t.size(); ++i) {
      char c = t[i];
      unsigned d = c >= '0' && c <= '9'   ? c - '0'
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : 16;
      if (d >= base) return fail("bad number '" + printable(t) + "'");
      over = over || __builtin_mul_overflow(v, base, &v) || __builtin_add_overflow(v, d, &v);
    }
    if (over || v > max) return fail("number out of range '" + printable(t) + "'");
    *out = static_cast<uint32_t>(v);
    return true;
  }

  bool arity(const std::vector<Token> &t, size_t want) {
    if (t.size() < want) return fail("missing field in '" + printable(t[0].text) + "'");
    if (t.size() > want) return fail("too many fields in '" + printable(t[0].text) + "'");
    return true;
  }

  static Cell cell(uint32_t value, size_t line, const Token &tok) {
    Cell c;
    c.value = value;
    c.file_value = value;
    c.line = line;
    c.value_pos = tok.pos;
    c.value_len = tok.text.size();
    c.in_file = true;
    return c;
  }

  bool parse_line(size_t index) {
    tokenize(dev_.lines[index]);
    const std::vector<Token> &t = tokens_;
    if (t.empty()) return true;
    std::string_view kw = t[0].text;
    uint32_t a = 0, b = 0, c = 0, d = 0;
    if (kw == "firmware") return arity(t, 2) && number(t[1], UINT32_MAX, &dev_.firmware);
    if (kw == "ident") {
      if (!arity(t, 1 + kIdentCount)) return false;
      for (int i = 0; i < kIdentCount; ++i) dev_.ident[i] = std::string(t[1 + i].text);
      return true;
    }
    if (kw == "vq") {
      if (!arity(t, 4) || !number(t[1], UINT32_MAX, &a) || !number(t[2], UINT32_MAX, &b) ||
          !number(t[3], UINT32_MAX, &c))
        return false;
      dev_.words[{a, b}] = cell(c, index, t[3]);
      return true;
    }
    if (kw == "mdio") {
      if (!arity(t, 5) || !number(t[1], UINT32_MAX, &a) || !number(t[2], UINT32_MAX, &b) ||
          !number(t[3], UINT32_MAX, &c) || !number(t[4], UINT16_MAX, &d))
        return false;
      dev_.mdio[{a, b, c}] = cell(d, index, t[4]);
      return true;
    }
    if (kw == "clock") {
      if (!arity(t, 3) || !number(t[1], UINT32_MAX, &a) || !number(t[2], UINT32_MAX, &b))
        return false;
      dev_.clocks.insert({a, b});
      return true;
    }
    if (kw == "fail-map") {
      if (!arity(t, 2) || !number(t[1], UINT32_MAX, &a)) return false;
      dev_.fail_map.insert(a);
      return true;
    }
    return fail("unknown statement '" + printable(kw) + "'");
  }

  vq_device &dev_;
  const std::string &name_;
  size_t line_no_ = 0;
  std::string error_;
  std::vector<Token> tokens_;
};

// ---- Saving ----

std::string hex(uint32_t v, int digits) {
  char buf[16];
  snprintf(buf, sizeof buf, "0x%0*x", digits, v);
  return buf;
}

void patch(std::vector<std::string> &lines, const Cell &c, const std::string &text) {
  lines[c.line].replace(c.value_pos, c.value_len, text);
}

std::string render(const vq_device &dev) {
  std::vector<std::string> lines(dev.lines.begin(), dev.lines.end());
  for (const auto &[key, c] : dev.words)
    if (c.in_file && c.changed()) patch(lines, c, hex(c.value, 8));
  for (const auto &[key, c] : dev.mdio)
    if (c.in_file && c.changed()) patch(lines, c, hex(c.value, 4));
  for (const WordKey &k : dev.appended_words)
    lines.push_back("vq " + hex(k.first, 0) + " " + hex(k.second, 0) + " " +
                    hex(dev.words.at(k).value, 8));
  for (const MdioKey &k : dev.appended_mdio)
    lines.push_back("mdio " + hex(std::get<0>(k), 0) + " " + hex(std::get<1>(k), 0) + " " +
                    hex(std::get<2>(k), 0) + " " + hex(dev.mdio.at(k).value, 4));
  std::string text;
  for (const std::string &l : lines) text += l + "\n";
  return text;
}

bool write_all(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void sync_dir_of(const std::string &path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// A free name beside the state file for the new card: path.XXXXXX.
std::string temp_name(const std::string &path, unsigned attempt) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t v = static_cast<uint64_t>(now.tv_nsec) * 2654435761u ^ static_cast<uint64_t>(getpid()) << 20 ^
               attempt;
  std::string name = path + ".";
  for (int i = 0; i < 6; ++i, v /= 62) name += kLetters[v % 62];
  return name;
}

// Gives the unnamed file fd the name *name (a free one beside path).
bool link_unnamed(int fd, const std::string &path, std::string *name) {
  char proc[64];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    *name = temp_name(path, attempt);
    if (linkat(AT_FDCWD, proc, AT_FDCWD, name->c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

// Writes the new card beside the state file and renames it over the state
// file, so a reader sees either the old or the new card, never half.  The
// new file has no name while it is written (where the file system allows),
// so a process killed meanwhile leaves nothing behind; it is named and
// renamed with signals held.  False, after a message, when the card could
// not be saved: the writes since the attach are lost.
bool save(const vq_device &dev) {
  size_t slash = dev.path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dev.path.substr(0, slash);
  int fd = -1;
  if (access("/proc/self/fd", X_OK) == 0) fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  bool unnamed = fd >= 0;
  std::string name = dev.path + ".XXXXXX";
  if (!unnamed) {
    std::vector<char> tmpl(name.begin(), name.end());
    tmpl.push_back('\0');
    fd = mkstemp(tmpl.data());
    name = tmpl.data();
  }
  if (fd < 0) {
    fprintf(stderr, "ludra-sim: %s: cannot save: %s\n", dev.path.c_str(), strerror(errno));
    return false;
  }
  struct stat st;
  if (fstat(dev.lock_fd, &st) == 0) fchmod(fd, st.st_mode & 07777);
  bool ok = write_all(fd, render(dev)) && fsync(fd) == 0;
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &old);
  bool named = !unnamed;
  if (ok && unnamed) ok = named = link_unnamed(fd, dev.path, &name);
  ok = close(fd) == 0 && ok;
  ok = ok && rename(name.c_str(), dev.path.c_str()) == 0;
  int err = errno;
  if (!ok && named) unlink(name.c_str());
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (ok) {
    sync_dir_of(dev.path);
    return true;
  }
  fprintf(stderr, "ludra-sim: %s: cannot save: %s\n", dev.path.c_str(), strerror(err));
  return false;
}

}  // namespace

bool parse_state(vq_device &dev, const std::string &name) { return Parser(dev, name).parse(); }

bool save_state(const vq_device &dev) { return save(dev); }

}  // namespace ludra_sim
