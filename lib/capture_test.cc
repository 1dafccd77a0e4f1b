// Loading captures: every format loads to the same frames, refusals leave
// the list as it was, and an input cut short under the store ends cleanly.
#include "capture_reader.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "frames.h"
#include "capture_test_util.h"
#include "test_util.h"
#include "tessel.h"

namespace {

using namespace orvik_test;

// Reads of one file past an offset come back empty, as from a file another
// program has just cut short there.  Reads of everything else go through.
struct ShortReads {
  ino_t file = 0;
  off_t cut = 0;
};
ShortReads short_reads;

ssize_t read_maybe_short(int fd, void *buf, size_t n, off_t off) {
  struct stat st;
  if (short_reads.file != 0 && fstat(fd, &st) == 0 && st.st_ino == short_reads.file) {
    if (off >= short_reads.cut) return 0;
    if (static_cast<off_t>(off + n) > short_reads.cut) n = static_cast<size_t>(short_reads.cut - off);
  }
  return syscall(SYS_pread64, fd, buf, n, off);
}

}  // namespace

extern "C" ssize_t pread(int fd, void *buf, size_t n, off_t off) {
  return read_maybe_short(fd, buf, n, off);
}
extern "C" ssize_t pread64(int fd, void *buf, size_t n, off_t off) {
  return read_maybe_short(fd, buf, n, off);
}

namespace {

TEST_F(CaptureTest, EveryFormatLoadsTheSameFrames) {
  const std::vector<Frame> want = {{1000000000, 60, kA}, {2500000000, 1514, kB}, {2500001000, 9, kC}};
  PcapGlobal ns;
  ns.magic = orvik::frames::kNanosecondMagic;
  std::string us_file = pcap_global_header() + pcap_record(1, 0, kA) + pcap_record(2, 500000, kB) +
                        pcap_record(2, 500001, kC, 9);
  std::string ns_file = pcap_global_header(ns) + pcap_record(1, 0, kA) +
                        pcap_record(2, 500000000, kB) + pcap_record(2, 500001000, kC, 9);
  auto ng = [](bool big, int tsresol, uint64_t per_sec) {
    Pcapng p;
    p.big = big;
    p.section().interface(1, tsresol).other();
    p.epb(0, per_sec, kA, 60).epb(0, per_sec * 5 / 2, kB, 1514);
    p.section().interface(1, tsresol).epb(0, per_sec * 2500001 / 1000000, kC, 9);
    return p.out;
  };
  struct Case {
    const char *name;
    std::string bytes;
    uint32_t magic;
  } cases[] = {
      {"microseconds", us_file, orvik::frames::kMicrosecondMagic},
      {"nanoseconds", ns_file, orvik::frames::kNanosecondMagic},
      {"big-endian microseconds", pcap_swapped(us_file), orvik::frames::kMicrosecondMagic},
      {"big-endian nanoseconds", pcap_swapped(ns_file), orvik::frames::kNanosecondMagic},
      {"pcapng default resolution", ng(false, -1, 1000000), orvik::frames::kNanosecondMagic},
      {"pcapng nanoseconds", ng(false, 9, 1000000000), orvik::frames::kNanosecondMagic},
      {"pcapng 2^-20 s", ng(false, 0x80 | 20, 1 << 20), orvik::frames::kNanosecondMagic},
      {"pcapng big-endian", ng(true, 9, 1000000000), orvik::frames::kNanosecondMagic},
  };
  for (const auto &c : cases) {
    ovke_init();
    ASSERT_EQ(load(c.bytes), 0) << c.name;
    std::vector<Frame> got = frames_now(c.magic);
    // 2^-20 s units cannot hold every microsecond: compare to the nanosecond below.
    if (std::string(c.name) == "pcapng 2^-20 s") got[2].ns = want[2].ns;
    EXPECT_EQ(got, want) << c.name;
    // The save is a classic host-order file of the same frames.
    std::string saved = save();
    ovke_init();
    ASSERT_EQ(load(saved), 0) << c.name;
    uint32_t magic;
    memcpy(&magic, saved.data(), 4);
    EXPECT_EQ(magic, c.magic) << c.name;
    std::vector<Frame> again = frames_now(c.magic);
    if (std::string(c.name) == "pcapng 2^-20 s") again[2].ns = want[2].ns;
    EXPECT_EQ(again, want) << c.name;
  }
}

TEST_F(CaptureTest, OtherPcapngBlocksAndSimplePackets) {
  Pcapng p;
  p.section().interface(105, 9).opb(kA, 3000000007).spb(kC).other();
  ASSERT_EQ(load(p.out), 0);
  EXPECT_EQ(frames_now(0), (std::vector<Frame>{{3000000007, 60, kA}, {0, 7, kC}}));
  std::string saved = save();
  pcap_hdr_t g;
  memcpy(&g, saved.data(), sizeof g);
  EXPECT_EQ(g.network, 105u);
  EXPECT_EQ(g.snaplen, orvik::frames::kDefaultSnaplen);
}

// What cannot be loaded leaves the list as the loads before left it.
TEST_F(CaptureTest, RefusedAndCutInputs) {
  Pcapng mixed;
  mixed.section().interface(1).epb(0, 5, kA, 60).interface(105).epb(1, 6, kB, 1514);
  Pcapng cut;
  cut.section().interface(1).epb(0, 5, kA, 60);
  const size_t second_block = cut.out.size();
  cut.epb(0, 6, kB, 1514);
  std::string one = pcap_global_header() + pcap_record(1, 0, kA);
  // stop: where a load that kept frames stopped early; -1: it read to the end or was refused.
  struct Case {
    const char *name;
    std::string bytes;
    int rc;
    size_t frames_added;
    const char *message;
    long stop;
  } cases[] = {
      {"text", "hello, world\n", 3, 0, "is neither a PCAP nor a pcapng capture", -1},
      {"zero magic", std::string(40, '\0'), 3, 0, "is neither a PCAP nor a pcapng capture", -1},
      {"three bytes", "\xd4\xc3\xb2", 1, 0, "Unexpected end of file", -1},
      {"mixed link types", mixed.out, 4, 0, "interfaces of different link types", -1},
      {"pcapng cut in a block", cut.out.substr(0, cut.out.size() - 5), 0, 1, "",
       static_cast<long>(second_block)},
      {"pcapng cut in its section header", cut.out.substr(0, 20), 1, 0, "Unexpected end of file", -1},
      {"big-endian cut in a payload",
       pcap_swapped(pcap_global_header() + pcap_record(1, 0, kA) + pcap_record(2, 0, kB))
           .substr(0, 24 + 76 + 100), 0, 1, "", 24 + 76},
      {"record header cut short", one + pcap_record(2, 0, kB).substr(0, 9), 0, 1, "", 24 + 76},
      {"whole", one, 0, 1, "", -1},
  };
  for (const auto &c : cases) {
    ovke_init();
    ASSERT_EQ(load(pcap_global_header() + pcap_record(1, 0, kC)), 0);
    std::string path = write(c.bytes);
    testing::internal::CaptureStderr();
    int saved = verbose;
    verbose = 2;
    EXPECT_EQ(load_path(path), c.rc) << c.name;
    verbose = saved;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(frames_now(0).size(), 1 + c.frames_added) << c.name;
    uint64_t at = 0, added = 0;
    EXPECT_EQ(ovke_load_stopped_early(&at, &added), c.stop >= 0) << c.name;
    if (c.stop >= 0) {
      EXPECT_EQ(at, static_cast<uint64_t>(c.stop)) << c.name;
      EXPECT_EQ(added, c.frames_added) << c.name;
    }
    if (c.rc >= 3) {
      EXPECT_NE(err.find(path), std::string::npos) << c.name << ": " << err;
    }
    EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
    // A refused file holds no frame: another program changing it later
    // does not fail the save of the frames loaded before.
    if (c.rc != 0) {
      write_file(path, c.bytes + "changed");
      EXPECT_EQ(save(), pcap_global_header() + pcap_record(1, 0, kC)) << c.name;
    }
  }
}

// A length no frame can have ends the load; the frames before it save with
// their own file's global header.
TEST_F(CaptureTest, ImpossibleLengthKeepsTheLoadedHeader) {
  PcapGlobal g;
  g.snaplen = 1234;
  std::string good = pcap_global_header(g) + pcap_record(1, 0, kA);
  ASSERT_EQ(load(good + pcap_record_header(2, 0, 0x80000000u, 64) + kB), 0);
  EXPECT_EQ(save(), good);
}

TEST_F(CaptureTest, PipesAreReadToTheirEnd) {
  std::string file = pcap_global_header() + pcap_record(1, 0, kA) + pcap_record(2, 0, kB);
  std::string path = write(file);
  FILE *f = popen(("cat " + path).c_str(), "r");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(ovke_load_file(&f), OVKE_OK);
  pclose(f);
  EXPECT_EQ(frames_now(0).size(), 2u);
  EXPECT_EQ(save(), file);
}

// A stream the caller has read into already loads from where it stands.
TEST_F(CaptureTest, LoadsFollowTheStreamsPosition) {
  std::string capture = pcap_global_header() + pcap_record(1, 0, kA) + pcap_record(2, 0, kB);
  FILE *f = fopen(write("prefix--" + capture).c_str(), "r");
  ASSERT_EQ(fseek(f, 8, SEEK_SET), 0);
  EXPECT_EQ(ovke_load_file(&f), OVKE_OK);
  fclose(f);
  EXPECT_EQ(frames_now(0).size(), 2u);
  EXPECT_TRUE(save() == capture);
}

// A file cut short while a load reads it into memory: the frames kept are
// whole, never filled with what the file no longer holds (the frame across
// the end of what was read goes).  Reads past the cut come back empty as
// they do from a file another program just cut.
TEST_F(CaptureTest, FileCutShortWhileFillingKeepsWholeFrames) {
  std::string file = pcap_global_header();
  std::vector<std::string> payloads;
  for (int i = 0; i < 150000; ++i) {
    payloads.push_back(frame_bytes(101, i));  // records that do not tile a read window
    file += pcap_record(i, 0, payloads.back());
  }
  const std::string path = write(file);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  for (off_t cut : {off_t{1} << 20, static_cast<off_t>(file.size() * 3 / 4)}) {
    ovke_init();
    const size_t whole = static_cast<size_t>(cut - 24) / (16 + 101);
    short_reads = {st.st_ino, cut};
    ovke_map_inputs(0);
    EXPECT_EQ(load_path(path), OVKE_OK);
    ovke_map_inputs(1);
    short_reads = {};
    size_t n = 0;
    for (frame_entry_t *e = ovke_get_frames()->first; e != (frame_entry_t *)ovke_get_frames();
         e = e->next, ++n)
      ASSERT_EQ(std::string(reinterpret_cast<char *>(e->frame->payload), 101), payloads[n]) << n;
    EXPECT_EQ(n, whole) << cut;
    uint64_t at = 0, loaded = 0;
    EXPECT_EQ(ovke_load_stopped_early(&at, &loaded), 1) << cut;
    EXPECT_EQ(at, 24 + whole * (16 + 101)) << cut;
    EXPECT_EQ(loaded, whole) << cut;
    // Mapped, the frames point into the file and only the headers are read:
    // the load stops at the first header it cannot read, and says so.
    ovke_init();
    short_reads = {st.st_ino, cut};
    EXPECT_EQ(load_path(path), OVKE_OK);
    short_reads = {};
    EXPECT_EQ(ovke_load_stopped_early(&at, &loaded), 1) << cut;
    EXPECT_GE(loaded, whole) << cut;
    EXPECT_LE(loaded, whole + 1) << cut;
    EXPECT_EQ(at, 24 + loaded * (16 + 101)) << cut;
  }
}

// Load progress: a pipe reports the bytes read while its size is unknown,
// the walk reports every 65536 frames where it stands (the frames so far
// are the list's last), and the end of the load reports it whole, or no
// frames after a load refused as a whole.  Unset, nothing is called.
TEST_F(CaptureTest, LoadProgressFollowsReadingAndWalking) {
  struct Call {
    uint64_t bytes, size, frames;
    bool operator==(const Call &) const = default;
  };
  std::vector<Call> calls;
  std::vector<int32_t> last_times;  // of the list's last frame, at each walk call
  auto record = [](uint64_t bytes, uint64_t size, uint64_t frames, void *arg) {
    static_cast<std::vector<Call> *>(arg)->push_back({bytes, size, frames});
  };
  std::string file = pcap_global_header();
  for (int i = 0; i < 70000; ++i) file += pcap_record(i, 0, std::string(300, 'x'));
  const uint64_t size = file.size(), frame_65536 = 24 + 65535 * 316 + 16;
  const std::vector<Call> walk = {{frame_65536, size, 65536}, {size, size, 70000}};
  std::string path = write(file);
  ovke_set_load_progress(
      [](uint64_t, uint64_t, uint64_t frames, void *arg) {
        if (frames > 0) static_cast<std::vector<int32_t> *>(arg)->push_back(ovke_get_frames()->last->frame->header->ts_sec);
      },
      &last_times);
  ASSERT_EQ(load_path(path), OVKE_OK);
  EXPECT_EQ(last_times, (std::vector<int32_t>{65535, 69999}));

  // More than a walk report's worth of frames, then a second link type.
  Pcapng mixed;
  mixed.section().interface(1);
  for (int i = 0; i < 65537; ++i) mixed.epb(0, i, std::string(60, 'a'), 60);
  mixed.interface(105).epb(1, 6, std::string(60, 'b'), 60);
  ovke_set_load_progress(record, &calls);
  ovke_init();
  ASSERT_EQ(load_path(write(mixed.out)), OVKE_LOAD_MIXED_LINK_TYPES);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].frames, 65536u);
  EXPECT_EQ(calls[1].frames, 0u);

  calls.clear();
  ovke_init();
  ASSERT_EQ(load_path(path), OVKE_OK);
  EXPECT_EQ(calls, walk);

  calls.clear();
  ovke_init();
  FILE *f = popen(("cat " + path).c_str(), "r");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(ovke_load_file(&f), OVKE_OK);
  pclose(f);
  ASSERT_EQ(calls.size(), 3u);  // 16 MiB read, then the walk
  EXPECT_EQ(calls[0].size, 0u);
  EXPECT_GE(calls[0].bytes, uint64_t{16} << 20);
  EXPECT_EQ(std::vector<Call>(calls.begin() + 1, calls.end()), walk);

  calls.clear();
  ovke_set_load_progress(nullptr, nullptr);
  ovke_init();
  ASSERT_EQ(load_path(path), OVKE_OK);
  EXPECT_TRUE(calls.empty());
}

// Another program cuts the mapped input short while it is loaded: a save
// fails, says why and leaves its target; touching a lost payload ends the
// process with a message instead of a crash, where the program installed
// the handler that calls ovke_bus_error.
TEST_F(CaptureTest, InputCutShortWhileLoaded) {
  std::string file = pcap_global_header();
  for (int i = 0; i < 200; ++i) file += pcap_record(i, 0, frame_bytes(1000, i));
  std::string path = write(file);
  ASSERT_EQ(load_path(path), 0);
  ASSERT_EQ(truncate(path.c_str(), 4096), 0);
  std::string out = dir_.file("keep");
  write_file(out, "precious");
  errno = 0;
  EXPECT_EQ(ovke_save_file(out.c_str()), OVKE_SAVE_FAILED);
  EXPECT_EQ(errno, ESTALE);
  EXPECT_EQ(std::string(ovke_error()),
            "`" + path + "' was cut short or changed by another program while in use");
  EXPECT_EQ(read_file(out), "precious");
  EXPECT_EXIT(
      {
        struct sigaction sa = {};
        sa.sa_sigaction = [](int, siginfo_t *info, void *) { ovke_bus_error(info->si_addr); };
        sa.sa_flags = SA_SIGINFO | SA_RESETHAND;
        sigaction(SIGBUS, &sa, nullptr);
        uint8_t sum = 0;
        for (frame_entry_t *e = ovke_get_frames()->first; e != (frame_entry_t *)ovke_get_frames();
             e = e->next)
          sum += e->frame->payload[999];
        exit(sum == 255 ? 3 : 2);
      },
      testing::ExitedWithCode(1), "was cut short or changed by another program");
}

// Loaded into memory of the store's own (the default, without
// ovke_map_inputs), the frames keep their bytes when the file is cut
// short; the save still refuses.
// The last payload is longer than a read window.
TEST_F(CaptureTest, PayloadsLoadedIntoMemoryOutliveTheFile) {
  std::vector<std::string> payloads;
  for (int i = 0; i < 200; ++i) payloads.push_back(frame_bytes(1000, i));
  payloads.push_back(frame_bytes(300000, 7));
  std::string classic = pcap_global_header();
  Pcapng ng;
  ng.section().interface(1);
  for (size_t i = 0; i < payloads.size(); ++i) {
    classic += pcap_record(static_cast<int32_t>(i), 0, payloads[i]);
    ng.epb(0, i, payloads[i], static_cast<uint32_t>(payloads[i].size()));
  }
  for (const std::string *file : {&classic, &ng.out}) {
    ovke_init();
    std::string path = write(*file);
    ovke_map_inputs(0);
    ASSERT_EQ(load_path(path), 0);
    ASSERT_EQ(truncate(path.c_str(), 4096), 0);
    size_t n = 0;
    for (frame_entry_t *e = ovke_get_frames()->first; e != (frame_entry_t *)ovke_get_frames();
         e = e->next, ++n)
      EXPECT_TRUE(n < payloads.size() &&
                  std::string(reinterpret_cast<char *>(e->frame->payload),
                              static_cast<size_t>(e->frame->payload_size)) == payloads[n])
          << n;
    EXPECT_EQ(n, payloads.size());
    errno = 0;
    EXPECT_EQ(ovke_save_file(dir_.file("out").c_str()), OVKE_SAVE_FAILED);
    EXPECT_EQ(errno, ESTALE);
  }
}

}  // namespace
