// Hostile and broken input for all four programs: design descriptions,
// captures, command lines, CGI queries and card files.  Every run must end
// with a clear message and a defined exit status (never a signal), and no
// input file may change.  The large inputs are generated here at run time.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

namespace fs = std::filesystem;

using orvik_test::append_raw;
using orvik_test::frame_bytes;
using orvik_test::pcap_global_header;
using orvik_test::pcap_record;
using orvik_test::pcap_record_header;
using orvik_test::pcap_swapped;
using orvik_test::PcapGlobal;
using orvik_test::program;
using orvik_test::read_file;
using orvik_test::run;
using orvik_test::RunOptions;
using orvik_test::RunResult;
using orvik_test::TempDir;
using orvik_test::write_file;

// The examples directory is found under ORVIK_SOURCE_DIR, which must expand to something a
// std::string can be built from; SetUp copies the description and the card file from there.
std::string example(const std::string &name) {
  return std::string(ORVIK_SOURCE_DIR) + "/examples/" + name;
}

// Every file under a directory with its content, to prove a run left its
// inputs alone (nothing changed, added or removed).
std::map<std::string, std::string> snapshot(const std::string &dir) {
  // Only regular files are recorded, keyed by full path at any depth, so comparing two snapshots
  // shows a changed, added or removed file anywhere under dir.
  std::map<std::string, std::string> files;
  for (const auto &e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[e.path().string()] = read_file(e.path().string());
  return files;
}

// The program's base name followed by each argument in single quotes; an argument over 60
// characters is cut to 60 and marked "...", so a 100000-character argument does not flood a
// failure message. For "/x/bin/framekit" with {"-f", "two"} the result is "framekit '-f' 'two'".
std::string describe(const std::string &prog, const std::vector<std::string> &args) {
  std::string s = fs::path(prog).filename().string();
  for (const auto &a : args) s += " '" + (a.size() > 60 ? a.substr(0, 60) + "...'" : a + "'");
  return s;
}

// The CGI header lines of an answer, each between line feeds.
std::string head_of(const std::string &out) { return "\n" + out.substr(0, out.find("\n\n") + 1); }

// head_of puts a line feed before the answer and cuts it after the first blank line, keeping the
// last header's line feed, so every header line sits between line feeds; without a blank line find
// gives npos, npos + 1 wraps to 0, the head is just "\n", and the answer is not a page.
bool is_page(const std::string &out) {
  // The content type has to be a whole header line, so the same text in a page body does not
  // count.
  return head_of(out).find("\nContent-type: text/html\n") != std::string::npos;
}

// An answer whose header lines carry the status line.
bool has_status(const std::string &out, const std::string &status) {
  // The status must also be a whole header line: "Content-type: text/html\nStatus: 400\n\n" has
  // "Status: 400" but not "Status: 40".
  return is_page(out) && head_of(out).find("\n" + status + "\n") != std::string::npos;
}

// A run that failed cleanly: the expected status, and standard error
// carries the expected text (or, without one, at least something).
void expect_refused(const RunResult &r, int status, const std::string &message,
                    const std::string &what) {
  // Statuses of 128 and above are taken as death by a signal, which every hostile input here must
  // avoid.
  EXPECT_LT(r.status, 128) << what << " died of a signal\n" << r.err;
  // Output is cut to 500 and 2000 characters so that huge inputs echoed back do not swamp the
  // report.
  EXPECT_EQ(r.status, status) << what << "\nstdout: " << r.out.substr(0, 500)
                              << "\nstderr: " << r.err.substr(0, 2000);
  // Even when no exact message is required, a failure must say something on standard error.
  EXPECT_FALSE(r.err.empty()) << what << " failed without a word";
  if (!message.empty()) {
    EXPECT_NE(r.err.find(message), std::string::npos) << what << "\n" << r.err;
  }
  // "runtime error" marks UndefinedBehaviorSanitizer reports, so a sanitized build fails here on
  // undefined behaviour even when the status looks right.
  EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << what << "\n" << r.err;
}

// Inputs live in in/, the design description and card among them; the
// programs run with in/ as working directory.
class BadInput : public ::testing::Test {
 protected:
  // in/ holds the inputs that must never change, out/ the files the programs may write.
  void SetUp() override {
    in_ = tmp_.file("in");
    out_ = tmp_.file("out");
    fs::create_directories(in_);
    fs::create_directories(out_);
    fs::copy_file(example("addresses.xml"), in_ + "/addresses.xml");
    fs::copy_file(example("card.sim"), in_ + "/card.sim");
    // Every read writes the configuration items once; after that, reads
    // leave the card file as it is.
    RunResult r = run(program("ovkshow"), {"-L"}, opts());
    // Run once before any snapshot is taken, so that the single write of the card file is not
    // counted against a later run; ASSERT ends the test if this baseline read fails.
    ASSERT_EQ(r.status, 0) << r.err;
  }

  std::string in(const std::string &name) const { return in_ + "/" + name; }
  std::string out(const std::string &name) const { return out_ + "/" + name; }

  // Every run starts in in/, so relative names such as "two" or "addresses.xml" resolve there.
  RunOptions opts(const std::map<std::string, std::string> &extra = {}) const {
    RunOptions o;
    o.cwd = in_;
    // The card is the copy under in/ and sent frames go to out/, outside the snapshots; the other
    // variables are pinned to empty strings so each run sees the same values.
    o.env = {{"LUDRA_SIM", in("card.sim")}, {"KVO2_SIM_OUT", out("sent.pcap")},
             {"LUDRA_SIM_TRACE", ""}, {"KVO2_SIM_LOG", ""}, {"TESSEL_VERBOSE", ""},
             {"QUERY_STRING", ""}, {"HTTP_REFERER", ""}};
    // Entries in extra override the defaults, so a test can point LUDRA_SIM at another card or set
    // QUERY_STRING.
    for (const auto &[k, v] : extra) o.env[k] = v;
    return o;
  }

  // Runs prog and checks that nothing under in/ changed.
  RunResult run_checked(const std::string &prog, const std::vector<std::string> &args,
                        const RunOptions &o) {
    // The snapshots are taken right around the run, so anything the program writes under in/ shows
    // up.
    auto before = snapshot(in_);
    RunResult r = run(program(prog), args, o);
    auto after = snapshot(in_);
    // The count catches a file added or removed; the loop below catches changed content and,
    // through a path no longer found, a file renamed.
    EXPECT_EQ(before.size(), after.size()) << describe(prog, args) << " added or removed a file";
    for (const auto &[path, content] : before) {
      auto it = after.find(path);
      EXPECT_TRUE(it != after.end() && it->second == content)
          << describe(prog, args) << " changed " << path;
    }
    // The result is returned even when a check failed, so callers can add their own expectations.
    return r;
  }

  // A CGI run must exit with 0 whatever the query; problems are reported only on the page, through
  // its Status header.
  RunResult cgi(const std::string &query) {
    RunResult r = run_checked("orvik.cgi", {}, opts({{"QUERY_STRING", query}}));
    EXPECT_EQ(r.status, 0) << "orvik.cgi '" << query.substr(0, 80) << "'\n" << r.err;
    return r;
  }

  TempDir tmp_;
  std::string in_, out_;
};

// ---- design descriptions -------------------------------------------------

std::string nested(int depth) {
  // depth opening and then depth closing <modules> tags inside <device>; nested(20000) must be
  // refused like any other unloadable description, without a crash.
  std::string s = "<?xml version=\"1.0\"?>\n<device>";
  for (int i = 0; i < depth; ++i) s += "<modules>";
  for (int i = 0; i < depth; ++i) s += "</modules>";
  return s + "</device>\n";
}

// count separate <modules> groups, group i with header M<i> and one item r<i> at offset 0 with
// access RO.
std::string many_modules(int count) {
  std::string s = "<?xml version=\"1.0\"?>\n<device>\n";
  for (int i = 0; i < count; ++i)
    s += "<modules><m header=\"M" + std::to_string(i) +
         "\"><addresses><address ba=\"0x10000\"/></addresses><items><item><name>r" +
         std::to_string(i) + "</name><display>R</display><offset>0</offset>"
         "<access>RO</access></item></items></m></modules>\n";
  return s + "</device>\n";
}

// A one-module description whose single item has the given body; ba lets a case give the address
// attribute an odd value.
std::string one_item(const std::string &item_body, const std::string &ba = "0x10000") {
  return "<?xml version=\"1.0\"?>\n<device><modules><m bus=\"VQBUS\" header=\"M\">"
         "<addresses><address ba=\"" + ba + "\"/></addresses><items><item>" + item_body +
         "</item></items></m></modules></device>\n";
}

// Binary bytes with a NUL inside, so the std::string built from it below takes sizeof kElf - 1 as
// its length instead of stopping at the NUL.
const char kElf[] = "\x7f" "ELF\x02\x01\x01\0\0\0garbage";

// Descriptions that cannot be loaded at all: status 1 and the library's
// refusal, on the console and on the web page.
TEST_F(BadInput, UnloadableDescriptionsAreRefused) {
  // Each text is written as <name>.xml in in/ and given both to ovkshow -f and, as addresses.xml,
  // to the CGI.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"blank", "   \n\n"},
      {"not_xml", std::string(kElf, sizeof kElf - 1)},
      {"unterminated", "<?xml version=\"1.0\"?>\n<device><modules><m header=\"A\"><items><item>"},
      {"cut_in_tag", "<device><modules><m header"},
      {"wrong_root", "<?xml version=\"1.0\"?><root><modules/></root>"},
      {"only_root", "<device/>"},
      {"deep_nesting", nested(20000)},
      {"no_items", "<device><modules><m header=\"A\"><addresses><address ba=\"1\"/>"
                   "</addresses></m></modules></device>"},
      {"nameless_items", one_item("<offset>4</offset><access>RO</access>")},
      {"two_roots", "<device/><device/>"},
      // Exponential entity expansion, and an entity that reads a file.
      {"entities",
       "<?xml version=\"1.0\"?><!DOCTYPE device [<!ENTITY a \"aaaaaaaaaa\">"
       "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
       "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
       "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
       "<!ENTITY x SYSTEM \"/etc/passwd\">]>"
       "<device><modules><m header=\"&g;\"><addresses><address ba=\"0x10000\"/></addresses>"
       "<items><item><name>&g;</name><display>&x;</display><access>RO</access></item>"
       "</items></m></modules></device>"},
  };
  for (const auto &[name, text] : cases) {
    write_file(in(name + ".xml"), text);
    RunResult r = run_checked("ovkshow", {"-f", name + ".xml"}, opts());
    // On the console the refusal is status 1 with the library's message.
    expect_refused(r, 1, "Error - initialisation of ovkc", "ovkshow -f " + name);

    // The CGI loads "addresses.xml" from its working directory.
    TempDir web;
    // A separate directory per case keeps the bad description away from in/addresses.xml, which
    // the other runs use.
    write_file(web.file("addresses.xml"), text);
    RunOptions o = opts({{"QUERY_STRING", "s=1"}});
    o.cwd = web.path();
    // run rather than run_checked, because these inputs live in the separate directory, outside
    // in/.
    RunResult page = run(program("orvik.cgi"), {}, o);
    // The CGI must still exit with 0 and report the failure through a 500 status and the same
    // message in the page.
    EXPECT_EQ(page.status, 0) << name;
    EXPECT_TRUE(has_status(page.out, "Status: 500")) << name << "\n" << page.out;
    EXPECT_NE(page.out.find("Error - initialisation of ovkc"), std::string::npos) << name;
  }
  // A missing file and a directory are refused too; for the directory only the word "Error" is
  // required.
  RunResult missing = run_checked("ovkshow", {"-f", "no-such-file.xml"}, opts());
  expect_refused(missing, 1, "Error - could not open configuration file", "ovkshow missing -f");
  RunResult dir = run_checked("ovkshow", {"-f", "."}, opts());
  expect_refused(dir, 1, "Error", "ovkshow -f <directory>");
}

// Descriptions that load, however odd: the report runs to the end.
TEST_F(BadInput, OddDescriptionsStillReport) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"huge_numbers",
       one_item("<name>big</name><display>Big</display><offset>FFFFFFFFFFFFFFFFFFFFFF</offset>"
                "<mdiodev>99999999999999999999</mdiodev><bitmask>123456789ABCDEF0123</bitmask>"
                "<access>RO</access><format>TIMESTAMP</format><size>D</size>"
                "<param value=\"99999999999999999999999\">x</param>",
                "0x1FFFFFFFFFFFFFFFFFFFF")},
      {"negative_numbers",
       one_item("<name>neg</name><display>Neg</display><offset>-4</offset><mdiodev>-1</mdiodev>"
                "<repeat incoffset=\"-2147483648\">-5</repeat><access>RO</access>", "-1")},
      {"huge_incoffset",
       one_item("<name>far</name><display>Far</display><repeat incoffset=\"2147483647\">4"
                "</repeat><access>RO</access>")},
      {"missing_fields",
       "<device><modules><m><items><item><name>a</name></item><item><display>b</display>"
       "</item><item><name>c</name><display>C</display><access>CNT</access></item>"
       "<item><name>d</name><display>D</display><format>ENUM</format><access>RO</access>"
       "<param/><param value=\"\"/></item><item><name>e</name><display>E</display>"
       "<format>HIST</format><param/></item><item><name>f</name><display>F</display>"
       "<access>CFG</access></item></items></m></modules></device>"},
      {"bad_equations",
       one_item("<name>eq</name><display>Eq</display><access>CNT</access>"
                "<param>1,2,3,4,5,6,7,8,9,+,+,+,/,/,0,/,&lt;,&gt;,eq,,,99999999999999999999999"
                "</param>")},
      {"unknown_keywords",
       "<device><modules><m bus=\"CAN\" header=\"M\"><addresses><address ba=\"zz\"/>"
       "</addresses><items><item><name>x</name><display>X</display><size>Q</size>"
       "<access>XX</access><format>PURPLE</format><color>red</color></item><bogus/>"
       "</items></m></modules><junk/></device>"},
  };
  // Odd numbers, negative values, missing fields, bad equations and unknown keywords must all load
  // and report with status 0.
  for (const auto &[name, text] : cases) {
    write_file(in(name + ".xml"), text);
    RunResult r = run_checked("ovkshow", {"-f", name + ".xml"}, opts());
    EXPECT_EQ(r.status, 0) << name << "\n" << r.err.substr(0, 2000);
    EXPECT_EQ(r.out.find("root:"), std::string::npos) << name << ": a file was read in";
    // The listing with -l must reach status 0 as well.
    RunResult list = run_checked("ovkshow", {"-f", name + ".xml", "-l"}, opts());
    EXPECT_EQ(list.status, 0) << name << "\n" << list.err.substr(0, 2000);
  }
}

// A repeat count is a number like any other: a huge one must not make the
// loader build billions of registers (it took all the memory there was).
// The run is fenced in, so that a relapse fails instead of swapping.
TEST_F(BadInput, HugeRepeatCountIsRefused) {
  // Four counts, all above the largest accepted count of 65536: one in decimal, one beyond 32
  // bits, one in hex and one just one over.
  for (const std::string count : {"2147483647", "99999999999", "0x7fffffff", "65537"}) {
    write_file(in("repeat.xml"),
               one_item("<name>r</name><display>R</display><repeat incoffset=\"1\">" + count +
                        "</repeat><access>RO</access>"));
    RunOptions o = opts();
#if defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer the shadow memory needs a large virtual address space, so ulimit -v
    // cannot be used; hard_rss_limit_mb caps resident memory at 1024 MB instead, appended with ':'
    // to any ASAN_OPTIONS already set.
    const char *asan = getenv("ASAN_OPTIONS");
    o.env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":hard_rss_limit_mb=1024";
    RunResult r = run_checked("ovkshow", {"-f", "repeat.xml", "-L"}, o);
#else
    auto before = snapshot(in_);
    // ulimit -v counts kilobytes, so 1048576 caps the address space at 1 GiB; exec "$0" "$@" then
    // runs ovkshow with its arguments in place of the shell.
    RunResult r = run("/bin/sh", {"-c", "ulimit -v 1048576; exec \"$0\" \"$@\"",
                                  program("ovkshow"), "-f", "repeat.xml", "-L"}, o);
    // run_checked only starts built programs by name, so with the shell wrapper the snapshot check
    // is done here by hand.
    EXPECT_EQ(before, snapshot(in_));
#endif
    EXPECT_EQ(r.status, 0) << count << "\n" << r.err.substr(0, 1000);
    // The refused count leaves the item listed once, unnumbered, as name and display separated by
    // a tab.
    EXPECT_EQ(r.out, "r\tR\n") << count;
  }
  // The largest count still accepted.
  write_file(in("repeat.xml"), one_item("<name>r</name><display>R</display><repeat>65536"
                                        "</repeat><access>RO</access>"));
  RunResult r = run_checked("ovkshow", {"-f", "repeat.xml", "-L"}, opts());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("r-65536\tR 65536\n"), std::string::npos);
}

TEST_F(BadInput, TenThousandModulesElements) {
  write_file(in("many.xml"), many_modules(10000));
  RunResult r = run_checked("ovkshow", {"-f", "many.xml", "-l"}, opts());
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
  // Every group is a section of its own, the last group first.
  EXPECT_EQ(r.out.rfind("1 M9999\n", 0), 0u) << r.out.substr(0, 200);
  EXPECT_NE(r.out.find("\n10000 M0\n"), std::string::npos);
}

// ---- captures ---------------------------------------------------------------

std::string record_with_length(uint32_t incl_len, const std::string &data) {
  // The record header gives incl_len as both captured and original length while the data is only
  // what is passed, so the length field can claim more or fewer bytes than follow; the timestamp
  // is 1 s.
  return pcap_record_header(1, 0, incl_len, incl_len) + data;
}

// What framekit and kvoplay make of broken captures: a clean refusal for
// what cannot be loaded, the usable frames for the rest, with a warning
// and status 1 where the capture is damaged; the capture is never touched
// and a refused load writes no output.
TEST_F(BadInput, OddCaptures) {
  const std::string frame = frame_bytes(60, 1);
  struct Case {
    std::string name;
    std::string bytes;
    int frames;  // -1: the load is refused
    bool damaged = false;
  };
  // short_header is one byte short of the 24-byte file header and is refused; header_only loads no
  // frames; cut or oversized records keep the frames before them and are damaged; 0x80000000 has
  // the top bit set, so it is negative as a signed 32-bit length; a first record claiming
  // 0xffffffff bytes leaves no frames.
  const std::vector<Case> cases = {
      {"empty", "", -1},
      {"short_header", pcap_global_header().substr(0, 23), -1},
      {"header_only", pcap_global_header(), 0},
      {"cut_record_header", pcap_global_header() + pcap_record(1, 0, frame) + "\x01\x02\x03", 1,
       true},
      {"cut_payload", pcap_global_header() + pcap_record(1, 0, frame) +
                          pcap_record(2, 0, frame).substr(0, 40), 1, true},
      {"zero_lengths", pcap_global_header() + pcap_record(1, 0, "") + pcap_record(2, 0, frame) +
                           pcap_record(3, 0, ""), 3},
      {"huge_length", pcap_global_header() + pcap_record(1, 0, frame) +
                          record_with_length(0x7ffffff0u, frame), 1, true},
      {"negative_length", pcap_global_header() + pcap_record(1, 0, frame) +
                              record_with_length(0x80000000u, frame), 1, true},
      {"max_length", pcap_global_header() + record_with_length(0xffffffffu, frame), 0, true},
      {"swapped_magic", pcap_swapped(pcap_global_header() + pcap_record(1, 0, frame)), 1},
  };
  // The common part of the damage warning that both programs print.
  const std::string warning = "appears to have been cut short or damaged at byte";
  for (const auto &c : cases) {
    write_file(in(c.name), c.bytes);
    // out/keep is rewritten in each case so a save from the previous case cannot hide a write.
    write_file(out("keep"), "precious");
    RunResult r = run_checked("framekit", {"-f", c.name, "-l", "-s", out("keep")}, opts());
    if (c.frames < 0) {
      expect_refused(r, 1, "Load file failed", "framekit " + c.name);
      // A refused load must not reach the save.
      EXPECT_EQ(read_file(out("keep")), "precious") << c.name << ": output written after a refused load";
    } else {
      // A damaged capture still yields the frames before the damage, but the run ends with 1 and
      // the warning.
      EXPECT_EQ(r.status, c.damaged ? 1 : 0) << c.name << "\n" << r.err;
      EXPECT_EQ(r.err.find(warning) != std::string::npos, c.damaged) << c.name << "\n" << r.err;
      EXPECT_NE(r.out.find("-------------------------\n"), std::string::npos) << c.name;
      if (c.frames > 0) {
        // The frame numbered frames - 1 must be listed and the one numbered frames must not, which
        // pins the count; with 0 frames only the second check applies.
        EXPECT_NE(r.out.find(std::to_string(c.frames - 1) + ": size: "), std::string::npos)
            << c.name << "\n" << r.out;
      }
      EXPECT_EQ(r.out.find(std::to_string(c.frames) + ": size: "), std::string::npos)
          << c.name << "\n" << r.out;
      // A loaded capture is saved even when damaged, so out/keep holds at least a 24-byte file
      // header.
      EXPECT_EQ(read_file(out("keep")).size() >= 24, true) << c.name;
    }

    // kvoplay refuses an unloadable capture with status 2, where framekit uses 1; otherwise it
    // reports how many frames it sent.
    RunResult k = run_checked("kvoplay", {"-N", "-f", c.name}, opts());
    if (c.frames < 0) {
      expect_refused(k, 2, "Error - cannot send", "kvoplay -N " + c.name);
    } else {
      EXPECT_EQ(k.status, c.damaged ? 1 : 0) << c.name << "\n" << k.err;
      EXPECT_EQ(k.err.find(warning) != std::string::npos, c.damaged) << c.name << "\n" << k.err;
      EXPECT_NE(k.out.find("Amount of sent packets: " + std::to_string(c.frames) + "\n"),
                std::string::npos) << c.name << "\n" << k.out;
    }
  }
  // Not a capture at all: a directory, a missing file.
  expect_refused(run_checked("framekit", {"-f", "."}, opts()), 1, "", "framekit -f <directory>");
  expect_refused(run_checked("framekit", {"-f", "nothing"}, opts()), 1, "Cannot open file",
                 "framekit -f <missing>");
  expect_refused(run_checked("kvoplay", {"-N", "-f", "nothing"}, opts()), 2,
                 "Error - cannot send", "kvoplay -f <missing>");
}

// A save that cannot happen leaves the target as it was and says so.
TEST_F(BadInput, FailedSaveKeepsTarget) {
  write_file(in("two"), pcap_global_header() + pcap_record(1, 0, frame_bytes(60, 1)) +
                            pcap_record(2, 0, frame_bytes(60, 2)));
  // The directories in the path do not exist, so the save fails with the named step.
  expect_refused(run_checked("framekit", {"-f", "two", "-s", out("no/such/dir/x")}, opts()), 1,
                 "Error during save_file", "framekit -s <bad path>");
  fs::create_directories(out("dir"));
  // A directory as target: the save fails and the directory must still be there afterwards.
  expect_refused(run_checked("framekit", {"-f", "two", "-s", out("dir")}, opts()), 1,
                 "Error during save_file", "framekit -s <directory>");
  EXPECT_TRUE(fs::is_directory(out("dir")));
}

// ---- command lines ----------------------------------------------------------

struct Line {
  std::string prog;
  std::vector<std::string> args;
  // 1 is expected for refused command lines, 2 where ovkshow's hardware read or change fails.
  int status;
  std::string message;  // in standard error; empty: anything
};

// Output that cannot be written (here, to a full device) fails the run
// with a message, even when all else went well.
TEST_F(BadInput, UnwritableOutputFails) {
  // One frame is enough for framekit -l and kvoplay to produce output.
  write_file(in("cap"), pcap_global_header() + pcap_record(1, 0, frame_bytes(60, 1)));
  const std::vector<std::vector<std::string>> commands = {
      {"ovkshow", "-h"}, {"ovkshow", "--json"}, {"framekit", "-f", "cap", "-l"},
      {"kvoplay", "-f", "cap", "-N"}};
  for (const auto &c : commands) {
    std::string line = "exec";
    // Every word is quoted for the shell and the first is replaced by the program's full path;
    // exec keeps the status the program's own.
    for (size_t i = 0; i < c.size(); ++i) line += " '" + (i == 0 ? program(c[0]) : c[i]) + "'";
    // Writes to /dev/full fail with ENOSPC, so each program must notice the failed output and exit
    // with 1 and the system's text.
    expect_refused(run("/bin/sh", {"-c", line + " >/dev/full"}, opts()), 1,
                   "cannot write the output: No space left on device", line);
  }
}

TEST_F(BadInput, HostileCommandLines) {
  write_file(in("two"), pcap_global_header() + pcap_record(1, 0, frame_bytes(60, 1)) +
                            pcap_record(2, 0, frame_bytes(60, 2)));
  // 23 digits, more than any 64-bit integer holds.
  const std::string big = "99999999999999999999999";
  const std::vector<Line> lines = {
      // Every option that takes an argument, without it.
      {"ovkshow", {"-f"}, 1, "requires an argument"},
      {"ovkshow", {"-s"}, 1, "requires an argument"},
      {"ovkshow", {"-S"}, 1, "requires an argument"},
      {"ovkshow", {"-n"}, 1, "requires an argument"},
      {"ovkshow", {"--file"}, 1, "requires an argument"},
      {"ovkshow", {"--section"}, 1, "requires an argument"},
      {"ovkshow", {"--set"}, 1, "requires an argument"},
      {"ovkshow", {"--name"}, 1, "requires an argument"},
      {"framekit", {"-f"}, 1, "requires an argument"},
      {"framekit", {"-s"}, 1, "requires an argument"},
      {"framekit", {"-c"}, 1, "requires an argument"},
      {"framekit", {"-d"}, 1, "requires an argument"},
      {"framekit", {"-D"}, 1, "requires an argument"},
      {"framekit", {"--file"}, 1, "requires an argument"},
      {"framekit", {"--save"}, 1, "requires an argument"},
      {"framekit", {"--copy"}, 1, "requires an argument"},
      {"framekit", {"--delete"}, 1, "requires an argument"},
      {"framekit", {"--delete-range"}, 1, "requires an argument"},
      {"kvoplay", {"-B"}, 1, "requires an argument"},
      {"kvoplay", {"-f"}, 1, "requires an argument"},
      {"kvoplay", {"-t"}, 1, "requires an argument"},
      {"kvoplay", {"-i"}, 1, "requires an argument"},
      {"kvoplay", {"-m"}, 1, "requires an argument"},
      {"kvoplay", {"-d"}, 1, "requires an argument"},
      {"kvoplay", {"-I"}, 1, "requires an argument"},
      {"kvoplay", {"-r"}, 1, "requires an argument"},
      {"kvoplay", {"-R"}, 1, "requires an argument"},
      {"kvoplay", {"-T"}, 1, "requires an argument"},
      {"kvoplay", {"-F"}, 1, "requires an argument"},
      {"kvoplay", {"--bw"}, 1, "requires an argument"},
      {"kvoplay", {"--timestamp"}, 1, "requires an argument"},
      // Unknown options.
      {"ovkshow", {"-Z"}, 1, "invalid option"},
      {"ovkshow", {"--bogus"}, 1, "unrecognized option"},
      {"framekit", {"-Z", "-f", "two"}, 1, "invalid option"},
      {"framekit", {"--bogus"}, 1, "unrecognized option"},
      {"kvoplay", {"-Z", "-f", "two"}, 1, "invalid option"},
      {"kvoplay", {"--bogus"}, 1, "unrecognized option"},
      // Numbers that are not numbers or do not fit.
      {"ovkshow", {"-s", "abc"}, 1, "parsing section argument"},
      {"ovkshow", {"-s", "-1"}, 1, "parsing section argument"},
      {"ovkshow", {"-s", ""}, 1, "parsing section argument"},
      {"ovkshow", {"-S", "mac_mtu", "lots"}, 1, "Error - value is not a number"},
      {"ovkshow", {"-S", "mac_mtu", ""}, 1, "Error - value is not a number"},
      {"ovkshow", {"-S", "no_such_item", "1"}, 2, "Error - change value was not successful"},
      {"ovkshow", {"-n", "(["}, 2, "Error - reading values from hardware"},
      {"ovkshow", {"-w"}, 1, "requires an argument"},
      {"ovkshow", {"-w", "nan"}, 1, "not a positive number of seconds"},
      {"ovkshow", {"-w", "inf"}, 1, "not a positive number of seconds"},
      {"ovkshow", {"--watch", big}, 1, "not a positive number of seconds"},
      {"ovkshow", {"-w", "1e-400"}, 1, "not a positive number of seconds"},
      {"ovkshow", {"--watch=0x"}, 1, "not a positive number of seconds"},
      {"ovkshow", {"--prometheus", "-L", "--json"}, 1, "exclude each other"},
      {"framekit", {"-f", "two", "-c", "1"}, 1, "Cannot parse <from> and <to>"},
      {"framekit", {"-f", "two", "-c", "x:y"}, 1, "Cannot parse <from> and <to>"},
      {"framekit", {"-f", "two", "-d", "one"}, 1, "Cannot parse <index>"},
      {"framekit", {"-f", "two", "-D", ":"}, 1, "Cannot parse <from> and <to>"},
      {"framekit", {"-f", "two", "-d", "-1"}, 1, "Error during remove_frame"},
      {"framekit", {"-f", "two", "-c", "5:0"}, 1, "Error during clone_frame"},
      {"framekit", {"-f", "two", "-D", "1:0"}, 1, "Error during remove_frame_interval"},
      {"framekit", {"-f", "two", "-c", big + ":" + big}, 1, ""},
      {"framekit", {}, 1, "No input file specified"},
      {"kvoplay", {"-N", "-f", "two", "-I", "abc"}, 1, "invalid number"},
      {"kvoplay", {"-N", "-f", "two", "-F", "zero"}, 1, "invalid number"},
      {"kvoplay", {"-N", "-f", "two", "-R", ""}, 1, "invalid number"},
      {"kvoplay", {"-N", "-f", "two", "-t", "5"}, 1, "invalid time"},
      {"kvoplay", {"-N", "-f", "two", "-i", "s ns"}, 1, "invalid time"},
      {"kvoplay", {"-N", "-f", "two", "-m", "1s"}, 1, "invalid time"},
      {"kvoplay", {"-N"}, 1, "No input file specified"},
  };
  // Every line goes through run_checked and expect_refused: no signal, the expected status, a
  // message, no sanitizer report, and in/ unchanged.
  for (const auto &l : lines) {
    RunResult r = run_checked(l.prog, l.args, opts());
    expect_refused(r, l.status, l.message, describe(l.prog, l.args));
  }
  // Help is the usage text on standard output, and status 1.
  RunResult help = run_checked("kvoplay", {"-h"}, opts());
  EXPECT_EQ(help.status, 1);
  EXPECT_EQ(help.out.rfind("Usage: kvoplay", 0), 0u) << help.out;
  // No streaming device to open.
  expect_refused(run_checked("kvoplay", {"-f", "two"}, opts({{"KVO2_SIM_OUT", ""}})), 2,
                 "Error - cannot send", "kvoplay without a device");
  // A section beyond the last one is an empty report, however far.
  RunResult far = run_checked("ovkshow", {"-s", big}, opts());
  EXPECT_EQ(far.status, 0) << far.err;
  EXPECT_EQ(far.out, "");
  // Odd bandwidths, times and counts replay both frames, or are refused
  // with a message.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"-B", "1e40G"}, {"-B", "-5k"}, {"-B", "nanG"}, {"-B", "0"},
        {"-i", "0s0ns"}, {"-i", "4294967295s999999999ns"}, {"-t", "0s4000000000ns"},
        {"-r", "4294967295"}, {"-r", big}, {"-I", "70000"}, {"-F", "0x"},
        {"-m", big + "s" + big + "ns"}}) {
    // -N -q -f two come first and each odd value follows them.
    std::vector<std::string> all{"-N", "-q", "-f", "two"};
    all.insert(all.end(), args.begin(), args.end());
    RunResult r = run_checked("kvoplay", all, opts());
    // Any status other than 0 or 1, such as 2 or a signal, fails the test, and a status of 1 must
    // come with a message.
    EXPECT_TRUE(r.status == 0 || r.status == 1) << describe("kvoplay", all) << "\n" << r.err;
    if (r.status == 1) {
      EXPECT_FALSE(r.err.empty()) << describe("kvoplay", all);
    }
  }
}

// ---- CGI queries ------------------------------------------------------------


TEST_F(BadInput, HostileQueries) {
  // The card is read once first, so every query can be checked against it.
  const std::string card = read_file(in("card.sim"));
  // The queries cover sheer length, empty pairs, stray or cut percent escapes, an encoded NUL,
  // signed and spaced numbers, and markup behind non-text bytes.
  const std::vector<std::string> queries = {
      std::string(100000, 'A'),
      std::string(50000, '&'),
      "s=" + std::string(5000, '9'),
      "s=1" + std::string(20000, '&') + "x",
      "%",
      "s=1%",
      "%0",
      "%00",
      "s=%00",
      "s=-1",
      "s=+1",
      "s= 1",
      "=&=&==&&s",
      "\xff\xfe<script>alert(1)</script>",
  };
  for (const auto &q : queries) {
    RunResult r = cgi(q);
    EXPECT_TRUE(is_page(r.out)) << q.substr(0, 60) << "\n" << r.out.substr(0, 300);
    // The page may not contain "alert(1)" at all, escaped or not, so the query text must not be
    // echoed.
    EXPECT_EQ(r.out.find("alert(1)"), std::string::npos) << q.substr(0, 60);
    EXPECT_TRUE(read_file(in("card.sim")) == card) << q.substr(0, 60) << " changed the card";
  }
  // Change requests that must be refused without touching the card.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"S=", "Status: 500"},
      {"S=%00", "Status: 500"},
      {"S=mac_mtu%00", "Status: 500"},
      {"S=mac_mtu&val=%", "Status: 400"},
      {"S=mac_mtu&val=%00", "Status: 400"},
      {"S=mac_mtu&val=1%00", "Status: 400"},
      {"S=mac_mtu&val=", "Status: 400"},
      {"S=mac_mtu&val=99999999999999999999999", "Status: 400"},
      {"S=mac_mtu&val=12abc", "Status: 400"},
      {"S=no_such_item", "Status: 500"},
      {"S=" + std::string(100000, 'x'), "Status: 500"},
      {"S=.*&val=1", "Status: 500"},
  };
  for (const auto &[q, status] : refused) {
    RunResult r = cgi(q);
    EXPECT_TRUE(has_status(r.out, status)) << q.substr(0, 60) << "\n" << r.out.substr(0, 300);
  }
  // A referer that would end the header line early is not used.
  TempDir web;
  fs::copy_file(in("addresses.xml"), web.file("addresses.xml"));
  fs::copy_file(in("card.sim"), web.file("card.sim"));
  RunOptions o = opts({{"QUERY_STRING", "S=mac_mtu&val=1500"},
                       {"HTTP_REFERER", "http://x/\r\nSet-Cookie: a=b\r\n\r\n<html>"},
                       {"LUDRA_SIM", web.file("card.sim")}});
  o.cwd = web.path();
  RunResult r = run(program("orvik.cgi"), {}, o);
  EXPECT_EQ(r.status, 0);
  // The answer is kCgiGuard followed by a Location back to the script itself rather than the
  // referer, so the CR LF pairs cannot add header lines or a body.
  EXPECT_EQ(r.out, orvik_test::kCgiGuard + "Location: /cgi-bin/orvik.cgi\n\n");
}

// ---- card files -------------------------------------------------------------

// A card file with a bad line fails the attach with one message naming the
// file and the line; the programs report it and the file stays as it was.
TEST_F(BadInput, CardFilesWithBadLines) {
  // Each card holds one bad line: an unknown keyword, too few or too many fields, a non-number,
  // values too large for their field, a negative, a short ident line, binary bytes taken with an
  // explicit length because of the NUL, and a 100000-digit number.
  const std::vector<std::pair<std::string, std::string>> cards = {
      {"unknown", "firmware 1\nwhatever 1 2\n"},
      {"missing", "vq 0x10000 0x0\n"},
      {"extra", "vq 0x10000 0x0 1 2\n"},
      {"not_number", "vq 0x10000 zero 1\n"},
      {"too_big", "vq 0x10000 0x0 0x100000000\n"},
      {"mdio_too_big", "mdio 0x40 1 2 0x10000\n"},
      {"negative", "vq -1 0 0\n"},
      {"short_ident", "ident a b c\n"},
      {"binary", std::string("vq 0 0 1\n\0\x01\x02\xff\n", 14)},
      {"long_line", "vq " + std::string(100000, '7') + " 0 0\n"},
  };
  for (const auto &[name, text] : cards) {
    write_file(in(name + ".sim"), text);
    auto env = opts({{"LUDRA_SIM", in(name + ".sim")}});
    RunResult r = run_checked("ovkshow", {"-f", "addresses.xml"}, env);
    expect_refused(r, 2, "Error - reading values from hardware", "ovkshow, card " + name);
    // The message must name the card file followed by a colon; what follows the colon is not
    // checked.
    EXPECT_NE(r.err.find(name + ".sim:"), std::string::npos) << r.err;
    // The same bad card must also fail a change with status 2.
    r = run_checked("ovkshow", {"-S", "mac_mtu", "9000"}, env);
    expect_refused(r, 2, "Error - change value was not successful", "ovkshow -S, card " + name);
    // The CGI reports the bad card as a 500 page while exiting with 0.
    r = run_checked("orvik.cgi", {}, opts({{"LUDRA_SIM", in(name + ".sim")}, {"QUERY_STRING", "s=1"}}));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has_status(r.out, "Status: 500")) << name << "\n" << r.out.substr(0, 300);
    // kvoplay with -g only has to end without a signal; its status is not fixed.
    r = run_checked("kvoplay", {"-g", "-N", "-f", "nothing"}, env);
    EXPECT_LT(r.status, 128);
  }
  // A card file that is missing or a directory is a host without a card.
  for (const std::string &path : {in("none.sim"), in_}) {
    RunResult r = run_checked("ovkshow", {}, opts({{"LUDRA_SIM", path}}));
    expect_refused(r, 2, "Error - reading values from hardware", "ovkshow, card " + path);
  }
}

}  // namespace
