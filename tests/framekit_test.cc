// framekit end to end: options, the fixed order of edits, list output,
// warnings and exit statuses.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

using namespace orvik_test;

// The exact text that -h and --help print on standard output; the help test compares whole outputs
// against it, so any change to framekit's usage text has to be copied here byte for byte.
const char kUsage[] =
    "Usage: framekit [-hvlr] {-f file}\n"
    "-c, --clone <from>:<to>              Copy the frame <from> to <to> position\n"
    "-d, --delete <index>                 Delete frame <index>\n"
    "-D, --delete-range <from>:<to>       Delete frames from rande <from>:<to>\n"
    "-f, --file <PCAP file>               Specify input file\n"
    "-h, --help                           Show this text\n"
    "-l, --list                           Print the list of frames\n"
    "-r, --rand                           Randomize MAC addresses of frames\n"
    "-v, --verbose                        Verbose output\n"
    "-s, --save <PCAP file>               Save to output\n"
    "-F, --filter <expression>            Keep only the frames that match a libpcap filter\n"
    "-S, --snaplen <bytes>                Cut every frame to at most <bytes>\n"
    "    --to-ethernet [SRC,DST]          Make Linux cooked and raw IP frames Ethernet\n"
    "                                     (default 02:00:00:00:00:01,02:00:00:00:00:02)\n"
    "A damaged or cut input: warning, its frames before the damage used, status 1,\n"
    "    and never saved over (same device and inode)\n"
    "    --delete <list>                  Delete the frames of <list>, as 1-10,15,20- (several\n"
    "                                     -d, -D and --delete: all their frames at once)\n"
    "    --keep <list>                    Keep only the frames of <list>\n"
    "                                     Frames are numbered from 0 as -l lists them: frame N\n"
    "                                     is editcap's N+1 (editcap 1-10 is --delete 0-9)\n"
    "    --time-shift [-]<seconds>        Add seconds (to the nanosecond) to every time\n"
    "    --dedup                          Drop frames equal to one of the 4 before them\n"
    "    --split-count <n>                Save <n> frames a file, as editcap -c\n"
    "    --split-seconds <seconds>        Save a file per <seconds> of capture time, as\n"
    "                                     editcap -i; files PREFIX_NNNNN_YYYYmmddHHMMSS.SUFFIX\n"
    "                                     of -s PREFIX.SUFFIX, from 00000, local time of\n"
    "                                     their first frame\n"
    "    --list-long                      List number, time, captured and original length\n"
    "                                     and link type of every frame\n"
    "-q, --quiet                          No \"File name:\" and \"Save File name:\" lines\n"
    "-f -, -s -                           Read standard input, write standard output (then\n"
    "                                     the capture is all it gets; -l is refused)\n"
    "    --version                        Print the version and exit\n"
    "Order: --to-ethernet, -c, -d, -D, --delete, --keep, --dedup, --time-shift, -r,\n"
    "    -F, -S, -l, --list-long, -s or the split\n";

// The separator framekit prints after the "File name:" line and before the -l frame lines;
// listed() starts parsing after it, and other tests look for it only to tell whether any list was
// printed.
const char kRule[] = "-------------------------\n";

// Each test gets a fresh temporary directory holding in.pcap with the five frames set up below;
// every framekit run uses that directory as its working directory, so relative names such as
// "missing.pcap" and "no/such/dir" resolve inside it.
class FramekitTest : public testing::Test {
 protected:
  // Frame i has 10 * (i + 1) bytes and the timestamp 100 + i, so a list
  // line tells which frame it is.
  void SetUp() override {
    // capture_ keeps the exact bytes written, so tests can prove the input unchanged or compare an
    // unedited save with it byte for byte.
    capture_ = pcap_global_header();
    // Each record gets a whole-second timestamp with a sub-second part of 0, which is why
    // --list-long with a shift of -0.5 later prints 99.500000000 for frame 0.
    for (int i = 0; i < 5; ++i) capture_ += pcap_record(100 + i, 0, frame_bytes(10 * (i + 1), i));
    input_ = dir_.file("in.pcap");
    // Written anew before every test, so a test that saves over input_ or rewrites it cannot
    // affect the next one.
    write_file(input_, capture_);
  }

  RunResult framekit(std::vector<std::string> args) {
    // No added environment, the temporary directory as working directory and empty standard input;
    // the third field is what -f - would read.
    return run(program("framekit"), args, RunOptions{{}, dir_.path(), ""});
  }

  // The -l lines after the rule, as "size/ts" items.
  static std::string listed(const std::string &out) {
    // Without the rule no list was printed; the "<no list>" marker then makes any expected size
    // string fail with a readable value instead of matching an empty one.
    size_t at = out.find(kRule);
    if (at == std::string::npos) return "<no list>";
    std::string items;
    int n, size, ts;
    // sizeof kRule counts the terminating NUL, so the minus one starts the stream right after the
    // rule's line feed.
    std::istringstream lines(out.substr(at + sizeof kRule - 1));
    std::string line;
    while (std::getline(lines, line)) {
      // Parsing stops at the first line that does not yield all three numbers, so text after the
      // frame lines is ignored, and an empty list gives an empty string. For "0: size: 10,
      // ts:100\n1: size: 20, ts:101\n" the result is "10 20".
      if (sscanf(line.c_str(), "%i: size: %i, ts:%i", &n, &size, &ts) != 3) break;
      // Only the size is kept because every frame from SetUp has a distinct size, so the sizes
      // alone name the frames and their order.
      items += (items.empty() ? "" : " ") + std::to_string(size);
    }
    return items;
  }

  TempDir dir_;
  std::string capture_, input_;
};

// The listing is checked whole: the "File name:" line, the rule, then one line per frame with its
// index from 0, its size and its timestamp seconds.
TEST_F(FramekitTest, ListShowsEveryFrame) {
  RunResult r = framekit({"-f", input_, "-l"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "File name: `" + input_ + "'\n" + kRule +
                       "0: size: 10, ts:100\n1: size: 20, ts:101\n2: size: 30, ts:102\n"
                       "3: size: 40, ts:103\n4: size: 50, ts:104\n");
  EXPECT_EQ(r.err, "");
}

// The three editing options share one number pair that the last of them
// sets; the edits run clone, delete, delete-range whatever their order.
TEST_F(FramekitTest, EditsShareTheLastPairAndRunInFixedOrder) {
  struct Case {
    std::vector<std::string> args;
    const char *sizes;
  } cases[] = {
      {{"-c", "0:3", "-d", "1"}, "10 30 20 40 50"},      // pair (1, 3)
      {{"-d", "2", "-c", "0:1"}, "10 20 30 40 50"},      // clone 0 to 1, then delete 0
      {{"-D", "1:2", "-d", "0"}, "50"},                  // pair (0, 2)
      {{"-d", "1", "-D", "3:4"}, "10 20 30"},            // pair (3, 4)
      {{"--copy", "4:0"}, "50 10 20 30 40 50"},
      {{"--cop", "0:9"}, "10 20 30 40 50 10"},
      {{"--delete", "0"}, "20 30 40 50"},
      {{"--delete-range", "0:3"}, "50"},
      {{"-d", "0x4"}, "10 20 30 40"},
      {{"-D", "-1:2"}, "10 20 30 40 50"},
      {{"-v", "--verbose", "-r", "--rand"}, "10 20 30 40 50"},
  };
  // Each case's options come after -f and -l, yet the list shows the edited frames. In the first
  // case -d replaces only the first number, so the pair is (1, 3): cloning frame 1 (20) to
  // position 3 gives 10 20 30 20 40 50, then deleting frame 1 leaves 10 30 20 40 50.
  for (const Case &c : cases) {
    // In the third case -d 0 runs first and leaves 20 30 40 50, then -D with the pair (0, 2)
    // removes positions 0 to 2 inclusive and leaves 50; in the fourth, deleting frame 3 leaves 10
    // 20 30 50 and the range 3:4 then removes the 50.
    std::vector<std::string> args = {"-f", input_, "-l"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = framekit(args);
    std::string what = testing::PrintToString(c.args);
    // The cases also show that --copy and its prefix --cop act as -c, that a clone to position 9
    // appends at the end, that -d reads 0x4 as frame 4, and that -D -1:2 and the -v and -r options
    // leave the sizes as they are.
    EXPECT_EQ(listed(r.out), c.sizes) << what;
  }
  // Checked once after all the runs: none of them had -s, so in.pcap must still hold exactly
  // capture_.
  EXPECT_EQ(read_file(input_), capture_) << "without -s the input stays as it was";
}

// -f is handled as soon as it is read, so its "File name:" line comes first; -h then prints the
// usage and exits with 0 before the missing file is opened or the bad -d argument is looked at.
TEST_F(FramekitTest, HelpAfterFileShowsUsageWithoutLoading) {
  RunResult r = framekit({"-f", "missing.pcap", "-h", "-d", "x"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("File name: `missing.pcap'\n") + kUsage);
  EXPECT_EQ(r.err, "");
  // Without -f only the usage is printed.
  EXPECT_EQ(framekit({"--help"}).out, kUsage);
}

// Each case pairs a malformed or out-of-range number with the exact warning; -s names an output
// file so the test can prove the run stopped before any save.
TEST_F(FramekitTest, UnparsableNumbersStopBeforeAnyFileIsTouched) {
  struct Case {
    std::vector<std::string> args;
    const char *warning;
  } cases[] = {
      {{"-c", "3"}, "framekit: Cannot parse <from> and <to>\n"},
      {{"-D", "1:x"}, "framekit: Cannot parse <from> and <to>\n"},
      {{"-d", "abc"}, "framekit: Cannot parse <index>\n"},
      // Beyond 32 bits: refused, where the low bits would name frame 0.
      {{"-d", "4294967296"},
       "framekit: invalid frame number in `4294967296' for option -d "
       "(expected -2147483648 to 2147483647)\n"},
      {{"-c", "0:-2147483649"},
       "framekit: invalid frame number in `0:-2147483649' for option -c "
       "(expected -2147483648 to 2147483647)\n"},
      {{"-D", "99999999999999999999:1"},
       "framekit: invalid frame number in `99999999999999999999:1' for option -D "
       "(expected -2147483648 to 2147483647)\n"},
      {{"--delete", "99999999999999999999"},
       "framekit: invalid frame number in `99999999999999999999' for option --delete "
       "(expected -2147483648 to 2147483647)\n"},
  };
  // The same path serves every case; since no case may create it, the absence check stays valid
  // from one iteration to the next.
  std::string out = dir_.file("out.pcap");
  for (const Case &c : cases) {
    std::vector<std::string> args = {"-f", input_, "-s", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = framekit(args);
    std::string what = testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 1) << what;
    // Number errors end with status 1 and only the one warning line on standard error.
    EXPECT_EQ(r.err, c.warning) << what;
    EXPECT_FALSE(file_exists(out)) << what;
  }
}

// A failed edit does not stop the run: -d -1 only warns, the list still shows all five frames, the
// save still writes the unedited capture, and the status is 1 at the end.
TEST_F(FramekitTest, FailedStepsWarnRunOnAndEndWithStatus1) {
  std::string out = dir_.file("out.pcap");
  RunResult r = framekit({"-f", input_, "-d", "-1", "-l", "-s", out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "framekit: Error during remove_frame\n");
  EXPECT_EQ(listed(r.out), "10 20 30 40 50");
  EXPECT_EQ(read_file(out), capture_);

  // The pair follows the last option, -c 9:0, so the clone from frame 9 of five fails and -D 9:0
  // fails as well; the warnings come in the fixed order clone, then delete-range, and there is no
  // remove_frame warning because -d was not given.
  r = framekit({"-f", input_, "-D", "3:1", "-c", "9:0"});  // pair (9, 0)
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "framekit: Error during clone_frame\nframekit: Error during remove_frame_interval\n");

  // A save into a directory that does not exist prints two lines: the failed step, then the
  // system's text for the missing path.
  r = framekit({"-f", input_, "-s", dir_.file("no/such/dir/out.pcap")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "framekit: Error during save_file\nframekit: No such file or directory\n");
}

// -D 1:3 removes frames 1 to 3 inclusive, so only frame 0 (10 bytes, ts 100) and frame 4 (50
// bytes, ts 104) are left, and writing them over the file just read is allowed.
TEST_F(FramekitTest, SaveMayReplaceTheInput) {
  RunResult r = framekit({"-f", input_, "-D", "1:3", "-s", input_});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "File name: `" + input_ + "'\nSave File name: `" + input_ + "'\n");
  EXPECT_EQ(read_file(input_),
            pcap_global_header() + pcap_record(100, 0, frame_bytes(10, 0)) +
                pcap_record(104, 0, frame_bytes(50, 4)));
}

TEST_F(FramekitTest, RandomizeChangesOnlyTheAddresses) {
  std::string out = dir_.file("out.pcap");
  RunResult r = framekit({"-r", "-f", input_, "-s", out});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string saved = read_file(out);
  // Randomizing must neither add nor drop bytes, so the saved file has the input's length and
  // record layout.
  ASSERT_EQ(saved.size(), capture_.size());
  // Records start after the 24-byte pcap file header; each has a 16-byte record header followed by
  // the frame data.
  size_t at = 24;
  for (int i = 0; i < 5; ++i) {
    // Only the first 12 bytes, the Ethernet destination and source addresses, may change; the
    // 10-byte frame 0 is shorter than that, so all its bytes count as address and nothing is left
    // to compare after them.
    size_t size = 10 * (i + 1), addr = std::min<size_t>(size, 12);
    // Record headers must be unchanged, so timestamps and lengths stay as they were.
    EXPECT_EQ(saved.substr(at, 16), capture_.substr(at, 16)) << i;
    EXPECT_NE(saved.substr(at + 16, addr), capture_.substr(at + 16, addr)) << i;
    EXPECT_EQ(saved.substr(at + 16 + addr, size - addr), capture_.substr(at + 16 + addr, size - addr));
    at += 16 + size;
  }
}

// Each case fails before any list: no -f, a file that cannot be opened, and an empty file that
// opens but holds no header; only the load failure carries the "framekit: " prefix.
TEST_F(FramekitTest, InputProblemsEndWithStatus1) {
  write_file(dir_.file("empty.pcap"), "");
  struct Case {
    std::vector<std::string> args;
    const char *err;
  } cases[] = {
      {{"-l"}, "No input file specified\n"},
      {{"-f", "missing.pcap"}, "Cannot open file `missing.pcap'\n"},
      {{"-f", "empty.pcap"}, "framekit: Load file failed\n"},
  };
  for (const Case &c : cases) {
    RunResult r = framekit(c.args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  // Unknown options and missing arguments: getopt's own words, status 1.
  for (std::vector<std::string> args : {std::vector<std::string>{"--klone", "0:1"},
                                        std::vector<std::string>{"-x"},
                                        std::vector<std::string>{"-f", input_, "-d"}}) {
    // The three runs are an unknown long option, an unknown short one, and -d without its
    // argument; only the word "option" is required, since the exact wording is getopt's own.
    RunResult r = framekit(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_NE(r.err.find("option"), std::string::npos) << r.err;
    // No rule on standard output means nothing was loaded and listed.
    EXPECT_EQ(r.out.find(kRule), std::string::npos);
  }
}

// Arguments that are not options are printed after the file name line, each followed by a space
// (hence "two \n"), and do not change the status.
TEST_F(FramekitTest, NonOptionArgumentsAreNamedAndIgnored) {
  RunResult r = framekit({"-f", input_, "one", "two"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "File name: `" + input_ + "'\nnon-option ARGV-elements: one two \n");
}

}  // namespace

namespace {

// Files in dir other than the given ones, hidden ones included.
std::vector<std::string> others_in(const std::string &dir, const std::vector<std::string> &known) {
  // directory_iterator lists only the entries of dir itself, not those of its subdirectories, and
  // never yields "." or "..".
  std::vector<std::string> found;
  for (const auto &f : std::filesystem::directory_iterator(dir)) {
    std::string name = f.path().filename().string();
    // The order of the result follows the directory and is unspecified, so callers only compare it
    // with an empty list.
    if (std::find(known.begin(), known.end(), name) == known.end()) found.push_back(name);
  }
  return found;
}

// A save with edits that the system stops half way (the file size limit:
// a signal that kills, or a write that fails) leaves the target as it was
// and no temporary file beside it.
TEST_F(FramekitTest, SaveStoppedHalfWayLeavesNothingBehind) {
  // Twenty 100-byte frames make 24 + 20 × 116 = 2344 bytes, more than the single block that ulimit
  // -f 1 allows, so the save is stopped part way.
  std::string big = pcap_global_header();
  for (int i = 0; i < 20; ++i) big += pcap_record(100 + i, 0, frame_bytes(100, i));
  write_file(input_, big);
  // The target starts as "old" so the test can see whether it was truncated or replaced.
  write_file(dir_.file("out.pcap"), "old");
  struct Case {
    const char *shell;  // set up before framekit runs
    int status;
  } cases[] = {{"ulimit -f 1", 128 + SIGXFSZ}, {"ulimit -f 1; trap '' XFSZ", 1}};
  for (const auto &c : cases) {
    // In sh -c the word after the script becomes $0, here framekit's path; exec replaces the shell
    // so the status seen is framekit's own, and -r gives the save an edit to make.
    RunResult r = run("/bin/sh",
                      {"-c", std::string(c.shell) + "; exec \"$0\" -f in.pcap -r -s out.pcap",
                       program("framekit")},
                      RunOptions{{}, dir_.path(), ""});
    EXPECT_EQ(r.status, c.status) << c.shell << ": " << r.err;
    // The existing target must be intact in both cases.
    EXPECT_EQ(read_file(dir_.file("out.pcap")), "old") << c.shell;
    // No temporary or partial file may be left beside the target in the working directory.
    EXPECT_EQ(others_in(dir_.path(), {"in.pcap", "out.pcap"}), std::vector<std::string>{}) << c.shell;
  }
}

}  // namespace

// Standard input and output, -q, the long listing, --version, and the
// warning of a deletion past the end.
TEST_F(FramekitTest, StandardStreamsQuietLongListAndVersion) {
  // -f - -s -: the capture through, and nothing else on standard output.
  RunResult r = run(program("framekit"), {"-f", "-", "-s", "-", "--delete", "1,3"},
                    RunOptions{{}, dir_.path(), capture_});
  // -f - reads the capture from standard input; --delete 1,3 leaves frames 0, 2 and 4.
  EXPECT_EQ(r.status, 0) << r.err;
  std::string want = pcap_global_header() + pcap_record(100, 0, frame_bytes(10, 0)) +
                     pcap_record(102, 0, frame_bytes(30, 2)) + pcap_record(104, 0, frame_bytes(50, 4));
  EXPECT_EQ(r.out, want);
  // With -s -, the "File name:" and "Save File name:" lines go to standard error, so standard
  // output carries only the capture.
  EXPECT_EQ(r.err, "File name: `-'\nSave File name: `-'\n");
  // "-" must not become a file in the working directory.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("-")));

  // -q drops both name lines; with no edits the saved file equals the input.
  r = framekit({"-q", "-f", input_, "-s", dir_.file("out.pcap")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(dir_.file("out.pcap")), capture_);

  // The shift runs before the listing: frame 0 at 100 moves to 99.5, printed with nine fraction
  // digits, and -q keeps the "File name:" line out of the exact comparison.
  r = framekit({"-q", "-f", input_, "--list-long", "--time-shift", "-0.5"});
  EXPECT_EQ(r.out,
            "0: time: 99.500000000, captured: 10, original: 10, link type: 1\n"
            "1: time: 100.500000000, captured: 20, original: 20, link type: 1\n"
            "2: time: 101.500000000, captured: 30, original: 30, link type: 1\n"
            "3: time: 102.500000000, captured: 40, original: 40, link type: 1\n"
            "4: time: 103.500000000, captured: 50, original: 50, link type: 1\n");

  // A frame number past the end only warns: the status stays 0 and all five frames remain, unlike
  // -d -1, which ends with 1.
  r = framekit({"-q", "-f", input_, "-d", "500", "-l"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "framekit: frame 500 of -d is past the end: the capture holds 5 frames; "
                   "nothing deleted\n");
  EXPECT_EQ(listed(r.out), "10 20 30 40 50");
  // A list: the frame past the end is named, the others go, and a range
  // that runs past the end stops there.
  r = framekit({"-q", "-f", input_, "--delete", "1,7,3-9", "-d", "0", "-l"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "framekit: frame 7 of --delete is past the end: the capture holds 5 frames; "
                   "nothing deleted\n");
  EXPECT_EQ(listed(r.out), "30");
  // Both deletions are checked against the five frames loaded: frame 4 goes, while frame 5 is past
  // the end and is only warned about.
  r = framekit({"-q", "-f", input_, "--delete", "4", "-d", "5", "-l"});
  EXPECT_EQ(r.err, "framekit: frame 5 of -d is past the end: the capture holds 5 frames; "
                   "nothing deleted\n");
  EXPECT_EQ(listed(r.out), "10 20 30 40");

  r = framekit({"--version"});
  EXPECT_EQ(r.status, 0);
  // Only the form is checked, "framekit " at the start and a dot somewhere, so the test does not
  // pin a version.
  EXPECT_EQ(r.out.rfind("framekit ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find('.'), std::string::npos) << r.out;
}

// Every case loads a missing file, which would fail with "Cannot open file"; getting the expected
// diagnostic instead proves each refusal happens before loading.
TEST_F(FramekitTest, BadListsAndCombinationsAreRefusedBeforeLoading) {
  struct Case {
    std::vector<std::string> args;
    const char *err;  // the start of the diagnostic
  } cases[] = {
      {{"--delete", "1--3"}, "framekit: Cannot parse the frame list `1--3' of --delete: no frame number after"},
      {{"--delete", "1,2;"}, "framekit: Cannot parse the frame list `1,2;' of --delete: unexpected `;'"},
      {{"--keep", "5-2"}, "framekit: Cannot parse the frame list `5-2' of --keep: a range that runs"},
      {{"--delete", "1,x"}, "framekit: Cannot parse the frame list `1,x' of --delete: no frame number"},
      {{"--keep", "1", "-d", "2"}, "framekit: --keep cannot be combined with -d, -D or --delete"},
      {{"-s", "-", "-l"}, "framekit: -l and --list-long print to standard output"},
      {{"--split-count", "2"}, "framekit: --split-count and --split-seconds need -s"},
      {{"--split-count", "0", "-s", "x.pcap"}, "framekit: Cannot parse <n> `0' of --split-count"},
      {{"--split-seconds", "0.1", "--split-count", "2", "-s", "x.pcap"},
       "framekit: --split-count and --split-seconds cannot be combined"},
      {{"--time-shift", "1.0000000001"}, "framekit: Cannot parse <seconds> `1.0000000001'"},
  };
  // The cases cover malformed lists, --keep with a deletion, -l with -s - (both want standard
  // output), split options without -s, a count of 0, both split modes at once, and a time shift
  // finer than a nanosecond.
  for (const Case &c : cases) {
    std::vector<std::string> args = {"-q", "-f", dir_.file("missing.pcap")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = framekit(args);
    EXPECT_EQ(r.status, 1) << c.err;
    // rfind with position 0 matches only at the very start, so each expected text is a prefix of
    // standard error and the rest of the message may vary.
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
  }
}
