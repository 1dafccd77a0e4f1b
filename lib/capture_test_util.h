// Helpers of the capture tests: the frames in the store, a pcapng writer
// for hand-built cases, and the fixture that loads and saves through files.
#ifndef ORVIK_CAPTURE_TEST_UTIL_H
#define ORVIK_CAPTURE_TEST_UTIL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "capture_reader.h"
#include "frames.h"
#include "test_util.h"

namespace orvik_test {

struct Frame {
  int64_t ns;  // capture time
  uint32_t orig_len;
  std::string data;
  bool operator==(const Frame &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const Frame &f) {
  return os << "{" << f.ns << " ns, " << f.data.size() << "/" << f.orig_len << " B}";
}

// The frames in the store, times in nanoseconds by the loaded header's magic.
inline std::vector<Frame> frames_now(uint32_t magic) {
  std::vector<Frame> v;
  frame_queue_t *q = ovke_get_frames();
  int64_t unit = magic == orvik::frames::kMicrosecondMagic ? 1000 : 1;
  for (frame_entry_t *e = q->first; e != (frame_entry_t *)q; e = e->next) {
    const pcaprec_hdr_t *h = e->frame->header;
    EXPECT_EQ(h->incl_len, static_cast<uint32_t>(e->frame->payload_size));
    v.push_back({h->ts_sec * int64_t{1000000000} + h->ts_usec * unit, h->orig_len,
                 std::string(reinterpret_cast<char *>(e->frame->payload), h->incl_len)});
  }
  return v;
}

// pcapng writer for hand-built cases, either byte order.
struct Pcapng {
  bool big = false;
  std::string out;

  void u16(uint16_t v) { put(&v, 2); }
  void u32(uint32_t v) { put(&v, 4); }
  void put(const void *p, size_t n) {
    std::string s(static_cast<const char *>(p), n);
    if (big) std::reverse(s.begin(), s.end());
    out += s;
  }
  void block(uint32_t type, const std::string &body) {
    u32(type);
    u32(static_cast<uint32_t>(12 + body.size()));
    out += body;
    u32(static_cast<uint32_t>(12 + body.size()));
  }
  // Builds a body with this writer's byte order.
  template <typename Fn>
  std::string body(Fn fn) {
    std::string saved;
    saved.swap(out);
    fn();
    saved.swap(out);
    return saved;
  }
  static std::string padded(std::string s) {
    s.resize((s.size() + 3) & ~size_t{3}, '\0');
    return s;
  }
  Pcapng &section() {
    block(0x0A0D0D0A, body([&] {
            u32(0x1A2B3C4D);
            u16(1), u16(0);
            u32(0xffffffff), u32(0xffffffff);  // section length unknown
          }));
    return *this;
  }
  Pcapng &interface(uint16_t link, int tsresol = -1) {
    block(1, body([&] {
            u16(link), u16(0), u32(0);
            if (tsresol >= 0) u16(9), u16(1), out += padded(std::string(1, char(tsresol)));
            u16(0), u16(0);
          }));
    return *this;
  }
  Pcapng &epb(uint32_t iface, uint64_t units, const std::string &data, uint32_t orig) {
    block(6, body([&] {
            u32(iface), u32(static_cast<uint32_t>(units >> 32)), u32(static_cast<uint32_t>(units));
            u32(static_cast<uint32_t>(data.size())), u32(orig);
            out += padded(data);
          }));
    return *this;
  }
  Pcapng &opb(const std::string &data, uint64_t units) {
    block(2, body([&] {
            u16(0), u16(0), u32(static_cast<uint32_t>(units >> 32)),
                u32(static_cast<uint32_t>(units));
            u32(static_cast<uint32_t>(data.size())), u32(static_cast<uint32_t>(data.size()));
            out += padded(data);
          }));
    return *this;
  }
  Pcapng &spb(const std::string &data) {
    block(3, body([&] {
            u32(static_cast<uint32_t>(data.size()));
            out += padded(data);
          }));
    return *this;
  }
  Pcapng &other() {
    block(5, std::string(8, 'x'));  // interface statistics: skipped
    return *this;
  }
};

// The store maps its inputs here, as the programs have it: the save then
// copies unchanged stretches from the file.
class CaptureTest : public testing::Test {
 protected:
  void SetUp() override {
    ovke_map_inputs(1);
    ovke_init();
  }
  void TearDown() override {
    ovke_free();
    ovke_map_inputs(0);
  }

  std::string write(const std::string &bytes) {
    std::string path = dir_.file("in-" + std::to_string(n_++));
    write_file(path, bytes);
    return path;
  }
  int load(const std::string &bytes) { return load_path(write(bytes)); }
  int load_path(const std::string &path) {
    FILE *f = fopen(path.c_str(), "r");
    int rc = ovke_load_file(&f);
    fclose(f);
    return rc;
  }
  std::string save() {
    std::string out = dir_.file("out");
    EXPECT_EQ(ovke_save_file(out.c_str()), OVKE_OK);
    return read_file(out);
  }

  // Temporary files of saves left in the directory.
  int temporary_files() const {
    int n = 0;
    for (const auto &f : std::filesystem::directory_iterator(dir_.path()))
      n += f.path().filename().string().rfind(".orvik-save", 0) == 0;
    return n;
  }

  TempDir dir_;
  int n_ = 0;
};

inline const std::string kA = frame_bytes(60, 1), kB = frame_bytes(1514, 2), kC = frame_bytes(7, 3);


}  // namespace orvik_test

#endif
