// framekit and kvoplay on captures written and read by tools no one here
// wrote: editcap converts, tcpdump filters, capinfos and tshark read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace {

using namespace orvik_test;

bool have(const char *tool) {
  return run("/bin/sh", {"-c", std::string("command -v ") + tool}).status == 0;
}

class CaptureToolsTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char *tool : {"editcap", "capinfos", "tshark", "tcpdump"})
      if (!have(tool)) GTEST_SKIP() << tool << " is not installed (wireshark-common, tshark, tcpdump)";
    // 300 frames of 60 to 359 bytes; bytes 0-1 and 12-13 vary by frame.
    std::string pcap = pcap_global_header();
    for (int i = 0; i < 300; ++i) {
      std::string data = frame_bytes(60 + i, i);
      data[12] = static_cast<char>(i % 3 == 0 ? 0x08 : 0x86), data[13] = static_cast<char>(i % 3 == 0 ? 0x00 : 0xdd);
      pcap += pcap_record(1700000000 + i / 7, (i * 12347) % 1000000, data, 60 + i + i % 5);
    }
    write_file(path("in.pcap"), pcap);
  }

  std::string path(const std::string &name) const { return dir_.file(name); }
  RunResult sh(const std::string &command, const RunOptions &opts = {}) const {
    return run("/bin/sh", {"-c", command}, opts);
  }
  RunResult framekit(const std::vector<std::string> &args) const {
    return run(program("framekit"), args, RunOptions{{}, dir_.path(), ""});
  }
  // Every frame as tshark sees it: time, lengths and bytes.
  std::string frames_of(const std::string &file) const {
    RunResult r = sh("tshark -r '" + file +
                     "' -T fields -e frame.time_epoch -e frame.len -e frame.cap_len && tshark -x -r '" +
                     file + "'");
    EXPECT_EQ(r.status, 0) << file << ": " << r.err;
    return r.out;
  }
  // The frame list framekit prints for a capture.
  std::string listed(const std::string &file) const {
    RunResult r = framekit({"-f", file, "-l"});
    EXPECT_EQ(r.status, 0) << file << ": " << r.err;
    return r.out.substr(r.out.find("-----"));
  }
  std::string capinfo(const std::string &file, const char *flags) const {
    RunResult r = sh(std::string("capinfos -T -r ") + flags + " '" + file + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(r.out.find('\t'));  // without the file name
  }

  TempDir dir_;
};

// editcap's conversions load to the same frames and save them so.
TEST_F(CaptureToolsTest, ConvertedCapturesLoadAndSaveTheSameFrames) {
  ASSERT_EQ(sh("editcap -F nsecpcap '" + path("in.pcap") + "' '" + path("ns.pcap") + "'").status, 0);
  std::string want = frames_of(path("ns.pcap"));
  for (const char *format : {"pcapng", "nsecpcap", "pcap"}) {
    std::string in = path(std::string("in.") + format), out = path(std::string("out.") + format);
    ASSERT_EQ(sh("editcap -F " + std::string(format) + " '" + path("in.pcap") + "' '" + in + "'").status, 0);
    RunResult r = framekit({"-f", in, "-s", out});
    ASSERT_EQ(r.status, 0) << format << ": " << r.err;
    EXPECT_TRUE(listed(in) == listed(path("in.pcap"))) << format;
    // Saved as classic PCAP: time resolution of the input, nanoseconds for pcapng.
    EXPECT_EQ(capinfo(out, "-t"), format == std::string("pcap") ? "\tpcap\n" : "\tnsecpcap\n")
        << format;
    EXPECT_EQ(capinfo(out, "-c"), "\t300\n") << format;
  }
  // tshark sees the frames of the pcapng saved as PCAP as they were.
  ASSERT_EQ(sh("editcap -F nsecpcap '" + path("out.pcapng") + "' '" + path("out.ns") + "'").status, 0);
  EXPECT_TRUE(frames_of(path("out.ns")) == want);
  // Read from a pipe, a pcapng saves the same.
  ASSERT_EQ(sh("cat '" + path("in.pcapng") + "' | '" + program("framekit") + "' -f /dev/stdin -s '" +
               path("piped.pcap") + "'").status, 0);
  EXPECT_EQ(read_file(path("piped.pcap")), read_file(path("out.pcapng")));
}

// --filter keeps what tcpdump keeps, in the same order, from either format.
TEST_F(CaptureToolsTest, FilterMatchesTcpdump) {
  ASSERT_EQ(sh("editcap -F pcapng '" + path("in.pcap") + "' '" + path("in.pcapng") + "'").status, 0);
  const char *expressions[] = {"ether[0] & 1 = 0", "ip6", "not ether proto 0x86dd",
                               "len > 200 and ether[1] < 128"};
  for (const char *expr : expressions) {
    for (const char *in : {"in.pcap", "in.pcapng"}) {
      std::string mine = path("mine.pcap"), theirs = path("theirs.pcap");
      RunResult r = framekit({"-f", path(in), "--filter", expr, "-s", mine});
      ASSERT_EQ(r.status, 0) << expr << ": " << r.err;
      ASSERT_EQ(sh(std::string("tcpdump -r '") + path(in) + "' -w '" + theirs + "' '" + expr + "'").status, 0);
      EXPECT_EQ(capinfo(mine, "-c"), capinfo(theirs, "-c")) << expr << " on " << in;
      // From a classic file both write the same bytes; from pcapng the
      // time resolutions differ, the frames do not.
      if (in == std::string("in.pcap"))
        EXPECT_TRUE(read_file(mine) == read_file(theirs)) << expr;
      else
        EXPECT_TRUE(listed(mine) == listed(theirs)) << expr;
    }
  }
}

TEST_F(CaptureToolsTest, SnaplenCutsFramesAndTheHeader) {
  std::string out = path("cut.pcap");
  ASSERT_EQ(framekit({"-f", path("in.pcap"), "--snaplen", "100", "-l", "-s", out}).status, 0);
  uint32_t snaplen = 0;
  memcpy(&snaplen, read_file(out).data() + 16, sizeof snaplen);
  EXPECT_EQ(snaplen, 100u);
  RunResult t = sh("tshark -r '" + out + "' -T fields -e frame.len -e frame.cap_len");
  RunResult u = sh("tshark -r '" + path("in.pcap") + "' -T fields -e frame.len");
  std::istringstream cut(t.out), orig(u.out);
  int n = 0;
  for (int len, cap, want; cut >> len >> cap && orig >> want; ++n) {
    EXPECT_EQ(len, want) << n;
    EXPECT_EQ(cap, std::min(100, 60 + n)) << n;
  }
  EXPECT_EQ(n, 300);
}

// What framekit and kvoplay refuse: a message, status 1, nothing written
// or sent.
TEST_F(CaptureToolsTest, RefusedInputsAndOptions) {
  write_file(path("text.txt"), "not a capture at all\n");
  // Two interfaces of different link types.
  ASSERT_EQ(sh("editcap -F pcapng -T ieee-802-11 '" + path("in.pcap") + "' '" + path("wifi.pcapng") +
               "' && editcap -F pcapng '" + path("in.pcap") + "' '" + path("eth.pcapng") +
               "' && mergecap -F pcapng -w '" + path("mixed.pcapng") + "' '" + path("eth.pcapng") +
               "' '" + path("wifi.pcapng") + "'").status, 0);
  struct Case {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{"-f", "text.txt"}, "text.txt' is neither a PCAP nor a pcapng capture"},
      {{"-f", "mixed.pcapng"}, "interfaces of different link types"},
      {{"-f", "in.pcap", "--filter", "ether[0] ==="}, "syntax error"},
      {{"-f", "in.pcap", "--filter", "nosuchproto"}, "can't parse filter expression"},
      {{"-f", "in.pcap", "--filter", "ether[0] = 1 and ether[0] = 2"}, "rejects all packets"},
      {{"-f", "in.pcap", "--snaplen", "0"}, "Cannot parse <bytes> `0'"},
      {{"-f", "in.pcap", "-S", "12x"}, "Cannot parse <bytes> `12x'"},
      {{"-f", "in.pcap", "-S", "4294967296"}, "Cannot parse <bytes>"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-s", "out.pcap"});
    RunResult r = framekit(args);
    std::string what = testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << what << ": " << r.err;
    EXPECT_FALSE(file_exists(path("out.pcap"))) << what;
  }
  for (const char *in : {"text.txt", "mixed.pcapng"}) {
    RunOptions o{{{"KVO2_SIM_OUT", path("sent.pcap")}}, dir_.path(), ""};
    RunResult r = run(program("kvoplay"), {"-f", in}, o);
    EXPECT_EQ(r.status, 1) << in;
    EXPECT_NE(r.err.find(std::string(in) + "'"), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(path("sent.pcap"))) << in;
  }
}

// The failing save's reason follows its warning; --clone works as the
// usage line says.
TEST_F(CaptureToolsTest, SaveFailureReasonAndCloneOption) {
  RunResult r = framekit({"-f", path("in.pcap"), "-s", "/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "framekit: Error during save_file\nframekit: No space left on device\n");
  r = framekit({"-f", path("in.pcap"), "--clone", "0:2", "-s", path("cloned.pcap")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(capinfo(path("cloned.pcap"), "-c"), "\t301\n");
}

// The simulated transmit path writes what it was handed: the frames of a
// pcapng, paced from their own times.
TEST_F(CaptureToolsTest, ReplayOfPcapngSendsEveryFrame) {
  ASSERT_EQ(sh("editcap -F pcapng '" + path("in.pcap") + "' '" + path("in.pcapng") + "'").status, 0);
  RunOptions o{{{"KVO2_SIM_OUT", path("sent.pcap")}}, dir_.path(), ""};
  RunResult r = run(program("kvoplay"), {"-f", "in.pcapng"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(capinfo(path("sent.pcap"), "-c"), "\t300\n");
  RunResult sent = sh("tshark -r '" + path("sent.pcap") + "' -T fields -e frame.cap_len -x");
  RunResult orig = sh("tshark -r '" + path("in.pcap") + "' -T fields -e frame.cap_len -x");
  EXPECT_TRUE(sent.out == orig.out);
}

// Every capture a load does not read to its end: framekit and kvoplay take
// the frames before the damage, warn once with the file, the frames and
// the byte offset, and end with status 1; framekit saves those frames
// elsewhere but never over the input, whatever name it goes by.  The PCAP
// variants editcap writes load as tshark reads them, and what is no
// capture is refused at its first bytes, even from a device or a pipe
// that never ends.
TEST_F(CaptureToolsTest, DamagedVariantAndEndlessInputs) {
  const std::string in = read_file(path("in.pcap"));
  std::string impossible = in;
  const uint32_t huge = 0x7fffffff;
  memcpy(&impossible[24 + 8], &huge, 4);  // the first record's captured length
  write_file(path("impossible.pcap"), impossible);
  ASSERT_EQ(sh("head -c 1000 '" + path("in.pcap") + "' > '" + path("head.pcap") + "'").status, 0);
  // A pcapng whose second packet block claims more captured bytes than it holds.
  ASSERT_EQ(sh("editcap -F pcapng '" + path("in.pcap") + "' '" + path("ng.pcapng") + "'").status, 0);
  std::string ng = read_file(path("ng.pcapng"));
  size_t second = 0;
  for (size_t off = 0, packets = 0; off + 8 <= ng.size() && second == 0;) {
    uint32_t type, len;
    memcpy(&type, &ng[off], 4);
    memcpy(&len, &ng[off + 4], 4);
    if (type == 6 && ++packets == 2) second = off;
    off += len;
  }
  ASSERT_NE(second, 0u);
  memcpy(&ng[second + 20], &huge, 4);
  write_file(path("oversized.pcapng"), ng);

  enum Source { kFile, kEditcap, kEditcapCut, kDevice, kPipe };
  struct Case {
    const char *name;
    Source source;
    std::string file;  // in the test's directory, an editcap format, a device or a shell command
    int frames;        // loaded; -1: refused
    long damage;       // where the damage starts; -1: whole
  } cases[] = {
      {"impossible length in record 1", kFile, "impossible.pcap", 0, 24},
      {"cut in a record", kFile, "head.pcap", 11, 915},
      {"oversized packet block", kFile, "oversized.pcapng", 1, static_cast<long>(second)},
      {"Nokia", kEditcap, "nokiapcap", 300, -1},
      {"Red Hat 6.1", kEditcap, "rh6_1pcap", 300, -1},
      {"modified", kEditcap, "modpcap", 300, -1},
      {"SuSE 6.3", kEditcap, "suse6_3pcap", 300, -1},
      {"nanoseconds", kEditcap, "nsecpcap", 300, -1},
      // The variants cut short within the first records: their frames before the cut, as capinfos counts them.
      {"Nokia cut", kEditcapCut, "nokiapcap", 4, 350},
      {"Red Hat 6.1 cut", kEditcapCut, "rh6_1pcap", 4, 366},
      {"SuSE 6.3 cut", kEditcapCut, "suse6_3pcap", 4, 382},
      {"a device", kDevice, "/dev/zero", -1, -1},
      {"a pipe of text that does not end", kPipe, "(printf 'no capture'; exec sleep 10)", -1, -1},
      {"a pipe of a capture", kPipe, "cat in.pcap", 300, -1},
  };
  for (const auto &c : cases) {
    const std::string &name = c.file;
    std::string input = c.source == kDevice ? name : path(name);
    bool piped = c.source == kPipe;
    if (c.source == kEditcap || c.source == kEditcapCut) {
      input = path(name + ".cap");
      ASSERT_EQ(sh("editcap -F " + name + " '" + path("in.pcap") + "' '" + input + "'").status, 0);
    }
    if (c.source == kEditcapCut) {
      ASSERT_EQ(sh("head -c 400 '" + input + "' > '" + input + ".cut'").status, 0);
      input += ".cut";
      RunResult peer = sh("capinfos -c '" + input + "'");
      EXPECT_NE(peer.err.find("after reading " + std::to_string(c.frames) + " packets"),
                std::string::npos)
          << c.name << ": " << peer.err;
    }
    // framekit lists and saves; a pipe is a fifo whose writer ends with the run.
    std::string out = path("out.pcap");
    std::string run_it = "timeout 5 '" + program("framekit") + "' -f '%s' -l -s '" + out + "'";
    std::string command = piped ? "cd '" + dir_.path() + "' && rm -f fifo && mkfifo fifo && { " +
                                      name + " > fifo & } && " + "w=$!; " +
                                      std::string(run_it).replace(run_it.find("%s"), 2, "fifo") +
                                      "; s=$?; kill $w 2>/dev/null; exit $s"
                                : std::string(run_it).replace(run_it.find("%s"), 2, input);
    remove(out.c_str());
    RunResult r = sh(command);
    if (c.frames < 0) {
      EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
      EXPECT_NE(r.err.find("is neither a PCAP nor a pcapng capture"), std::string::npos) << c.name;
      continue;
    }
    size_t listed_frames = 0;
    for (size_t at = r.out.find(", ts:"); at != std::string::npos; at = r.out.find(", ts:", at + 1))
      ++listed_frames;
    EXPECT_EQ(listed_frames, static_cast<size_t>(c.frames)) << c.name;
    EXPECT_EQ(capinfo(out, "-c"), "\t" + std::to_string(c.frames) + "\n") << c.name;
    if (c.damage < 0) {
      EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
      EXPECT_EQ(r.err, "") << c.name;
      // The frames as Wireshark's reader (tshark's) takes them from the
      // variant, written as a plain capture: byte for byte what framekit saved.
      if (c.source == kEditcap) {
        std::string plain = path("plain.pcap");
        const char *format = name == "nsecpcap" ? "nsecpcap" : "pcap";
        ASSERT_EQ(sh(std::string("editcap -F ") + format + " '" + input + "' '" + plain + "'").status, 0);
        EXPECT_TRUE(read_file(out) == read_file(plain)) << c.name;
      }
      continue;
    }
    std::string warning = "`" + input + "' appears to have been cut short or damaged at byte " +
                          std::to_string(c.damage) + ": " + std::to_string(c.frames) + " frame" +
                          (c.frames == 1 ? "" : "s") + " loaded\n";
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, "framekit: " + warning) << c.name;
    // Never over the input, also under another name for the same file.
    std::string before = read_file(input), alias = path("alias");
    remove(alias.c_str());
    ASSERT_EQ(link(input.c_str(), alias.c_str()), 0);
    RunResult over = framekit({"-f", input, "-d", "0", "-s", alias});
    EXPECT_EQ(over.status, 1) << c.name;
    EXPECT_NE(over.err.find("not saving over `" + alias + "'"), std::string::npos) << over.err;
    EXPECT_TRUE(read_file(input) == before) << c.name;
    // kvoplay sends the frames before the damage, then warns.
    RunOptions o{{{"KVO2_SIM_OUT", path("sent.pcap")}}, dir_.path(), ""};
    RunResult sent = run(program("kvoplay"), {"-q", "-f", input}, o);
    EXPECT_EQ(sent.status, 1) << c.name;
    EXPECT_EQ(sent.err, "kvoplay: " + warning) << c.name;
    EXPECT_EQ(capinfo(path("sent.pcap"), "-c"), "\t" + std::to_string(c.frames) + "\n") << c.name;
  }
}

}  // namespace

namespace {

// framekit's frame lists, time shifts, duplicate removal and splits
// against editcap's on a capture tcpdump wrote (and a copy of it that
// mergecap interleaved with itself, every frame twice): the files must be
// the same bytes.  framekit numbers frames from 0, editcap from 1.
class EditcapPeerTest : public CaptureToolsTest {
 protected:
  // Both outputs of a case, or a failure naming it.
  void expect_same(const std::string &what, const std::vector<std::string> &ours,
                   const std::string &theirs, const std::string &our_out,
                   const std::string &their_out) {
    RunResult r = framekit(ours);
    ASSERT_EQ(r.status, 0) << what << ": " << r.err;
    RunResult e = sh(theirs);
    ASSERT_EQ(e.status, 0) << what << ": " << e.err;
    EXPECT_EQ(read_file(our_out), read_file(their_out)) << what;
    EXPECT_NE(read_file(our_out).size(), 0u) << what;
  }
  // framekit's split of input (status: what framekit ends with) against
  // editcap's: the same file names after the prefix, the same bytes.
  void expect_same_split(const std::string &input, const std::vector<std::string> &split_args,
                         const std::string &editcap, int status) {
    const std::string mine = "fk" + std::to_string(splits_), peer = "ec" + std::to_string(splits_++);
    std::vector<std::string> args = {"-q", "-f", input, "-s", path(mine + ".pcap")};
    args.insert(args.end(), split_args.begin(), split_args.end());
    RunResult r = framekit(args);
    ASSERT_EQ(r.status, status) << editcap << ": " << r.err;
    sh("editcap -F pcap " + editcap + " '" + input + "' '" + path(peer + ".pcap") + "'");
    std::vector<std::string> names = split_files(mine), peers = split_files(peer);
    ASSERT_GT(names.size(), 1u) << editcap;
    EXPECT_EQ(names, peers) << editcap;
    for (size_t i = 0; i < names.size() && i < peers.size(); ++i)
      EXPECT_TRUE(read_file(path(mine + names[i])) == read_file(path(peer + peers[i])))
          << editcap << " " << input << " " << names[i];
  }
  // The files a split wrote, by name, in order.
  std::vector<std::string> split_files(const std::string &prefix) const {
    RunResult r = sh("cd '" + dir_.path() + "' && ls " + prefix + "_*");
    std::vector<std::string> names;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);) names.push_back(l.substr(prefix.size()));
    return names;
  }
  int splits_ = 0;
};

TEST_F(EditcapPeerTest, ListsShiftsAndDuplicatesGiveEditcapsBytes) {
  const std::string us = ORVIK_SOURCE_DIR "/tests/data/udp-lo-us.pcap";
  const std::string ns = ORVIK_SOURCE_DIR "/tests/data/udp-lo-ns.pcap";
  const std::string dup = path("dup.pcap");
  ASSERT_EQ(sh("mergecap -F pcap -w '" + dup + "' '" + us + "' '" + us + "'").status, 0);
  const std::string ours = path("ours.pcap"), theirs = path("theirs.pcap");
  struct Case {
    std::string input;
    std::vector<std::string> args;
    std::string editcap;  // options before the files, then after them
    std::string after;
  } cases[] = {
      {us, {"--delete", "0-2,9,29-"}, "-F pcap", "1-3 10 30-36"},
      {us, {"--delete", "5", "--delete", "7-8"}, "-F pcap", "6 8-9"},
      {us, {"-d", "1", "-d", "3", "-D", "5:6", "-D", "6:9"}, "-F pcap", "2 4 6-10"},
      {us, {"--keep", "0-2,9,29-"}, "-F pcap -r", "1-3 10 30-36"},
      {us, {"--keep", "35"}, "-F pcap -r", "36"},
      {ns, {"--delete", "0,35"}, "-F nsecpcap", "1 36"},
      {us, {"--time-shift", "1.5"}, "-F pcap -t 1.5", ""},
      {us, {"--time-shift", "-100.25"}, "-F pcap -t -100.25", ""},
      {us, {"--time-shift", "0.0000019"}, "-F pcap -t 0.0000019", ""},
      {us, {"--time-shift", "-0.0000005"}, "-F pcap -t -0.0000005", ""},
      {ns, {"--time-shift", "-0.000000001"}, "-F nsecpcap -t -0.000000001", ""},
      {dup, {"--dedup"}, "-F pcap -d", ""},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"-q", "-f", c.input, "-s", ours};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string what = c.args[0] + " " + c.args[1 % c.args.size()];
    expect_same(what, args,
                "editcap " + c.editcap + " '" + c.input + "' '" + theirs + "' " + c.after, ours,
                theirs);
  }
}

TEST_F(EditcapPeerTest, SplitsGiveEditcapsFiles) {
  const std::string us = ORVIK_SOURCE_DIR "/tests/data/udp-lo-us.pcap";
  struct Case {
    std::string input;
    std::vector<std::string> args;
    std::string editcap;
  } cases[] = {
      {us, {"--split-count", "10"}, "-c 10"},
      {path("in.pcap"), {"--split-count", "64"}, "-c 64"},
      // Copied through memory: the frames are no longer the file's.
      {us, {"--split-count", "7", "--keep", "0-"}, "-c 7"},
      // One file per 10 ms from the first frame, empty ones too.
      {us, {"--split-seconds", "0.01"}, "-i 0.01"},
      {path("in.pcap"), {"--split-seconds", "3"}, "-i 3"},
  };
  for (const Case &c : cases) expect_same_split(c.input, c.args, c.editcap, 0);
}

// A large capture's split files are copied while it loads; they stay only
// when the load proves the file holds the frames record for record.
TEST_F(EditcapPeerTest, SplitsCopiedWhileLoadingGiveEditcapsFiles) {
  std::string pcap = pcap_global_header();
  for (int i = 0; i < 70000; ++i) pcap += pcap_record(1700000000 + i / 5000, i, frame_bytes(60, i), 60);
  write_file(path("big.pcap"), pcap);
  // Cut short in the last record: the files before the cut are the same.
  write_file(path("cut.pcap"), pcap.substr(0, pcap.size() - 10));
  // Nokia's records hold 24 bytes, not 16: the file's bytes are no copy
  // of the frames.
  ASSERT_EQ(sh("editcap -F nokiapcap '" + path("big.pcap") + "' '" + path("nokia.pcap") + "'").status, 0);
  expect_same_split(path("big.pcap"), {"--split-count", "16000"}, "-c 16000", 0);
  expect_same_split(path("nokia.pcap"), {"--split-count", "16000"}, "-c 16000", 0);
  expect_same_split(path("cut.pcap"), {"--split-count", "16000"}, "-c 16000", 1);

  // Files of the same names are replaced only once the load has ended
  // well: a second split over the first gives the same files, and a
  // split refused after the load (its input cut short, and it would be
  // saved over) leaves them as they were.
  // Three times the frames, so that copies are under way long before the
  // load ends.
  const std::vector<std::string> args = {"-q", "-f", path("cap.pcap"), "-s", path("cap.pcap"),
                                         "--split-count", "16000"};
  pcap += pcap.substr(24) + pcap.substr(24);
  write_file(path("cap.pcap"), pcap);
  ASSERT_EQ(framekit(args).status, 0);
  const std::vector<std::string> names = split_files("cap");
  ASSERT_EQ(names.size(), 14u);
  std::vector<std::string> first;
  for (const std::string &n : names) first.push_back(read_file(path("cap" + n)));
  ASSERT_EQ(framekit(args).status, 0);
  write_file(path("cap.pcap"), pcap.substr(0, pcap.size() - 10));
  RunResult refused = framekit(args);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("not saving over"), std::string::npos) << refused.err;
  EXPECT_EQ(split_files("cap"), names);
  for (size_t i = 0; i < names.size(); ++i)
    EXPECT_TRUE(read_file(path("cap" + names[i])) == first[i]) << names[i];
}

}  // namespace

namespace {

// kvoplay --stats against capinfos of what the simulated transmit path
// wrote, one record a frame at its transmit time: frames, bytes, duration
// and rates.  Two files as one schedule, at an even 2500.5 frames/s.
TEST_F(CaptureToolsTest, KvoplayStatsSummaryMatchesCapinfosOfTheSentFrames) {
  const std::string us = ORVIK_SOURCE_DIR "/tests/data/udp-lo-us.pcap";
  const std::string sent = path("sent.pcap");
  RunOptions opts{{{"KVO2_SIM_OUT", sent}, {"KVO2_SIM_LOG", ""}, {"TESSEL_VERBOSE", ""}}, "", ""};
  // Small times: capinfos computes in double precision.
  RunResult r = run(program("kvoplay"), {"-q", "-t", "1s0ns", "-f", us, "-f", path("in.pcap"),
                                         "--pps", "2500.5", "--limit", "200", "--stats"},
                    opts);
  ASSERT_EQ(r.status, 0) << r.err;
  unsigned long long frames = 0, bytes = 0, sec = 0, nsec = 0;
  double bps = 0, mbps = 0, pps = 0;
  size_t at = r.out.find("Actual: ");
  ASSERT_NE(at, std::string::npos) << r.out;
  ASSERT_EQ(sscanf(r.out.c_str() + at,
                   "Actual: %llu packets (%llu bytes) sent in %llu.%9llu seconds\n"
                   "Rated: %lf Bps, %lf Mbps, %lf pps",
                   &frames, &bytes, &sec, &nsec, &bps, &mbps, &pps),
            7)
      << r.out;
  // capinfos: packets, data bytes, duration, byte rate, bit rate, packet rate.
  RunResult c = sh("capinfos -T -r -M -c -d -u -y -i -x '" + sent + "'");
  ASSERT_EQ(c.status, 0) << c.err;
  unsigned long long cframes = 0, cbytes = 0;
  double cduration = 0, cbps = 0, cbits = 0, cpps = 0;
  ASSERT_EQ(sscanf(c.out.substr(c.out.find('\t')).c_str(), "%llu %llu %lf %lf %lf %lf", &cframes,
                   &cbytes, &cduration, &cbps, &cbits, &cpps),
            6)
      << c.out;
  EXPECT_EQ(frames, 200u);  // --limit, over both files
  EXPECT_EQ(frames, cframes);
  EXPECT_EQ(bytes, cbytes);
  // 199 gaps of 1 / 2500.5 s, each cut to the nanosecond only at the end.
  EXPECT_EQ(sec * 1000000000ull + nsec, 199ull * 1000000000ull * 2 / 5001);
  EXPECT_NEAR(sec + nsec / 1e9, cduration, 1e-9);
  EXPECT_NEAR(bps, cbps, cbps * 1e-6);
  EXPECT_NEAR(mbps * 1e6, cbits, cbits * 1e-6);
  EXPECT_NEAR(pps, cpps, cpps * 1e-6);
  // Today's lines stay.
  EXPECT_NE(r.out.find("Amount of sent packets: 200\nFrames handed over: 200\n"), std::string::npos);
}

TEST_F(CaptureToolsTest, KvoplayRefusesTwoPacingModesAndRatesOfZero) {
  struct Case {
    std::vector<std::string> args;
    const char *err;
  } cases[] = {
      {{"--pps", "10", "--mbps", "1"}, "kvoplay: options --pps and --mbps cannot be combined"},
      {{"-i", "0s100ns", "--topspeed"}, "kvoplay: options -i and --topspeed cannot be combined"},
      {{"--topspeed", "-B", "1G"}, "kvoplay: options --topspeed and -B cannot be combined"},
      {{"--pps", "0"}, "kvoplay: invalid rate `0' for option --pps"},
      {{"--mbps", "0.0"}, "kvoplay: invalid rate `0.0' for option --mbps"},
      {{"--topspeed", "--link-speed", "0G"}, "kvoplay: invalid rate `0G' for option --link-speed"},
      {{"--link-speed", "1G"}, "kvoplay: option --link-speed applies only to --topspeed"},
      {{"--limit", "0"}, "kvoplay: invalid count `0' for option --limit"},
      {{"--duration", "0"}, "kvoplay: invalid time `0' for option --duration"},
      {{"-x", "2", "--pps", "5"}, "kvoplay: option -x applies only to capture-gap pacing"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"-q", "-N", "-f", path("in.pcap")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run(program("kvoplay"), args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
  }
  RunResult v = run(program("kvoplay"), {"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out.rfind("kvoplay ", 0), 0u) << v.out;
}

}  // namespace
