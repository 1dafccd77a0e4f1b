// End-to-end tests of ovkshow: the built program against a design
// description and a simulated card in a temporary directory.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "test_util.h"

namespace {

using orvik_test::run;
using orvik_test::RunResult;
using orvik_test::TempDir;

// Two modules elements: the later one (the clock) comes first in the
// register list, so it is section 1; MAC is section 2, its second instance
// ("MAC 2") section 3.
const char kDesign[] = R"(<?xml version="1.0"?>
<device>
  <modules>
    <mac bus="VQBUS" header="MAC">
      <addresses><address ba="0x1000"/><address ba="0x2000"/></addresses>
      <items>
        <item><name>ctrl</name><display>Control</display><offset>0</offset>
              <access>RW</access><format>HEX</format></item>
        <item><name>speed</name><display>Speed</display><offset>4</offset>
              <bitmask>00F0</bitmask><access>RW</access><format>DEC</format></item>
        <item><name>link</name><display>Link</display><offset>8</offset>
              <bitmask>1</bitmask><access>RO</access><format>SWITCH</format></item>
        <item><name>led</name><display>Led</display><offset>8</offset>
              <bitmask>2</bitmask><access>RO</access><format>INDICATE</format></item>
        <item><name>bits</name><display>Bits</display><offset>C</offset>
              <access>RO</access><format>BIN</format></item>
        <item><name>rx_ok</name><display>Received</display><offset>10</offset>
              <access>RO</access><format>DEC</format></item>
        <item><name>wide</name><display>Wide</display><offset>14</offset><size>D</size>
              <access>RO</access><format>DEC</format></item>
        <item><name>hist</name><display>Load</display><offset>1C</offset>
              <access>RO</access><format>HIST</format><param>Histogram</param></item>
        <item><name>twice</name><display>Twice</display><access>CNT</access>
              <format>HEX</format><param>rx_ok,rx_ok,+</param></item>
        <item><name>ratio</name><display>Ratio</display><access>CNT</access>
              <param>rx_ok,0,/</param></item>
        <item><name>maxna</name><display>Max and N/A</display><access>CNT</access>
              <param>rx_ok,0,/,0,1,-</param></item>
      </items>
    </mac>
  </modules>
  <modules>
    <clk bus="VQBUS" header="Clock">
      <addresses><address ba="0x9000"/></addresses>
      <items>
        <item><name>sn_hwtime</name><display>Card time</display><offset>0</offset>
              <size>D</size><access>RO</access><format>TIMESTAMP</format></item>
      </items>
    </clk>
  </modules>
</device>
)";

const char kCard[] = R"(# test card
firmware 42
ident board-x rev1 sfp-a phy-a sfp-b phy-b
vq 0x9000 0x0 5
vq 0x9000 0x4 12
vq 0x1000 0x0 0x1234
vq 0x1000 0x4 0x0050
vq 0x1000 0x8 0x1
vq 0x1000 0xC 5
vq 0x1000 0x10 10
vq 0x1000 0x14 0xFFFFFFFF
vq 0x1000 0x18 0xFFFFFFFF
vq 0x1000 0x1C 1000
vq 0x2000 0x0 0xAB
)";

// A fixture with the description and a card file; runs ovkshow there.
class OvkshowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orvik_test::write_file(dir_.file("addresses.xml"), kDesign);
    orvik_test::write_file(card(), kCard);
  }

  std::string card() const { return dir_.file("card.sim"); }

  // trace: where the simulated card logs its operations (empty: nowhere).
  RunResult ovkshow(const std::vector<std::string> &args, bool with_card = true,
                    const std::string &trace = "") {
    orvik_test::RunOptions opts;
    opts.cwd = dir_.path();
    opts.env["LUDRA_SIM"] = with_card ? card() : "";
    opts.env["LUDRA_SIM_TRACE"] = trace;
    return run(orvik_test::program("ovkshow"), args, opts);
  }

  // The card word at base/offset as the card file holds it after a run.
  std::string card_line(const std::string &prefix) const {
    std::string text = orvik_test::read_file(card());
    size_t at = text.find(prefix);
    if (at == std::string::npos) return "";
    return text.substr(at, text.find('\n', at) - at);
  }

  TempDir dir_;
};

std::string label(const std::string &display) {
  char buf[128];
  snprintf(buf, sizeof buf, "%50s:\t", display.c_str());
  return buf;
}

TEST_F(OvkshowTest, UsageTextIsExact) {
  const std::string expected =
      "Usage: ovkshow [-hilLv] [-s value] [-S <name> value] [-n <regex>]\n"
      "-f, --file                           Set configuration file\n"
      "-h, --help                           Show this text\n"
      "-i, --identify                       Print HW identification\n"
      "-l, --list                           Print list of sections only\n"
      "-L, --listname                       Print list of item names\n"
      "-n, --name                           Print items by name matching reges\n"
      "-s, --section\t\t             Section filter - select what section to print out\n"
      "-S, --set                            Set value of item\n"
      "-v, --verbose                        Verbose output\n"
      "    --peek vq:BASE:OFFSET            Read one local-bus word without a description\n"
      "    --peek mdio:BASE:DEV:REG         Read one MDIO register without a description\n"
      "    --poke ADDRESS value             Write one local-bus word or MDIO register (ADDRESS "
      "as --peek)\n"
      "-w, --watch SECONDS                  Repeat the report every SECONDS until interrupted\n"
      "    --json                           Print the report as one JSON document\n"
      "    --prometheus                     Print the values in the Prometheus text format\n"
      "    --peek ADDRESS:COUNT             Read COUNT words or registers from ADDRESS on, one a "
      "line\n"
      "                                     with its address\n"
      "    --poke ADDRESS VALUE/MASK        Change only the bits of MASK: one read, one write\n"
      "    --version                        Print the version and exit\n"

      "\nA value for -S must fit the item: 0 to 2^w-1 for a field of w bits, after --\n"
      "also -2^(w-1) to -1.  A configuration item (CFG) gets the description's value\n"
      "again at the next read.  Equation items show the same values under -s and -n\n"
      "as in the full report.\n";
  RunResult r = ovkshow({"-h"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
  r = ovkshow({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("ovkshow ", 0), 0u) << r.out;
  // -h stops before anything is loaded, whatever follows.
  r = ovkshow({"-f", "missing.xml", "-h", "-s", "abc"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected);
  // --help is -h.
  r = ovkshow({"--help", "-s", "1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected);
}

TEST_F(OvkshowTest, ValueReportShowsEveryFormat) {
  RunResult r = ovkshow({"-s", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string expected = label("Control") + "0x1234\n" +    // HEX
                               label("Speed") + "5\n" +           // bit field 0x00F0
                               label("Link") + "ON\n" +           // SWITCH
                               label("Led") + "OFF\n" +           // INDICATE
                               label("Bits") + "0b101\n" +        // BIN
                               label("Received") + "10\n" +       // DEC
                               label("Wide") + "MAX\n" +          // 64 bits all ones
                               "Histogram:\n" +                   // heading of a HIST item
                               label("Load") + "1000\n" +         // HIST as a number
                               label("Twice") + "0x14\n" +        // equation, HEX
                               label("Ratio") + "N/A\n" +         // division by zero
                               label("Max and N/A") + "MAX\n";    // MAX wins over N/A
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
}

TEST_F(OvkshowTest, TimestampAndSectionSelection) {
  const std::string clock = label("Card time") + "12s000000005ns\n";
  EXPECT_EQ(ovkshow({"-s", "1"}).out, clock);
  // 0 and no -s both report every section, the clock first.
  RunResult all = ovkshow({});
  RunResult zero = ovkshow({"-s", "0"});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.out, zero.out);
  EXPECT_EQ(all.out.rfind(clock, 0), 0u);
  EXPECT_NE(all.out.find(label("Control") + "0xAB\n"), std::string::npos);  // MAC 2
  // Beyond the last section: nothing, status 0.
  RunResult beyond = ovkshow({"-s", "4"});
  EXPECT_EQ(beyond.status, 0);
  EXPECT_EQ(beyond.out, "");
  EXPECT_EQ(ovkshow({"-s", "99999999999999999999"}).out, "");
}

TEST_F(OvkshowTest, SectionArgumentMustBeANumber) {
  for (const char *bad : {"abc", "-1", "3x", ""}) {
    // The missing description shows that the run ends before loading.
    RunResult r = ovkshow({"-f", "missing.xml", "-s", bad});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_EQ(r.err.rfind("ovkshow: parsing section argument: ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(OvkshowTest, NameExpressionOverridesSection) {
  RunResult r = ovkshow({"-s", "1", "-n", "^RX_OK"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, label("Received") + "10\n" + label("Received") + "0\n");
}

TEST_F(OvkshowTest, BadExpressionFailsQuietlyUnlessVerbose) {
  RunResult r = ovkshow({"-n", "a\\{1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ovkshow: Error - reading values from hardware\n");
  r = ovkshow({"-v", "-n", "a\\{1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Could not compile regular expression\n"), std::string::npos);
  EXPECT_NE(r.err.find("loaded configuration\n"), std::string::npos);
}

TEST_F(OvkshowTest, ReportWithoutCardFails) {
  RunResult r = ovkshow({}, /*with_card=*/false);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "ovkshow: Error - reading values from hardware\n");
}

TEST_F(OvkshowTest, MissingOrEmptyDescription) {
  RunResult r = ovkshow({"-f", "nowhere.xml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ovkshow: Error - could not open configuration file\n");
  orvik_test::write_file(dir_.file("empty.xml"), "<device/>\n");
  r = ovkshow({"-f", "empty.xml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ovkshow: Error - initialisation of ovkc\n");
}

// A small description that would expand beyond the limit is refused
// before its records are made: quickly, in little memory.
TEST_F(OvkshowTest, DescriptionExpandingBeyondTheLimitIsRefused) {
  std::string addresses;
  for (int a = 0; a < 200; ++a) addresses += "<address ba='" + std::to_string(a << 16) + "'/>";
  orvik_test::write_file(
      dir_.file("huge.xml"),
      "<device><modules><m bus='VQBUS' header='M'><addresses>" + addresses +
          "</addresses><items><item><name>r</name><display>R</display><access>RO</access>"
          "<repeat incoffset='1'>65536</repeat></item></items></m></modules></device>\n");
  RunResult r = ovkshow({"-f", "huge.xml", "-l"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ovkshow: Error - the design description expands to more than 10000000 items\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(OvkshowTest, SetAndToggleWriteTheCard) {
  // Toggle: the speed field 0x00F0 of 0x0050 inverted gives 0x00A0.
  RunResult r = ovkshow({"-S", "speed"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ovkshow({"-n", "^speed$"}).out, label("Speed") + "10\n");

  // Set with a hexadecimal operand.
  EXPECT_EQ(ovkshow({"-S", "speed", "0x3"}).status, 0);
  EXPECT_EQ(ovkshow({"-n", "^speed$", "-s", "2"}).out, label("Speed") + "3\n");

  // A negative operand after -- is written as its 32-bit pattern.
  EXPECT_EQ(ovkshow({"-S", "ctrl~2", "--", "-1"}).status, 0);
  EXPECT_EQ(ovkshow({"-n", "^ctrl~2$"}).out, label("Control") + "0xFFFFFFFF\n");

  EXPECT_EQ(ovkshow({"-S", "ctrl", "0x10"}).status, 0);
  EXPECT_EQ(ovkshow({"-n", "^ctrl$"}).out, label("Control") + "0x10\n");
}

TEST_F(OvkshowTest, SetRefusesANonNumberBeforeLoading) {
  std::string before = orvik_test::read_file(card());
  for (const char *bad : {"abc", "0x1g", "", "12 "}) {
    RunResult r = ovkshow({"-f", "missing.xml", "-S", "ctrl", bad});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_EQ(r.err, "ovkshow: Error - value is not a number\n") << bad;
  }
  EXPECT_EQ(orvik_test::read_file(card()), before);
}

// A value must fit its item: anything else ends with status 1 and the
// item's range, and nothing reaches the card.
TEST_F(OvkshowTest, SetRefusesValuesThatDoNotFit) {
  std::string before = orvik_test::read_file(card());
  std::string trace = dir_.file("trace");
  struct {
    std::vector<std::string> args;
    const char *err;
  } cases[] = {
      {{"-S", "speed", "16"}, "ovkshow: value 16 does not fit speed (4 bits: 0 to 15)\n"},
      {{"-S", "speed", "--", "-9"}, "ovkshow: value -9 does not fit speed (4 bits: -8 to 15)\n"},
      {{"-S", "ctrl", "0x1FFFFFFFF"},
       "ovkshow: value 8589934591 does not fit ctrl (32 bits: 0 to 4294967295)\n"},
  };
  for (const auto &c : cases) {
    RunResult r = ovkshow(c.args, true, trace);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(orvik_test::read_file(trace).find("wr4"), std::string::npos) << c.err;
  }
  EXPECT_EQ(orvik_test::read_file(card()), before);
  // The smallest negative value fits, as its two's complement.
  EXPECT_EQ(ovkshow({"-S", "speed", "--", "-8"}).status, 0);
  EXPECT_EQ(ovkshow({"-n", "^speed$"}).out, label("Speed") + "8\n");

  // A configuration item is written, with a warning that the next read
  // writes the description's value again.
  orvik_test::write_file(dir_.file("example.xml"),
                         orvik_test::read_file(ORVIK_EXAMPLES_DIR "/addresses.xml"));
  RunResult r = ovkshow({"-f", "example.xml", "-S", "clk_source", "2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "ovkshow: clk_source is a configuration item: the next read writes the "
            "description's value 1 again\n");
  EXPECT_NE(card_line("vq 0x100 0x10 ").find("0x00000002"), std::string::npos);
}

// Texts of the card and the description reach the terminal without their
// control characters.
TEST_F(OvkshowTest, ConsoleTextsCarryNoControlCharacters) {
  orvik_test::write_file(card(), "ident x\x1b]0;t\x07\x1b[2J rev c d e f\n");
  orvik_test::write_file(dir_.file("ctl.xml"),
                         "<device><modules><m bus='VQBUS' header='A&#x9B;2J'><addresses>"
                         "<address ba='0x1000'/></addresses><items><item><name>n&#9;x</name>"
                         "<display>Lab&#10;el&#x85;</display><access>RO</access></item>"
                         "</items></m></modules></device>\n");
  RunResult r = ovkshow({"-f", "ctl.xml", "-i"});
  EXPECT_NE(r.out.find("Board name: x?]0;t??[2J - rev\n"), std::string::npos) << r.out;
  EXPECT_EQ(ovkshow({"-f", "ctl.xml", "-l"}).out.rfind("1 A??2J\n", 0), 0u);
  EXPECT_EQ(ovkshow({"-f", "ctl.xml", "-L"}).out, "n?x\tLab?el??\n");
  EXPECT_EQ(ovkshow({"-f", "ctl.xml"}).out, label("Lab?el??") + "0x0\n");
}

TEST_F(OvkshowTest, SetFailuresEndWithStatusTwo) {
  std::string before = orvik_test::read_file(card());
  for (const char *name : {"nosuchitem", "ctr", "link"}) {  // unknown, prefix, read-only
    RunResult r = ovkshow({"-S", name, "1"});
    EXPECT_EQ(r.status, 2) << name;
    EXPECT_EQ(r.err, "ovkshow: Error - change value was not successful\n") << name;
  }
  EXPECT_EQ(orvik_test::read_file(card()), before);
}

TEST_F(OvkshowTest, ListsWorkWithoutACard) {
  const std::string sections = "1 Clock\n2 MAC\n3 MAC 2\n";
  RunResult r = ovkshow({"-l"}, /*with_card=*/false);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, sections +
                       "Identification\nFW version: 0\n"
                       "Board name: N/A - N/A\nIF0: N/A (N/A)\nIF1: N/A (N/A)\n");
  r = ovkshow({"-L"}, /*with_card=*/false);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

TEST_F(OvkshowTest, ListsWithACard) {
  RunResult r = ovkshow({"-l"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "1 Clock\n2 MAC\n3 MAC 2\nIdentification\nFW version: 42\n"
            "Board name: board-x - rev1\nIF0: sfp-a (phy-a)\nIF1: sfp-b (phy-b)\n");
  r = ovkshow({"-i"});
  EXPECT_EQ(r.out,
            "Board identification\nIdentification\nFW version: 42\n"
            "Board name: board-x - rev1\nIF0: sfp-a (phy-a)\nIF1: sfp-b (phy-b)\n");
  // --listname, as the usage spells it, is a prefix of --listnames.
  r = ovkshow({"--listname"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("sn_hwtime\tCard time\nctrl\tControl\nspeed\tSpeed\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("ctrl~2\tControl\n"), std::string::npos);
}

TEST_F(OvkshowTest, UnknownOptionEndsWithStatusOne) {
  RunResult r = ovkshow({"-x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("invalid option"), std::string::npos);
  r = ovkshow({"-f"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("requires an argument"), std::string::npos);
}

// Without a design description: the card's trace holds exactly attach,
// map, the accesses (one, a read and a write for a masked write, one a
// word of a range), unmap and detach.
TEST_F(OvkshowTest, PeekAndPokeMakeOnlyTheirBusAccesses) {
  struct Case {
    std::vector<std::string> args;
    std::string out, access;
  } cases[] = {
      {{"--peek", "vq:0x1000:0x10"}, "0x0000000A\n", "map 0x1000 0x0\nrd4 0x1000 0x10 0xa\n"},
      {{"--poke", "vq:4096:20", "0xCAFE0001"}, "", "map 0x1000 0x0\nwr4 0x1000 0x14 0xcafe0001\n"},
      {{"--peek", "vq:0x1000:0x14"}, "0xCAFE0001\n", "map 0x1000 0x0\nrd4 0x1000 0x14 0xcafe0001\n"},
      {{"--poke", "MDIO:0x4000:1:2", "0xFFFF"}, "", "map 0x4000 0x10\nmdwr 0x4000 0x1 0x2 0xffff\n"},
      {{"--peek", "mdio:0x4000:1:2"}, "0xFFFF\n", "map 0x4000 0x10\nmdrd 0x4000 0x1 0x2 0xffff\n"},
      // VALUE/MASK: one read, one write of the masked bits.
      {{"--poke", "vq:0x1000:0x10", "0x30/0xF0"}, "",
       "map 0x1000 0x0\nrd4 0x1000 0x10 0xa\nwr4 0x1000 0x10 0x3a\n"},
      {{"--poke", "mdio:0x4000:1:2", "0x0100/0x0F00"}, "",
       "map 0x4000 0x10\nmdrd 0x4000 0x1 0x2 0xffff\nmdwr 0x4000 0x1 0x2 0xf1ff\n"},
      // ADDRESS:COUNT: one read a word or register, each line with its address.
      {{"--peek", "vq:0x1000:0x10:2"}, "vq:0x1000:0x0010\t0x0000003A\nvq:0x1000:0x0014\t0xCAFE0001\n",
       "map 0x1000 0x0\nrd4 0x1000 0x10 0x3a\nrd4 0x1000 0x14 0xcafe0001\n"},
      {{"--peek", "mdio:0x4000:1:2:1"}, "mdio:0x4000:1:0x0002\t0xF1FF\n",
       "map 0x4000 0x10\nmdrd 0x4000 0x1 0x2 0xf1ff\n"},
  };
  std::remove(dir_.file("addresses.xml").c_str());
  for (const Case &c : cases) {
    RunResult r = ovkshow(c.args, true, dir_.file("trace"));
    EXPECT_EQ(r.status, 0) << c.args[1] << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[1];
    EXPECT_EQ(orvik_test::read_file(dir_.file("trace")),
              "attach\n" + c.access + "unmap\ndetach\n")
        << c.args[1];
    std::remove(dir_.file("trace").c_str());
  }
}

// Bad input ends with status 1 before the card is touched (no trace at
// all); a card that cannot be attached or mapped gives status 2.
TEST_F(OvkshowTest, PeekAndPokeRefuseBadInput) {
  orvik_test::write_file(card(), std::string(kCard) + "fail-map 0x7000\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"--peek", "pci:0x1000:0"}, 1, "unknown bus `pci'"},
      {{"--peek", "vq:0x1000"}, 1, "missing field"},
      {{"--peek", "mdio:0x4000::2"}, 1, "missing field"},
      {{"--peek", "vq:0x1000:0x10:1:2"}, 1, "too many fields"},
      {{"--poke", "vq:0x1000:0x10:1", "1"}, 1, "too many fields"},
      {{"--peek", "vq:0x1000:0x10:0"}, 1, "count `0' in `vq:0x1000:0x10:0' is not a number from 1"},
      {{"--peek", "vq:0x1000:0xFFFFFFFC:2"}, 1, "runs past the last offset"},
      {{"--peek", "mdio:0x4000:1:0xFFFF:2"}, 1, "runs past the last register"},
      {{"--poke", "vq:0x1000:0", "0x100/0xFF"}, 1, "has bits outside its mask"},
      {{"--poke", "vq:0x1000:0", "1/x"}, 1, "mask in `1/x' is not a number"},
      {{"--poke", "mdio:0x4000:1:2", "1/0x10000"}, 1, "above 0xFFFF"},
      {{"--peek", "vq:0x1000:sixteen"}, 1, "offset `sixteen' in `vq:0x1000:sixteen' is not a number"},
      {{"--peek", "vq:0x1000:16k"}, 1, "is not a number"},
      {{"--peek", "vq:0x100000000:0"}, 1, "base `0x100000000' in"},
      {{"--peek", "vq:0x1000:0x12"}, 1, "is not a multiple of 4"},
      {{"--peek", "mdio:0x4000:32:2"}, 1, "device `32' in `mdio:0x4000:32:2' is above 31"},
      {{"--poke", "mdio:0x4000:1:2", "0x10000"}, 1, "above 0xFFFF"},
      {{"--poke", "vq:0x1000:0", "1x"}, 1, "value `1x' is not a number"},
      {{"--poke", "vq:0x1000:0"}, 1, "--poke needs a value"},
      {{"-S", "ctrl", "--poke", "vq:0x1000:0", "1"}, 1, "cannot be combined with -S"},
      {{"--peek", "vq:0x7000:0"}, 2, "--peek: cannot map the window at 0x7000"},
  };
  for (const Case &c : cases) {
    RunResult r = ovkshow(c.args, true, dir_.file("trace"));
    EXPECT_EQ(r.status, c.status) << c.args[1];
    EXPECT_EQ(r.out, "") << c.args[1];
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args[1] << ": " << r.err;
    EXPECT_EQ(orvik_test::file_exists(dir_.file("trace")), c.status == 2) << c.args[1];
    std::remove(dir_.file("trace").c_str());
  }
  RunResult r = ovkshow({"--peek", "vq:0x1000:0"}, false);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("cannot attach the card"), std::string::npos) << r.err;
}

// The lines of text that hold what (keep), or those that do not.
std::string lines_with(const std::string &text, const std::string &what, bool keep = true) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(at, end - at);
    if ((line.find(what) != std::string::npos) == keep) out += line;
    at = end;
  }
  return out;
}

std::string sorted_lines(const std::string &text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string &l : lines) out += l;
  return out;
}

// A description whose equations name items of other sections, earlier and
// later, of other module instances (~2), by prefix, and other equations;
// with a card that gives every register a value of its own.
void write_cross_section_design(const std::string &design, const std::string &card) {
  unsigned seed = 7;
  auto pick = [&](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  const int kModules = 6, kItems = 8;
  auto name = [](int m, int i) { return "m" + std::to_string(m) + "_r" + std::to_string(i); };
  std::string xml = "<device><modules>", sim;
  for (int m = 0; m < kModules; ++m) {
    bool mdio = m == 2;
    int bases = m % 2 == 1 ? 2 : 1;
    xml += "<mod" + std::to_string(m) + " bus='" + (mdio ? "MDIO" : "VQBUS") + "' header='M" +
           std::to_string(m) + "'><addresses>";
    for (int b = 0; b < bases; ++b) {
      unsigned base = 0x10000u * (m + 1) + 0x1000u * b;
      xml += "<address ba='" + std::to_string(base) + "'/>";
      for (int r = 0; r < kItems; ++r)
        sim += (mdio ? "mdio " + std::to_string(base) + " 1 " : "vq " + std::to_string(base) + " ") +
               std::to_string(mdio ? r : 4 * r) + " " + std::to_string(1 + pick(mdio ? 0xFFFF : 1000000)) + "\n";
    }
    xml += "</addresses><items>";
    for (int i = 0; i < kItems; ++i) {
      xml += "<item><name>" + name(m, i) + "</name><display>" + name(m, i) + "</display>";
      if (i % 4 == 3) {
        std::string eq;
        for (int t = 0; t < 3; ++t) {
          int om = static_cast<int>(pick(kModules)), oi = static_cast<int>(pick(kItems));
          eq += name(om, oi);
          if (om % 2 == 1 && pick(2)) eq += "~2";
          if (pick(5) == 0) eq += "_total";  // found by its prefix
          eq += t == 0 ? "," : ",+,";
        }
        xml += "<access>CNT</access><format>DEC</format><param>" + eq.substr(0, eq.size() - 1) +
               "</param>";
      } else {
        // Two bit fields share each register.
        xml += "<offset>" + std::to_string(mdio ? i / 2 : 4 * (i / 2)) + "</offset>" +
               (mdio ? "<mdiodev>1</mdiodev>" : "") + "<bitmask>" + (i % 2 ? "FF00" : "FF") +
               "</bitmask><access>" + (i % 3 ? "RO" : "RW") + "</access><format>DEC</format>";
      }
      xml += "</item>";
    }
    xml += "</items></mod" + std::to_string(m) + ">";
  }
  orvik_test::write_file(design, xml + "</modules></device>\n");
  orvik_test::write_file(card, sim);
}

// Every section's report holds the values of the full report: the full
// report is the sections' reports one after the other.
TEST_F(OvkshowTest, EverySectionShowsTheValuesOfTheFullReport) {
  struct Design {
    std::string file;
    int sections;
  } designs[] = {{"example.xml", 5}, {"cross.xml", 9}};
  orvik_test::write_file(dir_.file("example.xml"),
                         orvik_test::read_file(ORVIK_EXAMPLES_DIR "/addresses.xml"));
  orvik_test::write_file(card(), orvik_test::read_file(ORVIK_EXAMPLES_DIR "/card.sim"));
  for (const Design &d : designs) {
    if (d.file == "cross.xml") write_cross_section_design(dir_.file(d.file), card());
    for (bool prometheus : {false, true}) {
      // Prometheus: the item samples of each document, in a family per
      // item across the sections, so compared as sorted sets ("\t" keeps
      // every line of the text report).
      const char *values = prometheus ? "{module_instance=" : "\t";
      const char *clock = prometheus ? "hwtime" : "ardware time";
      std::vector<std::string> args = {"-f", d.file};
      if (prometheus) args.push_back("--prometheus");
      RunResult full = ovkshow(args);
      ASSERT_EQ(full.status, 0) << full.err;
      EXPECT_EQ(full.out.find("N/A"), std::string::npos) << d.file;
      std::string sections;
      args.insert(args.end(), {"-s", ""});
      for (int n = 1; n <= d.sections; ++n) {
        args.back() = std::to_string(n);
        RunResult one = ovkshow(args);
        ASSERT_EQ(one.status, 0) << one.err;
        sections += lines_with(one.out, values);
      }
      // The card's live clock changes between the runs.
      std::string whole = lines_with(lines_with(full.out, values), clock, false);
      sections = lines_with(sections, clock, false);
      if (prometheus) {
        whole = sorted_lines(whole);
        sections = sorted_lines(sections);
      }
      EXPECT_NE("", whole);
      EXPECT_EQ(whole, sections) << d.file << (prometheus ? " --prometheus" : "");
    }
  }
  // The example's totals on their own, by name, and on the CGI's page.
  orvik_test::write_file(dir_.file("addresses.xml"),
                         orvik_test::read_file(ORVIK_EXAMPLES_DIR "/addresses.xml"));
  orvik_test::write_file(card(), orvik_test::read_file(ORVIK_EXAMPLES_DIR "/card.sim"));
  RunResult totals = ovkshow({"-n", "^sum_rx_both$"});
  EXPECT_EQ(totals.out, label("Frames received, both MACs") + "123461789\n");
  orvik_test::RunOptions opts;
  opts.cwd = dir_.path();
  opts.env["LUDRA_SIM"] = card();
  opts.env["QUERY_STRING"] = "s=4";
  RunResult page = run(orvik_test::program("orvik.cgi"), {}, opts);
  EXPECT_NE(page.out.find("<td>123461789</td>"), std::string::npos) << page.out;
}

}  // namespace

namespace {

// A card whose state file cannot be saved (the file size limit: a write
// that fails, or a signal that kills) loses the write, and ovkshow says so
// with status 2; the card file stays as it was, with nothing beside it.
TEST_F(OvkshowTest, CardThatCannotBeSavedFailsTheWriteAndLeavesNothing) {
  std::string card_text = kCard + std::string(1024, '#') + "\n";  // above the limit of 512 bytes
  orvik_test::write_file(card(), card_text);
  struct Case {
    const char *shell;
    int status;
  } cases[] = {{"ulimit -f 1; trap '' XFSZ", 2}, {"ulimit -f 1", 128 + SIGXFSZ}};
  for (const auto &c : cases) {
    orvik_test::RunOptions opts;
    opts.cwd = dir_.path();
    opts.env["LUDRA_SIM"] = card();
    RunResult r = run("/bin/sh",
                      {"-c", std::string(c.shell) + "; exec \"$0\" -S ctrl 0x10",
                       orvik_test::program("ovkshow")},
                      opts);
    EXPECT_EQ(r.status, c.status) << c.shell << ": " << r.err;
    if (c.status == 2) {
      EXPECT_NE(r.err.find("cannot save"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("Error - change value was not successful"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(orvik_test::read_file(card()) == card_text) << c.shell;
    std::vector<std::string> files;
    for (const auto &f : std::filesystem::directory_iterator(dir_.path()))
      files.push_back(f.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"addresses.xml", "card.sim"})) << c.shell;
  }
}

}  // namespace
