// Capture readers on buffers in memory: which records each format hands
// out, where their bytes lie, and where a damaged input stops the read.
#include "capture_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace {

using namespace orvik_test;
using orvik::frames::CaptureRecord;
using orvik::frames::kNotInPlace;

// Serves readers straight out of a string and checks every request stays inside it.
class MemoryInput : public orvik::frames::CaptureInput {
 public:
  explicit MemoryInput(const std::string &bytes) : CaptureInput(bytes.size()), bytes_(bytes) {}
  const uint8_t *at(uint64_t off, size_t n) override {
    // A read that asks past the end fails the test, but the pointer is still returned.
    EXPECT_LE(off + n, bytes_.size());
    return reinterpret_cast<const uint8_t *>(bytes_.data()) + off;
  }

 private:
  // Held by reference, so the string must outlive the input; each case's string in the cases array
  // does.
  const std::string &bytes_;
};

// What a read handed out: records as "offset:length[:in place]" with the
// payload's bytes checked against the input, and the reports.
struct Collect : orvik::frames::CaptureSink {
  // Must be set before a read, since record() takes each payload's bytes from it.
  const std::string *input = nullptr;
  std::vector<std::string> records;
  int globals = 0, headers = 0, ends = 0;
  void global(const pcap_hdr_t &) override { ++globals; }
  void header(const pcaprec_hdr_t &) override { ++headers; }
  bool record(const CaptureRecord &r) override {
    std::string s = std::to_string(r.payload) + ":" + std::to_string(r.header.incl_len);
    // Only records lying in place in the input carry their record offset; the swapped case copies
    // its records, so its strings have no third field.
    if (r.record != kNotInPlace) s += ":" + std::to_string(r.record);
    // For "40:4:24:aaaa", the record at 24 follows the 24-byte global header, and its 16-byte
    // record header puts the payload at 40; the next record starts at 44, with its payload at 60.
    records.push_back(s + ":" + input->substr(r.payload, r.header.incl_len));
    return true;
  }
  void end() override { ++ends; }
};

// A cut payload or an impossible length (0x80000000) stops the read after the last whole record,
// and end() is not called; three stray bytes after whole records still end the read normally.
TEST(CaptureReaderTest, RecordsAndWhereTheReadStops) {
  const std::string a = "aaaa", b = "bbbbbbbb";
  const std::string classic = pcap_global_header() + pcap_record(1, 0, a) + pcap_record(2, 0, b);
  std::string impossible = classic + pcap_record_header(3, 0, 0x80000000u, 64) + "xxxx";
  struct Case {
    const char *name;
    std::string input;
    int rc;
    uint64_t used;
    std::vector<std::string> records;
    int ends;
  } cases[] = {
      {"host order, in place", classic, 0, classic.size(), {"40:4:24:aaaa", "60:8:44:bbbbbbbb"}, 1},
      {"other byte order, copied", pcap_swapped(classic), 0, classic.size(),
       {"40:4:aaaa", "60:8:bbbbbbbb"}, 1},
      {"last record cut short", classic.substr(0, classic.size() - 1), 0, 44, {"40:4:24:aaaa"}, 0},
      {"record header cut short", classic + "123", 0, classic.size(),
       {"40:4:24:aaaa", "60:8:44:bbbbbbbb"}, 1},
      {"length no capture holds", impossible, 0, classic.size(),
       {"40:4:24:aaaa", "60:8:44:bbbbbbbb"}, 0},
      {"global header only", pcap_global_header(), 0, 24, {}, 1},
      {"global header cut", pcap_global_header().substr(0, 23), OVKE_LOAD_NO_HEADER, 0, {}, 0},
      {"neither PCAP nor pcapng", "hello, world", OVKE_LOAD_UNKNOWN_FORMAT, 0, {}, 0},
  };
  for (const Case &c : cases) {
    MemoryInput in(c.input);
    Collect sink;
    sink.input = &c.input;
    pcap_hdr_t g{};
    // Starts at 99 so that failed reads, which expect 0, prove read_capture wrote it.
    uint64_t used = 99;
    EXPECT_EQ(orvik::frames::read_capture(in, sink, &g, &used), c.rc) << c.name;
    EXPECT_EQ(used, c.used) << c.name;
    EXPECT_EQ(sink.records, c.records) << c.name;
    EXPECT_EQ(sink.ends, c.ends) << c.name;
    if (c.rc == 0) {
      // The swapped input expects this same value too: the global header comes back in host order.
      EXPECT_EQ(g.magic_number, 0xa1b2c3d4u) << c.name;
    }
  }
}

// A tsresol with its top bit set is a power of two, otherwise a power of ten; 3<<20 units at 2^-20
// s is 3 s, and resolutions past what the conversion holds give 0.
TEST(PcapngTimeTest, ResolutionsConvertToNanoseconds) {
  struct Case {
    uint64_t units;
    uint8_t tsresol;
    uint64_t ns;
  } cases[] = {
      {1234567, 6, 1234567000},        {1234567, 9, 1234567},
      {1234567, 3, 1234567000000},     {1234567890123, 12, 1234567890},
      {3 << 20, 0x80 | 20, 3000000000}, {uint64_t{1} << 40, 0x80 | 30, 1024000000000},
      {5, 0x80 | 64, 0},               {5, 25, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(orvik::frames::pcapng_nanoseconds(c.units, c.tsresol), c.ns)
        << c.units << " at " << int(c.tsresol);
}

}  // namespace
