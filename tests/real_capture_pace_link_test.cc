// kvoplay and framekit on captures that tcpdump and dumpcap wrote: the
// replay keeps each capture's own pace whatever its time unit, only
// Ethernet goes to the card, other link layers become Ethernet without
// changing anything above them, and -r keeps to Ethernet.  tshark reads
// every result back.
//
// The captures in tests/data were made on lo from a few UDP datagrams over
// IPv4 and IPv6 (and the ICMP port-unreachable answers), sent at uneven
// gaps of 0.2 to 21 ms:
//   udp-lo-us.pcap       tcpdump -i lo -w (microseconds)
//   udp-lo-ns.pcap       tcpdump -i lo --time-stamp-precision=nano -w
//   udp-lo.pcapng        dumpcap -i lo -w
//   udp-any-sll.pcap     tcpdump -i any -y LINUX_SLL -w
//   udp-any-sll2.pcap    tcpdump -i any -w (LINUX_SLL2), then editcap -F pcap -r ... 1-12
//   udp-rawip.pcap       editcap -F pcap -C 14 -T rawip -r udp-lo-us.pcap ... 1-12
//   udp-rawip4.pcap      the IPv4 frames of udp-lo-us.pcap (tshark -Y ip -F pcap -w),
//                        then editcap -F pcap -C 14 -T rawip4 -r ... 1-4
//   udp-rawip6.pcapng    the same for IPv6: tshark -Y ipv6, editcap -F pcapng -C 14 -T rawip6
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

using namespace orvik_test;

std::string data(const std::string &name) {
  return std::string(ORVIK_SOURCE_DIR) + "/tests/data/" + name;
}

struct LinkCapture {
  const char *file;
  const char *link_text;  // as the refusal names it
  const char *header;     // the cooked header (tshark's field prefix), or "" for raw IP
};
const LinkCapture kOtherLinks[] = {
    {"udp-any-sll.pcap", "link type 113 (LINUX_SLL)", "sll"},
    {"udp-any-sll2.pcap", "link type 276 (LINUX_SLL2)", "sll"},
    {"udp-rawip.pcap", "link type 101 (RAW)", ""},
    {"udp-rawip4.pcap", "link type 228 (IPV4)", ""},
    {"udp-rawip6.pcapng", "link type 229 (IPV6)", ""},
};

// What tshark decodes above the link layer, and each frame's time.
const char kUpperFields[] =
    "-e frame.time_epoch -e ip.src -e ip.dst -e ip.len -e ipv6.src -e ipv6.dst -e udp.srcport "
    "-e udp.dstport -e udp.payload -e icmp.type -e _ws.malformed";

class RealCaptureTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char *tool : {"tshark", "capinfos", "mergecap"})
      if (run("/bin/sh", {"-c", std::string("command -v ") + tool}).status != 0)
        GTEST_SKIP() << tool << " is not installed (tshark, wireshark-common)";
  }
  std::string path(const std::string &name) const { return dir_.file(name); }
  std::string tshark(const std::string &file, const std::string &args) const {
    RunResult r = run("/bin/sh", {"-c", "tshark -r '" + file + "' " + args + " 2>/dev/null"});
    EXPECT_EQ(r.status, 0) << file;
    return r.out;
  }
  // The files one after another in one pcapng (interfaces of their own
  // link types), so that one tshark run reads them all.
  std::string merged(const std::vector<std::string> &files, const std::string &name) const {
    std::string command = "mergecap -a -F pcapng -w '" + path(name) + "'";
    for (const std::string &f : files) command += " '" + f + "'";
    RunResult r = run("/bin/sh", {"-c", command});
    EXPECT_EQ(r.status, 0) << r.err;
    return path(name);
  }
  // Each frame's time in the nanosecond PCAP the transmit path wrote,
  // minus the first frame's, as tshark prints frame.time_relative.
  std::string sent_relative_times() const {
    std::string s = read_file(path("sent.pcap"));
    EXPECT_EQ(s.substr(0, 4), std::string("\x4d\x3c\xb2\xa1", 4));
    std::string out;
    uint64_t first = 0;
    for (size_t off = 24; off + 16 <= s.size();) {
      uint32_t rec[4];
      memcpy(rec, s.data() + off, sizeof rec);
      uint64_t ns = uint64_t{rec[0]} * 1000000000u + rec[1];
      if (off == 24) first = ns;
      char line[32];
      snprintf(line, sizeof line, "%llu.%09llu\n", static_cast<unsigned long long>((ns - first) / 1000000000u),
               static_cast<unsigned long long>((ns - first) % 1000000000u));
      out += line;
      off += 16 + rec[2];
    }
    return out;
  }
  RunResult kvoplay(const std::vector<std::string> &args) const {
    RunOptions o{{{"KVO2_SIM_OUT", path("sent.pcap")}, {"TESSEL_VERBOSE", ""}}, dir_.path(), ""};
    return run(program("kvoplay"), args, o);
  }
  RunResult framekit(const std::vector<std::string> &args) const {
    return run(program("framekit"), args, RunOptions{{}, dir_.path(), ""});
  }

  TempDir dir_;
};

TEST_F(RealCaptureTest, ReplayKeepsEachCapturesOwnPaceToTheNanosecond) {
  // Nanoseconds under the microsecond magic, as some capture hardware
  // writes them: tcpdump's nanosecond capture with the magic of a
  // microsecond one (a1b23c4d becomes a1b2c3d4).
  std::string ns = read_file(data("udp-lo-ns.pcap"));
  ASSERT_EQ(ns.substr(0, 4), std::string("\x4d\x3c\xb2\xa1", 4));
  write_file(path("ns-as-us.pcap"), std::string("\xd4\xc3\xb2\xa1", 4) + ns.substr(4));
  const std::string relative = "-T fields -e frame.time_relative";
  std::string us_times = tshark(data("udp-lo-us.pcap"), relative),
              ns_times = tshark(data("udp-lo-ns.pcap"), relative),
              ng_times = tshark(data("udp-lo.pcapng"), relative);
  struct Case {
    std::string file;
    const std::string &want;  // tshark's times of the capture (of the true one for ns-as-us)
    const char *unit;
    bool note;
  } cases[] = {
      {data("udp-lo-us.pcap"), us_times, "microseconds", false},
      {data("udp-lo-ns.pcap"), ns_times, "nanoseconds", false},
      {data("udp-lo.pcapng"), ng_times, "nanoseconds", false},
      {path("ns-as-us.pcap"), ns_times, "nanoseconds", true},
  };
  for (const Case &c : cases) {
    RunResult r = kvoplay({"-f", c.file, "--stats"});
    ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
    ASSERT_EQ(std::count(c.want.begin(), c.want.end(), '\n'), 36) << c.file;
    EXPECT_EQ(sent_relative_times(), c.want) << c.file;
    EXPECT_NE(r.out.find(std::string("Capture time unit: ") + c.unit + "\n"), std::string::npos)
        << c.file << ": " << r.out;
    size_t notes = 0;
    for (size_t at = 0; (at = r.err.find("nanosecond times under the microsecond magic", at)) !=
                        std::string::npos;
         ++at)
      ++notes;
    EXPECT_EQ(notes, c.note ? 1u : 0u) << c.file << ": " << r.err;
  }
  // The first transmit time is the first frame's capture time; --time-unit
  // overrides the capture's unit.
  RunResult us = kvoplay({"-N", "-f", data("udp-lo-us.pcap"), "--stats"});
  EXPECT_NE(us.out.find("First transmit time: 1797164847s995041000ns\nLast transmit time: "
                        "1797164848s397303000ns\nDuration: 0s402262000ns\n"),
            std::string::npos)
      << us.out;
  RunResult forced = kvoplay({"-N", "-f", data("udp-lo-us.pcap"), "--stats", "--time-unit", "ns"});
  // 1797164847.000995041 to 1797164848.000397303
  EXPECT_NE(forced.out.find("Duration: 0s999402262ns\n"), std::string::npos) << forced.out;
  EXPECT_NE(forced.out.find("Capture time unit: nanoseconds\n"), std::string::npos);
  // Files of different units: each named with its own.
  RunResult both = kvoplay({"-N", "-f", data("udp-lo-us.pcap"), "-f", data("udp-lo.pcapng"),
                            "-f", data("udp-lo-us.pcap"), "--stats"});
  EXPECT_NE(both.out.find("Capture time unit: microseconds (" + data("udp-lo-us.pcap") +
                          "), nanoseconds (" + data("udp-lo.pcapng") + ")\n"),
            std::string::npos)
      << both.out;
  RunResult quiet = kvoplay({"-N", "-f", path("ns-as-us.pcap"), "--time-unit", "ns"});
  EXPECT_EQ(quiet.err.find("magic"), std::string::npos) << quiet.err;
  RunResult bad = kvoplay({"-N", "-f", data("udp-lo-us.pcap"), "--time-unit", "ms"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("--time-unit"), std::string::npos) << bad.err;
  // The load report prints the fractions as the file holds them.
  RunResult report = kvoplay({"-N", "-v", "-f", data("udp-lo-us.pcap")});
  EXPECT_NE(report.err.find("Magic: A1B2C3D4h"), std::string::npos) << report.err;
  EXPECT_NE(report.err.find("Timestamp: 1797164847.000995041"), std::string::npos) << report.err;
}

TEST_F(RealCaptureTest, OnlyEthernetGoesToTheCard) {
  for (const LinkCapture &c : kOtherLinks) {
    for (bool dry : {false, true}) {
      std::vector<std::string> args = {"-f", data(c.file)};
      if (dry) args.push_back("-N");
      RunResult r = kvoplay(args);
      EXPECT_EQ(r.status, 1) << c.file;
      EXPECT_NE(r.err.find(c.link_text), std::string::npos) << c.file << ": " << r.err;
      EXPECT_NE(r.err.find("framekit -f " + data(c.file) + " --to-ethernet"), std::string::npos)
          << r.err;
      EXPECT_EQ(r.out.find("Amount of sent packets"), std::string::npos) << r.out;
      EXPECT_FALSE(file_exists(path("sent.pcap"))) << c.file;
    }
    // Refused after an Ethernet file went: what went is reported.
    RunResult r = kvoplay({"-f", data("udp-lo-us.pcap"), "-f", data(c.file)});
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_NE(r.out.find("Amount of sent packets: 36\n"), std::string::npos) << r.out;
    std::filesystem::remove(path("sent.pcap"));
  }
}

TEST_F(RealCaptureTest, ToEthernetKeepsEveryLayerAboveAndTheTimes) {
  std::vector<std::string> inputs, outputs;
  std::string want_addresses;
  for (const LinkCapture &c : kOtherLinks) {
    std::string out = path(std::string(c.file) + ".eth.pcap");
    bool raw = *c.header == '\0';
    // The addresses as an argument of their own, and after `='.
    std::vector<std::string> args = {"-f", data(c.file), "-s", out};
    if (raw)
      args.insert(args.end(), {"--to-ethernet", "06:00:00:00:aa:01,02:00:00:00:bb:02"});
    else
      args.push_back("--to-ethernet=06:00:00:00:aa:01,ff:ff:ff:ff:ff:ff");
    RunResult r = framekit(args);
    ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
    RunResult encap = run("/bin/sh", {"-c", "capinfos -T -r -E '" + out + "'"});
    EXPECT_EQ(encap.out.substr(encap.out.find('\t')), "\tether\n") << c.file;
    // A converted capture goes to the card.
    EXPECT_EQ(kvoplay({"-f", out}).status, 0) << c.file;
    inputs.push_back(data(c.file));
    outputs.push_back(out);
  }
  // Every layer above the link decodes as before, at the same times, none
  // malformed; the source address is the cooked header's (6 bytes, all
  // zero on lo) or SRC, the destination DST.
  std::string fields = std::string("-T fields ") + kUpperFields;
  std::string before = tshark(merged(inputs, "in.pcapng"), fields + " -e sll.src.eth");
  std::string after = tshark(merged(outputs, "out.pcapng"), fields + " -e eth.src -e eth.dst");
  ASSERT_EQ(std::count(before.begin(), before.end(), '\n'), 12 + 12 + 12 + 4 + 4);
  EXPECT_EQ(after.find("\t1\t"), std::string::npos) << "malformed:\n" << after;
  std::string expected;
  size_t line = 0;
  for (size_t at = 0; at < before.size(); ++line) {
    size_t nl = before.find('\n', at);
    std::string l = before.substr(at, nl - at);
    bool raw = line >= 24;  // the three raw IP captures come last
    std::string upper = l.substr(0, l.rfind('\t'));
    expected += upper + "\t" + (raw ? "06:00:00:00:aa:01\t02:00:00:00:bb:02"
                                    : l.substr(l.rfind('\t') + 1) + "\tff:ff:ff:ff:ff:ff") + "\n";
    at = nl + 1;
  }
  EXPECT_EQ(after, expected);
  // Addresses that are not a pair, and a group address as the source.
  for (const char *bad : {"--to-ethernet=02:00:00:00:00:01",
                          "--to-ethernet=03:00:00:00:00:01,02:00:00:00:00:02",
                          "--to-ethernet=02:00:00:00:00:1,02:00:00:00:00:02"}) {
    RunResult r = framekit({"-f", data("udp-any-sll.pcap"), bad, "-s", path("no.pcap")});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_FALSE(file_exists(path("no.pcap"))) << bad;
  }
  // An Ethernet capture stays as it is.
  ASSERT_EQ(framekit({"-f", data("udp-lo-us.pcap"), "--to-ethernet", "-s", path("same.pcap")}).status, 0);
  EXPECT_EQ(read_file(path("same.pcap")), read_file(data("udp-lo-us.pcap")));
}

TEST_F(RealCaptureTest, RandomizeKeepsToEthernetWithUnicastLocalAddresses) {
  for (const LinkCapture &c : kOtherLinks) {
    RunResult r = framekit({"-f", data(c.file), "-r", "-s", path("rand.pcap")});
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_NE(r.err.find(c.link_text), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(path("rand.pcap"))) << c.file;
  }
  // Ethernet as captured, and made so first.
  std::vector<std::string> inputs = {data("udp-lo-us.pcap"), data("udp-any-sll.pcap")}, outputs;
  for (const std::string &in : inputs) {
    std::string out = path("rand" + std::to_string(outputs.size()) + ".pcap");
    RunResult r = framekit({"-f", in, "-r", "--to-ethernet", "-s", out});
    ASSERT_EQ(r.status, 0) << r.err;
    outputs.push_back(out);
  }
  std::string fields = std::string("-T fields ") + kUpperFields;
  std::string after = tshark(merged(outputs, "rand.pcapng"),
                             fields + " -e eth.src.ig -e eth.dst.ig -e eth.src.lg -e eth.dst.lg");
  ASSERT_EQ(std::count(after.begin(), after.end(), '\n'), 36 + 12);
  std::string bits = after, upper;
  for (size_t at = 0; at < after.size();) {
    size_t nl = after.find('\n', at);
    std::string l = after.substr(at, nl - at);
    size_t cut = l.size();
    for (int i = 0; i < 4; ++i) cut = l.rfind('\t', cut - 1);
    EXPECT_EQ(l.substr(cut), "\t0\t0\t1\t1") << l;
    upper += l.substr(0, cut) + "\n";
    at = nl + 1;
  }
  EXPECT_EQ(upper, tshark(merged(inputs, "in.pcapng"), fields));
}

}  // namespace
