// End-to-end tests of kvoplay: the built program replays into the simulated
// streaming device, whose log shows what each transmit header carried.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "test_util.h"

using namespace orvik_test;

namespace {

// The whole text kvoplay must print for -h and --help, compared byte for byte, so any change to
// the program's usage text has to be made here as well.
const char kUsage[] =
    "Usage: kvoplay [-hNOv] [-d kvo_device] [-f file] [-i <number>s<number>ns] [-I interface] "
    "[-R rx_mask] [-t <number>s<number>ns] [-T tx_mask] [-B <number><gGmMkK>]\n"
    "-B, --bw <number><KMG>\t\t     Set speed of transfer in Kilo/Mega/Giga-bits (case "
    "insensitive)\n"
    "-d, --device kvo_device              Use device file, default /dev/kvodataII0\n"
    "-f, --file PCAP file                 Specify input file\n"
    "-F, --flag <number>                  Specify flag information in KVO header\n"
    "-g, --get-hw-ts                      Get current timestamp from ludra card\n"
    "-h, --help                           Show this text\n"
    "-m, --move <number>s<number>ns\t     Move packets in time\n"
    "-q, --quiet                          Run in quiet mode\n"
    "-i, --interval <number>s<number>ns   Set interval between packets\n"
    "-I, --interface number               Interface number - where to send data (default 0)\n"
    "-N, --dontsend                       Just read input file\n"
    "-r, --repeat <number>                Repeat frame (0-255)x\n"
    "-R, --rx value                       RX mask for activating of channels (in decimal num.)\n"
    "-T, --tx value                       TX mask for activating of channels (in decimal num.)\n"
    "-t, --timestamp <number>s<number>ns  Set first timestamp\n"
    "-v, --verbose                        Verbose output\n"
    "-x, --multiplier <number>            Divide the capture's gaps by number (2.0: twice as fast)\n"
    "    --loop <count>                   Send the whole capture count times\n"
    "    --stats                          Print frames, bytes, times and rate of the send\n"
    "    --time-unit us|ns                Read the capture's times in micro- or nanoseconds\n"
    "Times: seconds 0 to 4294967295, nanoseconds 0 to 999999999. Rates: a number above 0,\n"
    "then k, M or G (either case) or nothing, bits per second. Anything else is refused.\n"
    "A damaged or cut capture: its frames before the damage sent, warning, status 1\n"
    "SIGINT, SIGTERM: stop, print what was sent, status 130, 143\n"
    "-f, --file PCAP file (again)         Several -f: the files one after another, each\n"
    "                                     with its own gaps, as one schedule\n"
    "    --pps <number>                   Frames a second, evenly spaced (fractions allowed)\n"
    "    --mbps <number>                  Mbit/s of the frames' bytes, evenly spaced\n"
    "    --topspeed                       Frames back to back at the line rate (each at\n"
    "                                     least 60 bytes, plus 24 for preamble, FCS and gap)\n"
    "    --link-speed <number><KMG>       Line rate of --topspeed, bits per second\n"
    "                                     (default 10G)\n"
    "    --limit <frames>                 Send at most <frames> frames\n"
    "    --duration <seconds>             Send only the frames paced less than <seconds>\n"
    "                                     after the first\n"
    "    --version                        Print the version and exit\n"
    "-f -                                 Read the capture from standard input\n"
    "One pacing mode at a time: -i, -B, --pps, --mbps, --topspeed. --stats adds the\n"
    "    summary \"Actual:\" (frames, bytes, seconds) and \"Rated:\" (Bps, Mbps, pps)\n";

// Each test gets its own temporary directory holding a capture, a simulated device output and the
// device's log. The program is started as a separate process, and its log is read back afterwards.
class KvoplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pcap = pcap_global_header();
    // Ten frames: frame i is stamped 100+i seconds and is 60+i bytes long. The capture's gaps are
    // therefore one second each, and its lengths run from 60 to 69, which the expected log lines
    // below rely on.
    for (int i = 0; i < 10; ++i) pcap += pcap_record(100 + i, 0, frame_bytes(60 + i, i));
    write_file(capture(), pcap);
  }
  std::string capture() const { return dir_.file("in.pcap"); }
  std::string log() const { return dir_.file("sim.log"); }
  // Entries in extra replace the defaults of the same name, so a test can empty KVO2_SIM_OUT or
  // point LUDRA_SIM at a card file.
  RunOptions device(std::map<std::string, std::string> extra = {}) const {
    RunOptions o;
    o.env = {{"KVO2_SIM_OUT", dir_.file("out.pcap")}, {"KVO2_SIM_LOG", log()},
             {"TESSEL_VERBOSE", ""}, {"LUDRA_SIM", ""}};
    for (const auto &[k, v] : extra) o.env[k] = v;
    return o;
  }
  RunResult kvoplay(std::vector<std::string> args, const RunOptions &opts) const {
    return run(program("kvoplay"), args, opts);
  }
  // Only text ending in a newline becomes a line; a last line without one is dropped.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    std::string text = read_file(log());
    // pos moves one past each newline found, so the next search starts on the following line.
    for (size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1)
      out.push_back(text.substr(pos, nl - pos));
    return out;
  }

  TempDir dir_;
};

TEST_F(KvoplayTest, HelpPrintsUsageAndStops) {
  for (const char *help : {"-h", "--help"}) {
    // -f is given as well, to show that help stops the run even when an input file is named.
    RunResult r = kvoplay({help, "-f", capture()}, device());
    EXPECT_EQ(r.status, 1) << help;
    EXPECT_EQ(r.out, kUsage) << help;
    // No output file means the device was never opened.
    EXPECT_FALSE(file_exists(dir_.file("out.pcap"))) << help;
  }
}

TEST_F(KvoplayTest, BadCommandLinesStopBeforeSending) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_part;
  } cases[] = {
      {{}, 1, "No input file specified\n"},
      {{"-Y", "-f", "in.pcap"}, 1, "invalid option"},
      {{"-x", "0", "-f", "in.pcap"}, 1, "invalid multiplier `0'"},
      {{"-x", "2x", "-f", "in.pcap"}, 1, "invalid multiplier `2x'"},
      {{"-x", "inf", "-f", "in.pcap"}, 1, "invalid multiplier `inf'"},
      {{"-x", "2", "-i", "0s10ns", "-f", "in.pcap"}, 1, "only to capture-gap pacing"},
      {{"-B", "1G", "-x", "2", "-f", "in.pcap"}, 1, "only to capture-gap pacing"},
      {{"--loop", "0", "-f", "in.pcap"}, 1, "invalid count `0'"},
      {{"--loop", "4294967296", "-f", "in.pcap"}, 1, "invalid count `4294967296'"},
      {{"--loop", "3 ", "-f", "in.pcap"}, 1, "invalid count `3 '"},
      {{"-f"}, 1, "requires an argument"},
      {{"-r", "many", "-f", "in.pcap"}, 1, "invalid number `many'"},
      {{"-r", "256", "-f", "in.pcap"}, 1, "invalid number `256' for option -r"},
      {{"-r", "4294967295", "-f", "in.pcap"}, 1, "invalid number `4294967295' for option -r"},
      {{"-r", "-1", "-f", "in.pcap"}, 1, "invalid number `-1' for option -r"},
      {{"-i", "1000", "-f", "in.pcap"}, 1, "invalid time `1000'"},
      {{"-t", "4294967296s0ns", "-f", "in.pcap"}, 1, "invalid time `4294967296s0ns' for option -t"},
      {{"-i", "0s-5ns", "-f", "in.pcap"}, 1, "invalid time `0s-5ns' for option -i"},
      {{"-m", "-1s0ns", "-f", "in.pcap"}, 1, "invalid time `-1s0ns' for option -m"},
      {{"-m", "0s1000000000ns", "-f", "in.pcap"}, 1, "invalid time `0s1000000000ns' for option -m"},
      {{"-B", "10X", "-f", "in.pcap"}, 1, "invalid rate `10X' for option -B"},
      {{"-B", "1T", "-f", "in.pcap"}, 1, "invalid rate `1T' for option -B"},
      {{"-B", "300x", "-f", "in.pcap"}, 1, "invalid rate `300x' for option -B"},
      {{"-B", "10Mbit", "-f", "in.pcap"}, 1, "invalid rate `10Mbit' for option -B"},
      {{"-B", "0", "-f", "in.pcap"}, 1, "invalid rate `0' for option -B"},
      {{"-B", "-1G", "-i", "0s1ns", "-f", "in.pcap"}, 1, "invalid rate `-1G' for option -B"},
      {{"-f", "missing.pcap"}, 2,
       "kvoplay: Error - cannot send\nkvoplay: missing.pcap: No such file or directory\n"},
      {{"-f", "in.pcap", "-d", "/dev/kvo9"}, 2,
       "kvoplay: Error - cannot send\nkvoplay: cannot open the streaming device `/dev/kvo9'\n"},
  };
  // An empty KVO2_SIM_OUT leaves no device to open. Every case must therefore fail while its
  // arguments are being checked, or, for the last two, when it tries to send.
  RunOptions opts = device({{"KVO2_SIM_OUT", ""}});  // no device to open
  // Relative names such as in.pcap and missing.pcap resolve inside the temporary directory.
  opts.cwd = dir_.path();
  for (const Case &c : cases) {
    RunResult r = kvoplay(c.args, opts);
    // The first argument labels a failing case; the empty command line is shown as "(none)".
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.status, c.status) << what;
    // Only part of each message is matched, so a case passes whatever prefix or wording surrounds
    // it.
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << what << ": " << r.err;
  }
  EXPECT_FALSE(file_exists(dir_.file("out.pcap")));
}

// A bare number counts bits per second, and k, m and g scale it by powers of 1000 in either case.
// For example, 2.5G gives 2500000000 and 0.5 stays 0.5, printed with six decimals.
TEST_F(KvoplayTest, BandwidthArgumentUnits) {
  struct Case {
    const char *arg, *speed;
  } cases[] = {{"2.5G", "2500000000.000000"}, {"100m", "100000000.000000"},
               {"64k", "64000.000000"},       {"0.5", "0.500000"},
               {"300", "300.000000"}};
  for (const Case &c : cases) {
    // -N reads the file without sending, so only the parsed speed is checked.
    RunResult r = kvoplay({"-N", "-B", c.arg, "-f", capture()}, device());
    EXPECT_EQ(r.status, 0) << c.arg << r.err;
    EXPECT_NE(r.out.find(std::string("Speed: `") + c.arg + "'\nSpeed was set to: " + c.speed +
                         "\n"),
              std::string::npos)
        << r.out;
  }
}

// -I 70000 appears as 4464, which is 70000 minus 65536: only the low 16 bits reach the header. -F
// 0x102 appears as flag 2, its low byte. -t 010s is read as octal, giving 8 s.
TEST_F(KvoplayTest, ReplaySetsInterfaceTimesAndRepeatInTheHeaders) {
  RunResult r = kvoplay({"-I", "70000", "-t", "010s0ns", "-i", "0s1000ns", "-r", "3", "-F",
                         "0x102", "-f", capture()},
                        device());
  ASSERT_EQ(r.status, 0) << r.err;
  // With -r 3 each frame counts as 4 sends, so 10 frames give 40.
  EXPECT_EQ(r.out, "First timestamp: 8s 0ns\nFile name: `" + capture() + "'\n" +
                       "Amount of sent packets: 40\n");
  std::vector<std::string> lines = log_lines();
  ASSERT_EQ(lines.size(), 10u);
  // The first frame goes at 8 s plus one 1000 ns interval, and the tenth at 8 s plus 10000 ns. -i
  // replaces the capture's one-second gaps.
  EXPECT_EQ(lines[0], "iface=4464 flag=2 repeat=3 time=8s000001000ns len=60");
  EXPECT_EQ(lines[9], "iface=4464 flag=2 repeat=3 time=8s000010000ns len=69");
}

// -r 1 doubles the count to 20, while -N keeps the device closed, so no output file appears.
TEST_F(KvoplayTest, DryRunCountsWithoutOpeningTheDevice) {
  RunResult r = kvoplay({"-N", "-v", "-r", "1", "-f", capture()}, device());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Amount of sent packets: 20\n"), std::string::npos);
  // The verbose line for the tenth frame shows its capture length of 69 and stamp of 109 s from
  // SetUp.
  EXPECT_NE(r.err.find("   9 Size:    69B Timestamp: 109s000000000ns\n"), std::string::npos)
      << r.err;
  EXPECT_FALSE(file_exists(dir_.file("out.pcap")));
  // "-f -": the same capture down standard input.
  RunOptions piped = device();
  // The same bytes fed through standard input must give the same count, 10 with no -r, and print
  // the file name as "-".
  piped.input = read_file(capture());
  RunResult in = kvoplay({"-N", "-f", "-"}, piped);
  EXPECT_EQ(in.status, 0) << in.err;
  EXPECT_EQ(in.out, "File name: `-'\nAmount of sent packets: 10\n");
}

// -V makes the library report, for example, "Length of portion: 60". Adding -q must leave standard
// error empty even though -V is still given.
TEST_F(KvoplayTest, QuietSilencesTheLibraryWhateverVerboseSays) {
  RunResult loud = kvoplay({"-V", "-N", "-f", capture()}, device());
  EXPECT_NE(loud.err.find("Length of portion: 60"), std::string::npos) << loud.err;
  RunResult quiet = kvoplay({"-q", "-V", "-N", "-f", capture()}, device());
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
}

TEST_F(KvoplayTest, FramesTheDeviceRefusesFailTheRun) {
  // The simulated device refuses every fourth frame, so 2 of the 10 frames fail.
  RunResult r = kvoplay({"-r", "1", "-f", capture()}, device({{"KVO2_SIM_FAIL_EVERY", "4"}}));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("Amount of sent packets: 16\n"), std::string::npos) << r.out;
  // Each refused frame counts twice under -r 1, hence 4 packets. The 8 frames accepted give 16
  // sent and 8 log lines.
  EXPECT_EQ(r.err, "4 packets could not be sent\n");
  EXPECT_EQ(log_lines().size(), 8u);
}

// -g takes the start time from the card's clock instead of -t 5s100ns. The description names where
// that clock is read, and the card file gives the simulated card.
TEST_F(KvoplayTest, CardClockOverridesTheGivenStart) {
  write_file(dir_.file("addresses.xml"),
             "<device><modules><clock bus=\"VQBUS\" header=\"Clock\">"
             "<addresses><address ba=\"0x2000\"/></addresses><items><item>"
             "<name>sn_hwtime</name><display>Card time</display><offset>10</offset>"
             "<size>D</size><access>RO</access><format>TIMESTAMP</format>"
             "<bitmask>0</bitmask></item></items></clock></modules></device>\n");
  write_file(dir_.file("card"), "clock 0x2000 0x10\n");
  RunOptions opts = device({{"LUDRA_SIM", dir_.file("card")}});
  opts.cwd = dir_.path();
  RunResult r = kvoplay({"-t", "5s100ns", "-g", "-i", "1s0ns", "-f", "in.pcap"}, opts);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("hw timestamp: "), std::string::npos) << r.out;
  std::vector<std::string> lines = log_lines();
  ASSERT_FALSE(lines.empty());
  // The 5 skips "time=", and stol stops at the "s" after the seconds.
  size_t at = lines[0].find("time=") + 5;
  long sec = std::stol(lines[0].substr(at));
  // The first frame is expected one -i interval after the card's time, within 3 s of the wall
  // clock. A start taken from -t would be near 5 s, far outside that range.
  EXPECT_NEAR(static_cast<double>(sec), static_cast<double>(time(nullptr)) + 1, 3.0) << lines[0];
}

TEST_F(KvoplayTest, LongHelpStopsLikeShortHelp) {
  RunResult r = kvoplay({"--help", "--dontsend", "--file", capture()}, device());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, kUsage);
}

// 1 bit/s: each 60- to 69-byte frame waits some 500 s for the average to
// come down, and the run is still over at once.  The times go past 2^31 s.
TEST_F(KvoplayTest, LowRateFinishesWithTimesPast31Bits) {
  // The 10 frames hold 645 bytes, which is 5160 bits. At 1 bit/s the first 60-byte frame, 480
  // bits, goes just before 480 s, and the last just before 5160 s. 3000000000 lies above 2^31 but
  // below 2^32.
  RunResult r = kvoplay({"-N", "-B", "1", "--stats", "-t", "3000000000s0ns", "-f", capture()},
                        device());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("First timestamp: 3000000000s 0ns\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("First transmit time: 3000000479s99"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Last transmit time: 3000005159s99"), std::string::npos) << r.out;
}

// Two passes at twice the capture's pace: the second pass starts when the
// last 69-byte frame has left the line (53 ns), and the statistics cover
// both passes.  No progress line goes into a file.
TEST_F(KvoplayTest, LoopMultiplierAndStats) {
  // -x 2 halves the one-second capture gaps to 0.5 s. --loop 2 sends the capture twice, and -r 1
  // doubles the sent count.
  RunResult r = kvoplay({"-x", "2", "--loop", "2", "--stats", "-r", "1", "-t", "0s0ns", "-f",
                         capture()},
                        device());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines = log_lines();
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[1], "iface=0 flag=0 repeat=1 time=0s500000000ns len=61");
  EXPECT_EQ(lines[9], "iface=0 flag=0 repeat=1 time=4s500000000ns len=69");
  // The second pass begins 53 ns after the last frame of the first pass, not a capture gap later.
  EXPECT_EQ(lines[10], "iface=0 flag=0 repeat=1 time=4s500000053ns len=60");
  EXPECT_EQ(lines[19], "iface=0 flag=0 repeat=1 time=9s000000053ns len=69");
  // 20 frames of 2×645 bytes over 9.000000053 s: 10320 bits / 9 s ≈ 1147 bit/s, and 20 / 9 ≈ 2.2
  // frames/s. Sent packets are 40 because of -r 1.
  EXPECT_NE(r.out.find("Amount of sent packets: 40\n"
                       "Frames handed over: 20\n"
                       "Bytes handed over: 1290\n"
                       "First transmit time: 0s000000000ns\n"
                       "Last transmit time: 9s000000053ns\n"
                       "Duration: 9s000000053ns\n"
                       "Average rate: 1147 bit/s, 2.2 frames/s\n"),
            std::string::npos)
      << r.out;
}

}  // namespace

namespace {

// A transmit path whose output cannot be written (the file size limit
// stops it half way) fails the send instead of reporting frames sent that
// the output never got.
TEST_F(KvoplayTest, OutputThatCannotBeWrittenFailsTheSend) {
  // ulimit -f 1 caps written files at one block. Ignoring SIGXFSZ makes an oversized write fail
  // instead of killing the process. $0 and $1 are the program and the capture.
  RunResult r = run("/bin/sh", {"-c", "ulimit -f 1; trap '' XFSZ; exec \"$0\" -q -f \"$1\"",
                                program("kvoplay"), capture()},
                    device());
  EXPECT_EQ(r.status, 2) << r.out;
  // A failed send must not print a count of frames.
  EXPECT_EQ(r.out.find("Amount of sent packets"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Error - cannot send"), std::string::npos) << r.err;
  // Among several files, one that cannot be opened fails the send before
  // the files before it go.
  const std::string missing = dir_.file("missing.pcap");
  // The first run's output file is removed, so the check at the end proves the second run wrote
  // none.
  remove(dir_.file("out.pcap").c_str());
  // The missing file comes second. The expected failure and the absent output file show it is
  // checked before the first file is sent.
  r = kvoplay({"-q", "-f", capture(), "-f", missing}, device());
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.err.find("kvoplay: Error - cannot send\nkvoplay: " + missing +
                       ": No such file or directory\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(file_exists(dir_.file("out.pcap")));
}

// SIGINT or SIGTERM stops the send: kvoplay reports what it sent and ends
// with the signal's usual status.  The capture comes from a pipe that
// stays open, so the run cannot end by itself; signals before the handler
// is in place are ignored (the shell ignores them for its children), so
// the loop repeats them until the run ends.
TEST_F(KvoplayTest, InterruptionReportsWhatWasSentWithTheSignalsStatus) {
  for (const char *sig : {"INT", "TERM"}) {
    // The shell opens the fifo for writing on fd 3 and keeps it open, so kvoplay never sees end of
    // input. It then repeats the signal every 20 ms while the process still exists. wait returns
    // kvoplay's own status.
    std::string script = std::string("trap '' INT TERM; cd \"$2\"; rm -f fifo; mkfifo fifo; ") +
                         "\"$0\" -f fifo --stats & k=$!; exec 3>fifo; cat \"$1\" >&3; " +
                         "while kill -0 $k 2>/dev/null; do kill -" + sig +
                         " $k; sleep 0.02; done; wait $k";
    RunResult r = run("/bin/sh", {"-c", script, program("kvoplay"), capture(), dir_.path()},
                      device());
    // The expected statuses are 128 plus the signal number: SIGINT is 2 and SIGTERM is 15.
    EXPECT_EQ(r.status, std::string(sig) == "INT" ? 130 : 143) << sig << ": " << r.err;
    // --stats must still print its summary after the signal, here with nothing handed over.
    EXPECT_NE(r.out.find("Amount of sent packets: 0\nFrames handed over: 0\n"), std::string::npos)
        << sig << ": " << r.out;
  }
}

}  // namespace
