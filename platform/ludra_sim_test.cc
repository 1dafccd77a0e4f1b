// Simulated card: state file parsing, reads, write-back, tracing, faults
// and the lock that keeps two writers from losing updates.
#include "ludra.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "test_util.h"

using orvik_test::read_file;
using orvik_test::TempDir;
using orvik_test::write_file;

namespace {

// Fixture for all tests here: every test gets its own temporary directory, and card_ names the
// state file inside it. The tests show that attach reads its card from the file named by
// LUDRA_SIM, whatever device name it is given.
class LudraSimTest : public ::testing::Test {
 protected:
  // LUDRA_SIM must be set before any attach. The trace variable is cleared so that only a test
  // that sets it gets a trace.
  void SetUp() override {
    card_ = dir_.file("card.sim");
    setenv("LUDRA_SIM", card_.c_str(), 1);
    unsetenv("LUDRA_SIM_TRACE");
  }
  // Detaches a device left attached, for example after an ASSERT ended the test early. It also
  // clears both variables so the next test in this process starts without them.
  void TearDown() override {
    if (dev_ != nullptr) vq_detach(&dev_);
    unsetenv("LUDRA_SIM");
    unsetenv("LUDRA_SIM_TRACE");
  }

  // Attaches to a card holding text.
  void attach(const std::string &text) {
    // The file is written before attaching because attach parses the file as it is at that moment.
    write_file(card_, text);
    // "/dev/ludrax/0" is only a device name: other tests pass "x" and still reach the same card.
    ASSERT_EQ(0, vq_attach_noex(&dev_, "/dev/ludrax/0"));
    ASSERT_NE(nullptr, dev_);
  }

  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros work only in functions returning
  // void. s starts null, and a refused map leaves it null, as FailMapRefusesThatBaseOnly shows.
  // size 0 is what the vq spaces use; the mdio spaces here are mapped with 16.
  vq_space_t map(uint32_t base, uint32_t size = 0) {
    vq_space_t s = nullptr;
    EXPECT_EQ(0, vq_space_map(dev_, &s, 0, size, base, 0));
    return s;
  }

  TempDir dir_;
  std::string card_;
  vq_dev_t dev_ = nullptr;
};

TEST_F(LudraSimTest, ReadsWordsRegistersFirmwareAndIdent) {
  // "vq 4096 024 7" names the same word space as 0x1000, since 4096 is 0x1000. Its offset 024 is
  // octal 20, which is 0x14. The text after '#' is ignored.
  attach(
      "# a card\n"
      "firmware 0x00010203\n"
      "ident sim-board rev2 sfp-a phy-a sfp-b phy-b\n"
      "vq 0x1000 0x10 0xdeadbeef   # status\n"
      "vq 4096 024 7\n"
      "mdio 0x2000 1 0x4 0x1234\n");
  EXPECT_EQ(0x00010203u, vq_firmware_get(dev_));
  const char *t[6] = {};
  EXPECT_EQ(0, vq_identify_cv2(dev_, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5]));
  EXPECT_STREQ("sim-board", t[0]);
  EXPECT_STREQ("phy-b", t[5]);

  vq_space_t lb = map(0x1000);
  EXPECT_EQ(0xdeadbeefu, vq_space_read_4(dev_, lb, 0x10));
  EXPECT_EQ(7u, vq_space_read_4(dev_, lb, 0x14));  // 024 is octal
  EXPECT_EQ(0u, vq_space_read_4(dev_, lb, 0x18));  // unnamed words read 0
  vq_space_t md = map(0x2000, 16);
  // The file's 1 and 0x4 match the last two read arguments. Register 2 on the same base is named
  // nowhere in the file and reads 0.
  EXPECT_EQ(0x1234, vq_mdio_read(dev_, md, 0, 1, 4));
  EXPECT_EQ(0, vq_mdio_read(dev_, md, 0, 2, 4));
  vq_space_unmap(dev_, &lb);
  vq_space_unmap(dev_, &md);
  // Unmap also sets the caller's handle to null.
  EXPECT_EQ(nullptr, lb);
}

// With no firmware or ident statement, firmware reads 0 and all six ident fields read "unknown".
TEST_F(LudraSimTest, DefaultsWithoutFirmwareAndIdent) {
  attach("");
  EXPECT_EQ(0u, vq_firmware_get(dev_));
  const char *t[6] = {};
  vq_identify_cv2(dev_, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5]);
  for (const char *s : t) EXPECT_STREQ("unknown", s);
}

// Covers two failures: no LUDRA_SIM at all, and a LUDRA_SIM that names a missing file. In both,
// dev_ stays null.
TEST_F(LudraSimTest, AttachFailsWithoutCard) {
  unsetenv("LUDRA_SIM");
  EXPECT_NE(0, vq_attach_noex(&dev_, "/dev/ludrax/0"));
  EXPECT_EQ(nullptr, dev_);
  setenv("LUDRA_SIM", dir_.file("missing.sim").c_str(), 1);
  EXPECT_NE(0, vq_attach_noex(&dev_, "/dev/ludrax/0"));
  EXPECT_EQ(nullptr, dev_);
}

TEST_F(LudraSimTest, WriteBackKeepsCommentsOrderAndUpdatesInPlace) {
  attach(
      "# header comment\n"
      "vq 0x1000 0x0 0x1   # keep me\n"
      "\n"
      "mdio 0x2000 1 2 0x5\n"
      "firmware 3\n");
  vq_space_t lb = map(0x1000);
  vq_space_t md = map(0x2000, 16);
  vq_space_write_4(dev_, lb, 0x0, 0xcafe);
  vq_mdio_write(dev_, md, 0, 1, 2, 0xbeef);
  vq_space_write_4(dev_, lb, 0x8, 0x42);  // new word
  vq_mdio_write(dev_, md, 0, 3, 9, 0x7);  // new register
  vq_space_unmap(dev_, &lb);
  vq_space_unmap(dev_, &md);
  // Changes are saved at detach, so the file is read only after it.
  vq_detach(&dev_);
  // Lines already present are rewritten where they stand, keeping their address fields as spelled
  // and their trailing comment. Words and registers the file lacked are added at the end, in the
  // order they were written. New values are printed as 8 hex digits for vq and 4 for mdio.
  EXPECT_EQ(
      "# header comment\n"
      "vq 0x1000 0x0 0x0000cafe   # keep me\n"
      "\n"
      "mdio 0x2000 1 2 0xbeef\n"
      "firmware 3\n"
      "vq 0x1000 0x8 0x00000042\n"
      "mdio 0x2000 0x3 0x9 0x0007\n",
      read_file(card_));

  // The saved file parses back to the written state.
  ASSERT_EQ(0, vq_attach_noex(&dev_, "x"));
  // The values come back from the file, since the first device was detached.
  lb = map(0x1000);
  EXPECT_EQ(0xcafeu, vq_space_read_4(dev_, lb, 0));
  EXPECT_EQ(0x42u, vq_space_read_4(dev_, lb, 8));
  vq_space_unmap(dev_, &lb);
}

// Writes of the values the card already holds change no state either.
TEST_F(LudraSimTest, FileUntouchedWithoutWritesOrWithWritesOfHeldValues) {
  // 0X1F is hex 31, and 017 is octal 15, so the mdio write below matches the held value.
  const std::string text = "vq 1 2 3\nmdio 0X1F 1 2 017";  // no final newline: must stay byte for byte
  attach(text);
  struct stat before;
  ASSERT_EQ(0, stat(card_.c_str(), &before));
  vq_space_t lb = map(1);
  vq_space_t md = map(0x1f, 16);
  EXPECT_EQ(3u, vq_space_read_4(dev_, lb, 2));
  // Writes 3 (already held), then 4, then 3 again. The end state equals the file's, so nothing is
  // saved.
  vq_space_write_4(dev_, lb, 2, 3);
  vq_space_write_4(dev_, lb, 2, 4);  // and back: the state is the file's again
  vq_space_write_4(dev_, lb, 2, 3);
  vq_mdio_write(dev_, md, 0, 1, 2, 15);
  vq_space_unmap(dev_, &lb);
  vq_space_unmap(dev_, &md);
  vq_detach(&dev_);
  struct stat after;
  ASSERT_EQ(0, stat(card_.c_str(), &after));
  // An unchanged inode shows that the file was not replaced by a new one.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(text, read_file(card_));
}

// A card polled again and again: every attach sees the file as it is now,
// also when it was rewritten in place at once, to the same size.
TEST_F(LudraSimTest, EveryAttachSeesTheFileAsItIsNow) {
  // Every text below is 9 bytes long, so the "r+" overwrite replaces the whole file without
  // changing its size. Some texts repeat the one before.
  write_file(card_, "vq 1 2 0\n");
  for (const char *text : {"vq 1 2 3\n", "vq 1 2 3\n", "vq 1 2 4\n", "vq 1 2 5\n", "vq 1 2 5\n"}) {
    SCOPED_TRACE(text);
    std::FILE *f = std::fopen(card_.c_str(), "r+");  // same file, same size
    ASSERT_NE(nullptr, f);
    std::fputs(text, f);
    std::fclose(f);
    ASSERT_EQ(0, vq_attach_noex(&dev_, "x"));
    vq_space_t lb = map(1);
    // text[7] is the value digit: in "vq 1 2 3\n" the characters 0 to 7 are 'v','q',' ','1','
    // ','2',' ','3'.
    EXPECT_EQ(static_cast<uint32_t>(text[7] - '0'), vq_space_read_4(dev_, lb, 2));
    vq_space_unmap(dev_, &lb);
    vq_detach(&dev_);
  }
  write_file(card_, "vq 1 2 x\n");  // a bad file fails every time
  EXPECT_NE(0, vq_attach_noex(&dev_, "x"));
  EXPECT_NE(0, vq_attach_noex(&dev_, "x"));
}

// A card polled again and again: the state an attach takes over from the
// last detach is the file's, whole, and a saved change is parsed afresh,
// so that the next write-back still updates the right places.
TEST_F(LudraSimTest, PolledCardShowsTheFileAfterHeldAndSavedWrites) {
  // Base 1 holds words at offsets 0 and 4, and the first of them carries a trailing comment that
  // must survive a save.
  write_file(card_, "ident b s c0 p0 c1 p1\nfirmware 7\nvq 1 0 5 # a\nvq 1 4 6\nmdio 2 1 2 3\n");
  // One attach, check, write, detach round. It returns the two words as seen before its own write,
  // so each call shows what the previous one saved.
  auto cycle = [&](uint32_t offset, uint32_t value) -> std::string {
    if (vq_attach_noex(&dev_, "x") != 0) return "no attach";
    const char *board = nullptr;
    vq_identify_cv2(dev_, &board, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ("b", board);
    EXPECT_EQ(7u, vq_firmware_get(dev_));
    vq_space_t lb = map(1);
    vq_space_t md = map(2, 16);
    EXPECT_EQ(3u, vq_mdio_read(dev_, md, 0, 1, 2));
    std::string seen = std::to_string(vq_space_read_4(dev_, lb, 0)) + " " +
                       std::to_string(vq_space_read_4(dev_, lb, 4));
    vq_space_write_4(dev_, lb, offset, value);
    vq_space_unmap(dev_, &lb);
    vq_space_unmap(dev_, &md);
    vq_detach(&dev_);
    return seen;
  };
  EXPECT_EQ("5 6", cycle(0, 5));  // a held value: nothing to save
  // Trace: this call sees "5 6" and saves 9 at offset 4; the next sees "5 9" and saves 8 at offset
  // 0; the last sees "8 9" and writes 8, a held value.
  EXPECT_EQ("5 6", cycle(4, 9));
  EXPECT_EQ("5 9", cycle(0, 8));
  EXPECT_EQ("8 9", cycle(0, 8));
  EXPECT_EQ(
      "ident b s c0 p0 c1 p1\nfirmware 7\nvq 1 0 0x00000008 # a\nvq 1 4 0x00000009\n"
      "mdio 2 1 2 3\n",
      read_file(card_));

  // A write that could not be saved (the file size limit) is not what the
  // next attach of the unchanged file shows.
  write_file(card_, "vq 1 0 5\n" + std::string(1024, '#') + "\n");
  // The file is 9 + 1025 = 1034 bytes, over the child's 512-byte size limit, so the child's save
  // cannot finish.
  pid_t pid = fork();
  if (pid == 0) {
    // With SIGXFSZ ignored, going past the limit makes the write fail instead of killing the
    // child.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {512, 512};
    setrlimit(RLIMIT_FSIZE, &limit);
    vq_space_t lb = nullptr;
    // Exit 3 means the attach or the map failed. _exit ends the forked copy without atexit
    // handlers or flushing stdio buffers shared with the parent.
    if (vq_attach_noex(&dev_, "x") != 0 || vq_space_map(dev_, &lb, 0, 0, 1, 0) != 0) _exit(3);
    vq_space_write_4(dev_, lb, 0, 7);
    vq_detach(&dev_);
    // Exit 2 means the failed save was not counted as a lost write.
    if (vq_sim_writes_lost() == 0) _exit(2);
    if (vq_attach_noex(&dev_, "x") != 0 || vq_space_map(dev_, &lb, 0, 0, 1, 0) != 0) _exit(3);
    // Exit 0 only if the reattached, unchanged file still shows 5, not the unsaved 7.
    _exit(vq_space_read_4(dev_, lb, 0) == 5 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(LudraSimTest, MalformedStateFileNamesFileAndLine) {
  const std::string huge(5000, '9');
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"vq 1 2 3\n\nfoo 1\n", ":3: unknown statement 'foo'"},
      {"vq 1 2\n", ":1: missing field in 'vq'"},
      {"vq 1 2 3 4\n", ":1: too many fields in 'vq'"},
      {"firmware 0x1g\n", ":1: bad number '0x1g'"},
      {"firmware -1\n", ":1: bad number '-1'"},
      {"firmware 0x\n", ":1: bad number '0x'"},
      {"firmware 08\n", ":1: bad number '08'"},
      {"firmware 0x1#\nvq 1 2 1x\n", ":2: bad number '1x'"},
      {"firmware 0x100000000\n", ":1: number out of range '0x100000000'"},
      {"mdio 1 2 3 0x10000\n", ":1: number out of range '0x10000'"},
      {"firmware " + huge + "\n", ":1: number out of range '999"},
      {"ident a b c\n", ":1: missing field in 'ident'"},
      {"# ok\nclock 1\n", ":2: missing field in 'clock'"},
      {"fail-map\n", ":1: missing field in 'fail-map'"},
      {std::string(100000, 'x') + "\n", ":1: unknown statement 'xxxx"},
  };
  // Rules shown by the cases: "08" is refused, since a leading 0 means octal. "0x1#" is accepted,
  // with a comment right after the number. Values above 32 bits are out of range, and mdio values
  // above 16 bits are too.
  for (const Case &c : cases) {
    write_file(card_, c.text);
    // CaptureStderr lives in gtest's internal namespace and catches what attach prints while it
    // fails.
    testing::internal::CaptureStderr();
    EXPECT_NE(0, vq_attach_noex(&dev_, "x")) << c.message;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(nullptr, dev_);
    EXPECT_NE(std::string::npos, err.find("ludra-sim: " + card_ + c.message)) << err;
    EXPECT_LT(err.size(), 400u) << c.message;
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
  }
}

TEST_F(LudraSimTest, TraceLogsEveryOperation) {
  std::string trace = dir_.file("trace");
  setenv("LUDRA_SIM_TRACE", trace.c_str(), 1);
  attach("vq 0x100 0x4 0xab\nmdio 0x200 1 2 0x33\n");
  vq_space_t lb = map(0x100);
  vq_space_t md = map(0x200, 16);
  vq_space_read_4(dev_, lb, 4);
  vq_space_write_4(dev_, lb, 8, 0x10);
  vq_mdio_read(dev_, md, 0, 1, 2);
  vq_mdio_write(dev_, md, 0, 1, 3, 0x44);
  vq_space_unmap(dev_, &lb);
  vq_space_unmap(dev_, &md);
  vq_detach(&dev_);
  // One line per operation, with numbers in unpadded hex. Reads log the value returned (0xab,
  // 0x33), and writes log the value written.
  EXPECT_EQ(
      "attach\n"
      "map 0x100 0x0\n"
      "map 0x200 0x10\n"
      "rd4 0x100 0x4 0xab\n"
      "wr4 0x100 0x8 0x10\n"
      "mdrd 0x200 0x1 0x2 0x33\n"
      "mdwr 0x200 0x1 0x3 0x44\n"
      "unmap\n"
      "unmap\n"
      "detach\n",
      read_file(trace));
}

TEST_F(LudraSimTest, FailMapRefusesThatBaseOnly) {
  // fail-map refuses a map at exactly 0x3000. 0x3004, four bytes on, still maps.
  attach("fail-map 0x3000\n");
  vq_space_t s = nullptr;
  EXPECT_NE(0, vq_space_map(dev_, &s, 0, 0, 0x3000, 0));
  EXPECT_EQ(nullptr, s);
  EXPECT_EQ(0, vq_space_map(dev_, &s, 0, 0, 0x3004, 0));
  vq_space_unmap(dev_, &s);
}

// A null space reads 0, drops writes and ignores unmap, and the same goes for a null handle
// pointer. A null device refuses to map.
TEST_F(LudraSimTest, UnmappedOrNullSpaceIsHarmless) {
  attach("vq 0 0 5\n");
  vq_space_t none = nullptr;
  EXPECT_EQ(0u, vq_space_read_4(dev_, none, 0));
  vq_space_write_4(dev_, none, 0, 1);
  EXPECT_EQ(0, vq_mdio_read(dev_, none, 0, 0, 0));
  vq_space_unmap(dev_, &none);
  vq_space_unmap(dev_, nullptr);
  vq_space_t s = nullptr;
  EXPECT_NE(0, vq_space_map(nullptr, &s, 0, 0, 0, 0));
  EXPECT_EQ(0u, vq_space_read_4(nullptr, s, 0));
  vq_detach(&dev_);
  // The unchanged file also shows that the write to the null space was never stored.
  EXPECT_EQ("vq 0 0 5\n", read_file(card_));  // nothing was written
}

TEST_F(LudraSimTest, ClockReadsCurrentTime) {
  // Offset 0x10 reads the nanoseconds of CLOCK_REALTIME and 0x14 its seconds, cut to 32 bits.
  // Offset 0x18, past them, reads 0.
  attach("clock 0x500 0x10\n");
  vq_space_t s = map(0x500);
  struct timespec before, after;
  clock_gettime(CLOCK_REALTIME, &before);
  uint32_t sec = vq_space_read_4(dev_, s, 0x14);
  uint32_t ns = vq_space_read_4(dev_, s, 0x10);
  clock_gettime(CLOCK_REALTIME, &after);
  EXPECT_GE(sec, static_cast<uint32_t>(before.tv_sec));
  EXPECT_LE(sec, static_cast<uint32_t>(after.tv_sec));
  EXPECT_LT(ns, 1000000000u);
  EXPECT_EQ(0u, vq_space_read_4(dev_, s, 0x18));
  vq_space_unmap(dev_, &s);
}

// Each process sets its own bits of one word, one read-modify-write per
// attach.  Without the lock, some of the 600 updates would be lost.
void count_in_half(int shift, int times) {
  for (int i = 0; i < times; ++i) {
    vq_dev_t dev = nullptr;
    if (vq_attach_noex(&dev, "x") != 0) _exit(2);
    vq_space_t s = nullptr;
    if (vq_space_map(dev, &s, 0, 0, 0x100, 0) != 0) _exit(3);
    uint32_t w = vq_space_read_4(dev, s, 0);
    uint32_t half = (w >> shift) & 0xFFFF;
    w = (w & ~(0xFFFFu << shift)) | ((half + 1) << shift);
    vq_space_write_4(dev, s, 0, w);
    vq_space_unmap(dev, &s);
    vq_detach(&dev);
  }
}

// Two children each count one half 300 times. 300 is 0x12c, so the expected word is 0x012c012c,
// written back over the file's line with the header comment kept.
TEST_F(LudraSimTest, TwoProcessesNeverLoseAnUpdate) {
  write_file(card_, "# shared word\nvq 0x100 0 0\n");
  constexpr int kTimes = 300;
  pid_t a = fork();
  if (a == 0) {
    count_in_half(0, kTimes);
    _exit(0);
  }
  pid_t b = fork();
  if (b == 0) {
    count_in_half(16, kTimes);
    _exit(0);
  }
  int sa = -1, sb = -1;
  waitpid(a, &sa, 0);
  waitpid(b, &sb, 0);
  EXPECT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0);
  EXPECT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0);
  ASSERT_EQ(0, vq_attach_noex(&dev_, "x"));
  vq_space_t s = map(0x100);
  EXPECT_EQ(static_cast<uint32_t>(kTimes << 16 | kTimes), vq_space_read_4(dev_, s, 0));
  vq_space_unmap(dev_, &s);
  vq_detach(&dev_);
  EXPECT_EQ("# shared word\nvq 0x100 0 0x012c012c\n", read_file(card_));
}

}  // namespace
