// Loader behaviour: building the register list from design descriptions.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <memory>
#include <string>
#include <vector>

#include "loader_limit.h"
#include "parser.h"
#include "tessel.h"
#include "test_util.h"

namespace {

using orvik_test::TempDir;
using orvik_test::write_file;

// Gives List ownership of a loaded list, so every test frees it through free_config_list, even
// when an ASSERT returns early; the address of the pointer is passed because that function takes a
// pointer to the head.
struct ListDeleter {
  void operator()(module_reg_list_t *list) const { free_config_list(&list); }
};
using List = std::unique_ptr<module_reg_list_t, ListDeleter>;

// Walks the next links from the head and keeps each node's record in list order, so index i in a
// test is the i-th record the loader produced; a refused or empty load (null head) gives an empty
// vector, which is how the size checks read 0.
std::vector<const module_reg_t *> records(const List &list) {
  std::vector<const module_reg_t *> out;
  for (const module_reg_list_t *n = list.get(); n != nullptr; n = n->next) out.push_back(n->data);
  return out;
}

// Writes the text to a file in a fresh temporary directory and loads it by path; the directory
// lives only for this call, and load_config has returned before it goes away.
List load_text(const std::string &xml) {
  TempDir dir;
  write_file(dir.file("addresses.xml"), xml);
  return List(load_config(dir.file("addresses.xml").c_str()));
}

// Loads xml with the given verbosity and returns what was reported.
std::string messages_of(const std::string &xml, int level = 2, List *out = nullptr) {
  // The verbosity is set before stderr is captured and stays set for the whole load, so messages
  // printed at that level are part of the returned text.
  orvik_test::ScopedVerbose v(level);
  testing::internal::CaptureStderr();
  List list = load_text(xml);
  std::string err = testing::internal::GetCapturedStderr();
  // The list is handed out only when asked for; otherwise it is freed here, after its messages
  // were captured.
  if (out) *out = std::move(list);
  return err;
}

// One "modules" group holding one module with the given attributes, base
// addresses and items.
std::string device(const std::string &modules) { return "<device>" + modules + "</device>"; }
// Builds one complete "modules" group around a single module element named m; the attributes go
// into its opening tag unchanged, so an empty string gives a module with no bus or header.
std::string module(const std::string &attrs, const std::string &addrs, const std::string &items) {
  return "<modules><m " + attrs + "><addresses>" + addrs + "</addresses><items>" + items +
         "</items></m></modules>";
}
// Gives one VQBUS module with header MAC and a single base address 0x1000, so every record it
// yields has one instance and no "~k" suffix.
std::string one_module(const std::string &items) {
  return device(module("bus='VQBUS' header='MAC'", "<address ba='0x1000'/>", items));
}
// Builds an item whose display is the name followed by " label"; extra comes after display, so a
// test can add elements that appear later in the item.
std::string item(const std::string &name, const std::string &extra = "") {
  return "<item><name>" + name + "</name><display>" + name + " label</display>" + extra +
         "</item>";
}

// Two base addresses give two instances, and the second instance's names get "~2" and its module
// name gets " 2". The repeat of 3 with incoffset 1 on VQBUS W puts copy k after the first at 0x10
// + k*1*4, so the offsets are 0x10, 0x18 and 0x1C. Copies take params in order, and "cnt-3" has
// none left, so its display is "Counter 3".
TEST(LoaderTest, WorkedExampleTwoAddressesAndRepeat) {
  List list = load_text(device(module(
      "bus='VQBUS' header='MAC'", "<address ba='0x1000'/><address ba='0x2000'/>",
      "<item><name>status</name><offset>0</offset><display>Link</display></item>"
      "<item><name>cnt</name><offset>0x10</offset><repeat incoffset='1'>3</repeat>"
      "<display>Counter</display><param>rx</param><param>tx</param></item>")));
  // Expected fields of each record in list order; repeat is 0 on an item's first copy and on items
  // without a repeat, and holds the count on the later copies.
  struct Want {
    const char *name;
    uint32_t offset;
    const char *display;
    uint32_t baddr;
    const char *module;
    int32_t repeat;
  } want[] = {
      {"status", 0x0, "Link", 0x1000, "MAC", 0},
      {"cnt-1", 0x10, "rx", 0x1000, "MAC", 0},
      {"cnt-2", 0x18, "tx", 0x1000, "MAC", 3},
      {"cnt-3", 0x1C, "Counter 3", 0x1000, "MAC", 3},
      {"status~2", 0x0, "Link", 0x2000, "MAC 2", 0},
      {"cnt-1~2", 0x10, "rx", 0x2000, "MAC 2", 0},
      {"cnt-2~2", 0x18, "tx", 0x2000, "MAC 2", 3},
      {"cnt-3~2", 0x1C, "Counter 3", 0x2000, "MAC 2", 3},
  };
  auto got = records(list);
  // The size is asserted before the loop, so the indexing below never passes the end of got.
  ASSERT_EQ(got.size(), std::size(want));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_STREQ(got[i]->name, want[i].name);
    EXPECT_EQ(got[i]->offset, want[i].offset);
    EXPECT_STREQ(got[i]->display, want[i].display);
    EXPECT_EQ(got[i]->baddr, want[i].baddr);
    EXPECT_STREQ(got[i]->module_name, want[i].module);
    EXPECT_EQ(got[i]->repeat, want[i].repeat);
    // Every record takes the bus from its module attribute, including the records of the second
    // instance.
    EXPECT_EQ(got[i]->bus, BUS_VQBUS);
  }
  // Instance 1 keeps every param; instance k holds params k and later.
  ASSERT_NE(got[1]->params, nullptr);
  EXPECT_STREQ(got[1]->params->text, "rx");
  ASSERT_NE(got[1]->params->next, nullptr);
  ASSERT_NE(got[2]->params, nullptr);
  EXPECT_STREQ(got[2]->params->text, "tx");
  EXPECT_EQ(got[2]->params->next, nullptr);
  // The third copy has no param of its own, which is why its display above falls back to the
  // item's display with its number.
  EXPECT_EQ(got[3]->params, nullptr);
}

// Each module() call makes its own "modules" group, so this pins that records of a later group
// come before those of an earlier one in the list.
TEST(LoaderTest, LaterModulesGroupsComeFirst) {
  List list = load_text(device(module("header='A'", "<address ba='1'/>", item("a")) +
                               module("header='B'", "<address ba='2'/>", item("b"))));
  auto got = records(list);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_STREQ(got[0]->name, "b");
  EXPECT_STREQ(got[1]->name, "a");
}

// Within one group, a module without a bus or header takes them from the module before it. A new
// group starts again from VQBUS and an empty module name. Groups are still listed later first,
// while modules inside a group keep document order (p1, p2, m1).
TEST(LoaderTest, BusAndHeaderCarryOverWithinOneGroupOnly) {
  const std::string addr = "<addresses><address ba='1'/></addresses>";
  List list = load_text(device(
      "<modules>"
      "<phy bus='MDIO' header='PHY'>" + addr + "<items>" + item("p1") + "</items></phy>"
      "<phy2>" + addr + "<items>" + item("p2") + "</items></phy2>"
      "<mac header='MAC'>" + addr + "<items>" + item("m1") + "</items></mac>"
      "</modules>"
      "<modules><x>" + addr + "<items>" + item("x1") + "</items></x></modules>"));
  auto got = records(list);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_STREQ(got[0]->name, "x1");  // first module of a new group: VQBUS, no header
  EXPECT_EQ(got[0]->bus, BUS_VQBUS);
  EXPECT_STREQ(got[0]->module_name, "");
  EXPECT_EQ(got[1]->bus, BUS_MDIO);
  EXPECT_STREQ(got[1]->module_name, "PHY");
  EXPECT_EQ(got[2]->bus, BUS_MDIO);  // carried over
  EXPECT_STREQ(got[2]->module_name, "PHY");
  EXPECT_EQ(got[3]->bus, BUS_MDIO);  // header given, bus carried
  EXPECT_STREQ(got[3]->module_name, "MAC");
}

// A text that starts with a keyword matches it, so "MDIO2" is MDIO and "VQBUSX" is VQBUS. The
// match is case-sensitive and must begin at the first character. Anything else, including the
// empty text, falls back to VQBUS with the exact message below.
TEST(LoaderTest, BusKeywordsMatchByPrefix) {
  struct {
    const char *text;
    int32_t bus;
    bool reported;
  } cases[] = {{"VQBUS", BUS_VQBUS, false}, {"MDIO", BUS_MDIO, false},
               {"MDIO2", BUS_MDIO, false},  {"VQBUSX", BUS_VQBUS, false},
               {"CMDIO", BUS_VQBUS, true},  {"mdio", BUS_VQBUS, true},
               {"", BUS_VQBUS, true}};
  for (const auto &c : cases) {
    // The verbosity and the capture are set per case, so each expected message is compared against
    // what that one call printed.
    orvik_test::ScopedVerbose v(2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(reg_type_val(c.text), c.bus) << c.text;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, c.reported ? "Unknown BUS type '" + std::string(c.text) + "', using VQBUS\n"
                              : "")
        << c.text;
  }
}

// Only the first two characters decide the access, so "RWX" is RW and "CN" is already CNT. A
// one-character or lowercase text names no kind and gives ACCESS_NONE.
TEST(LoaderTest, AccessUsesFirstTwoCharacters) {
  struct {
    const char *text;
    uint32_t access;
  } cases[] = {{"RW", ACCESS_RW},   {"RWX", ACCESS_RW},   {"RO", ACCESS_RO},
               {"CNT", ACCESS_CNT}, {"CNTR", ACCESS_CNT}, {"CN", ACCESS_CNT},
               {"CFG", ACCESS_CFG}, {"R", ACCESS_NONE},   {"rw", ACCESS_NONE},
               {"", ACCESS_NONE}};
  std::string items;
  // Every case becomes an item named i in one module, so record i lines up with case i.
  for (const auto &c : cases) items += item("i", std::string("<access>") + c.text + "</access>");
  std::string err;
  List list;
  err = messages_of(one_module(items), 2, &list);
  auto got = records(list);
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i]->access, cases[i].access) << cases[i].text;
  // Every text that names no access kind is reported with its item, at level 1.
  for (const char *unknown : {"R", "rw", ""})
    EXPECT_NE(err.find("Unknown access '" + std::string(unknown) + "' of item i: it is never read\n"),
              std::string::npos)
        << unknown << err;
  // Texts that name an access kind print nothing, so no message quotes "RW".
  EXPECT_EQ(err.find("access 'RW"), std::string::npos) << err;
  const std::string typo = one_module(item("rx_ok", "<access>READONLY</access>"));
  const std::string said = "Unknown access 'READONLY' of item rx_ok: it is never read\n";
  // The same misspelling is reported at verbosity 1 and is silent at 0, which pins the level at
  // which the message is printed.
  EXPECT_NE(messages_of(typo, 1).find(said), std::string::npos);
  EXPECT_EQ(messages_of(typo, 0).find(said), std::string::npos);
}

// A keyword followed by more letters still matches ("HEXADECIMAL", "CONFIGURATION"). A text
// shorter than the keyword ("CONF"), a lowercase one, or the empty text gives FORMAT_UNKNOWN.
TEST(LoaderTest, FormatKeywordsInOrderByPrefix) {
  struct {
    const char *text;
    uint32_t format;
  } cases[] = {{"HEX", FORMAT_HEX},         {"HEXADECIMAL", FORMAT_HEX},
               {"DEC", FORMAT_DEC},         {"DECIMAL", FORMAT_DEC},
               {"BIN", FORMAT_BIN},         {"SWITCH", FORMAT_SWITCH},
               {"VSWITCH", FORMAT_VSWITCH}, {"HIST", FORMAT_HIST},
               {"INDICATE", FORMAT_INDICATE}, {"VINDICATE", FORMAT_VINDICATE},
               {"TIMESTAMP", FORMAT_TIMESTAMP}, {"HEADER", FORMAT_HEADER},
               {"ENUM", FORMAT_ENUM},       {"CONFIG", FORMAT_CONFIG},
               {"CONFIGURATION", FORMAT_CONFIG}, {"CONF", FORMAT_UNKNOWN},
               {"hex", FORMAT_UNKNOWN},     {"", FORMAT_UNKNOWN}};
  for (const auto &c : cases) EXPECT_EQ(parse_format(c.text), c.format) << c.text;

  // This pins the loader's default: an item with no format element is HEX.
  List list = load_text(one_module(item("plain") + item("dec", "<format>DECIMAL</format>")));
  auto got = records(list);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]->format, FORMAT_HEX);  // no "format" element
  EXPECT_EQ(got[1]->format, FORMAT_DEC);
}

// Sizes match exactly: "W", "D" and "S". The item "low" has two size elements, and the later
// lowercase "d" overrides the valid "D". The item "late" has its size before its name, so the
// report names it "(unnamed)".
TEST(LoaderTest, SizeKeywordsAreExactAndReported) {
  List list;
  std::string err = messages_of(
      one_module(item("w", "<size>W</size>") + item("d", "<size>D</size>") +
                 item("s", "<size>S</size>") + item("low", "<size>D</size><size>d</size>") +
                 "<item><size>Q</size><name>late</name><display>x</display></item>"),
      2, &list);
  auto got = records(list);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0]->size, SIZE_W);
  EXPECT_EQ(got[1]->size, SIZE_D);
  EXPECT_EQ(got[2]->size, SIZE_S);
  EXPECT_EQ(got[3]->size, SIZE_W);  // the later, bad "size" wins and gives W
  EXPECT_EQ(got[4]->size, SIZE_W);
  EXPECT_NE(err.find("Unknown register size in low\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Unknown register size in (unnamed)\n"), std::string::npos) << err;
}

// Offset and bitmask are read as hex (a 0x prefix is accepted), and mdiodev as decimal. A later
// element overwrites an earlier one. Text with no leading number leaves the field at 0.
TEST(LoaderTest, NumericFieldsFollowTheirConversions) {
  struct {
    const char *extra;
    uint32_t offset, mdiodev, bitmask;
  } cases[] = {
      {"<offset>0x1c</offset>", 0x1C, 0, 0},
      {"<offset>1c</offset>", 0x1C, 0, 0},
      {"<offset>1C</offset>", 0x1C, 0, 0},
      {"<offset>  20zz</offset>", 0x20, 0, 0},  // blanks skipped, stops at z
      {"<offset>zz</offset>", 0, 0, 0},          // no number: field kept
      {"<offset></offset>", 0, 0, 0},            // no text: field kept
      {"<offset>4</offset><offset>8</offset>", 8, 0, 0},
      {"<mdiodev>0x1</mdiodev>", 0, 0, 0},       // decimal only: reads 0
      {"<mdiodev>17</mdiodev>", 0, 17, 0},
      {"<bitmask>ff00</bitmask>", 0, 0, 0xFF00},
      {"<bitmask>0x80000000</bitmask>", 0, 0, 0x80000000u},
      {"<offset>1234567890</offset>", 0x34567890, 0, 0},  // low 32 bits
  };
  std::string items;
  for (const auto &c : cases) items += item("n", c.extra);
  List list = load_text(one_module(items));
  auto got = records(list);
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(cases[i].extra);
    EXPECT_EQ(got[i]->offset, cases[i].offset);
    EXPECT_EQ(got[i]->mdiodev, cases[i].mdiodev);
    EXPECT_EQ(got[i]->bitmask, cases[i].bitmask);
  }
}

// A param value is read with its base taken from the text, so 0x10 is 16, -2 stays negative, and
// "abc" reads no number. uimg stays null when the attribute is absent.
TEST(LoaderTest, ParamAttributes) {
  List list = load_text(one_module(item(
      "e", "<format>ENUM</format>"
           "<param value='0x10' uimg='/images/indicate_up.gif' showtext='0'>up</param>"
           "<param value='-2' showtext='00'>down</param>"
           "<param value='abc' showtext=''/>")));
  auto got = records(list);
  ASSERT_EQ(got.size(), 1u);
  const param_t *p = got[0]->params;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->value, 0x10);
  EXPECT_STREQ(p->uimg, "/images/indicate_up.gif");
  EXPECT_EQ(p->showtext, 0);
  EXPECT_STREQ(p->text, "up");
  p = p->next;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->value, -2);
  EXPECT_EQ(p->uimg, nullptr);
  // showtext "00" is not the text "0", so it keeps the default 1.
  EXPECT_EQ(p->showtext, 1);  // only the exact text "0" clears it
  p = p->next;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->value, 0);     // no number: stays 0
  EXPECT_STREQ(p->text, "");  // an empty param is the empty text
  EXPECT_EQ(p->next, nullptr);
}

// A count of 0 or -1 gives one record under the plain name. A count of 1 or more gives numbered
// copies "name-k". Copy k takes param k as its display when there is one, and otherwise "Display
// k". "0x2" is read with its base from the text, so it counts as 2.
TEST(LoaderTest, RepeatLabelsAndNames) {
  List list = load_text(one_module(
      item("zero", "<repeat>0</repeat>") + item("minus", "<repeat>-1</repeat>") +
      "<item><name>one</name><display>One</display><repeat>1</repeat><param>first</param></item>" +
      "<item><name>bare</name><display>Bare</display><repeat>1</repeat></item>" +
      "<item><name>few</name><display>Few</display><offset>0x40</offset>"
      "<repeat incoffset='2'>3</repeat><param>a</param></item>" +
      "<item><name>same</name><display>Same</display><offset>0x50</offset>"
      "<repeat incoffset='0'>0x2</repeat></item>"));
  auto got = records(list);
  std::vector<std::string> names, displays;
  for (auto *r : got) names.push_back(r->name), displays.push_back(r->display);
  EXPECT_EQ(names, (std::vector<std::string>{"zero", "minus", "one-1", "bare-1", "few-1", "few-2",
                                             "few-3", "same-1", "same-2"}));
  EXPECT_EQ(displays, (std::vector<std::string>{"zero label", "minus label", "first", "Bare 1", "a",
                                                "Few 2", "Few 3", "Same 1", "Same 2"}));
  // Asserted again before got is indexed, because the vector comparisons above do not stop the
  // test.
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(got[1]->repeat, 0);  // -1 counts as no repeat
  // incoffset 2 on VQBUS W: instance k lies k * 2 * 4 bytes after instance 1.
  EXPECT_EQ(got[4]->offset, 0x40u);
  EXPECT_EQ(got[5]->offset, 0x50u);
  EXPECT_EQ(got[6]->offset, 0x58u);
  EXPECT_EQ(got[7]->offset, 0x50u);  // incoffset 0: one register read repeatedly
  EXPECT_EQ(got[8]->offset, 0x50u);
  EXPECT_EQ(got[7]->repeat, 0);
  // The count and the zero incoffset are kept on the later copy even though its offset does not
  // move.
  EXPECT_EQ(got[8]->repeat, 2);
  EXPECT_EQ(got[8]->incoffset, 0);
}

// On MDIO the step is counted in registers, not bytes: w's second copy lies at 0x10 + 2*1 = 0x12,
// and the D item steps two registers per incoffset, so d's lies at 0x20 + 2*1*2 = 0x24.
TEST(LoaderTest, RepeatStepsFollowBusAndSize) {
  List list = load_text(device(module(
      "bus='MDIO' header='PHY'", "<address ba='0'/>",
      item("w", "<offset>10</offset><repeat incoffset='1'>2</repeat>") +
          item("d", "<offset>20</offset><size>D</size><repeat incoffset='1'>2</repeat>"))));
  auto got = records(list);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1]->offset, 0x10u + 2);      // 2 steps of one register
  EXPECT_EQ(got[3]->offset, 0x20u + 2 * 2);  // 2 steps of two registers
}

// A count below -1 is reported with the item's name and treated as 0, so the single record keeps
// the plain name.
TEST(LoaderTest, NegativeRepeatBelowMinusOneIsIgnoredWithMessage) {
  List list;
  std::string err = messages_of(one_module(item("neg", "<repeat>-5</repeat>")), 2, &list);
  auto got = records(list);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_STREQ(got[0]->name, "neg");
  EXPECT_EQ(got[0]->repeat, 0);
  EXPECT_NE(err.find("Invalid repeat count -5 in neg, using 0\n"), std::string::npos) << err;
}

// A HIST item with params gets a heading record before its copies. The heading takes the same name
// and the first param's text as its display, and uses format HEADER, access NONE, repeat 0 and
// offset 0xFFFFFF. The copies take their displays from the params after it. Offsets still step
// from 0x20: 0x20 + 2*1*4 = 0x28.
TEST(LoaderTest, HistItemGetsHeadingFromFirstParam) {
  List list = load_text(one_module(
      "<item><name>h</name><display>Sizes</display><format>HIST</format><offset>0x20</offset>"
      "<access>RO</access><repeat incoffset='1'>2</repeat>"
      "<param value='7'>Heading</param><param>64</param><param>128</param></item>"
      "<item><name>plain</name><display>Plain</display><format>HIST</format></item>"));
  auto got = records(list);
  ASSERT_EQ(got.size(), 4u);
  const module_reg_t *head = got[0];
  EXPECT_EQ(head->format, FORMAT_HEADER);
  EXPECT_STREQ(head->display, "Heading");
  EXPECT_STREQ(head->name, "h");
  EXPECT_EQ(head->access, ACCESS_NONE);
  EXPECT_EQ(head->repeat, 0);
  EXPECT_EQ(head->offset, 0xFFFFFFu);
  int heading_params = 0;
  for (const param_t *p = head->params; p; p = p->next) ++heading_params;
  EXPECT_EQ(heading_params, 3);  // the heading keeps the complete copy
  EXPECT_STREQ(got[1]->name, "h-1");
  EXPECT_STREQ(got[1]->display, "64");
  EXPECT_EQ(got[1]->offset, 0x20u);
  EXPECT_STREQ(got[2]->name, "h-2");
  EXPECT_STREQ(got[2]->display, "128");
  EXPECT_EQ(got[2]->offset, 0x28u);
  // Without params there is no heading, and the item stays a single HIST record.
  EXPECT_STREQ(got[3]->name, "plain");  // no params: no heading
  EXPECT_EQ(got[3]->format, FORMAT_HIST);
}

// An address without ba and one that reads no number add no instance. The second addresses element
// (opened through the text inside addrs) is read too. "010" is read as octal 8. 0x123456789 is
// reported and its low 32 bits, 0x23456789, are used. Three instances of two items give six
// records, ordered instance by instance.
TEST(LoaderTest, BaseAddressesMakeModuleInstances) {
  List list;
  std::string err = messages_of(
      device(module("header='MAC'",
                    "<address ba='0x1000'/><address/><address ba='zz'/>"
                    "<address ba='0x123456789'/></addresses><addresses><address ba='010'/>",
                    item("a") + item("b"))),
      2, &list);
  auto got = records(list);
  ASSERT_EQ(got.size(), 6u);
  const char *names[] = {"a", "b", "a~2", "b~2", "a~3", "b~3"};
  const char *modules[] = {"MAC", "MAC", "MAC 2", "MAC 2", "MAC 3", "MAC 3"};
  const uint32_t baddrs[] = {0x1000, 0x1000, 0x23456789, 0x23456789, 8, 8};
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_STREQ(got[i]->name, names[i]);
    EXPECT_STREQ(got[i]->module_name, modules[i]);
    EXPECT_EQ(got[i]->baddr, baddrs[i]) << names[i];
  }
  EXPECT_NE(err.find("Cannot parse base address 'zz'\n"), std::string::npos) << err;
  EXPECT_NE(err.find("addresses tag: 123456789\n"), std::string::npos) << err;
}

// The optional metric element: counter, link, unit; copies keep it and
// know their instance and repeat index.  Bad types and units are reported
// and ignored, and an item without the element is a gauge as before.
TEST(LoaderTest, MetricElementAndPositionsOfCopies) {
  // The metric element must be reported only for a bad type or unit, and never listed as an unused
  // parameter.
  List list;
  std::string err = messages_of(
      device(module("bus='VQBUS' header='MAC'", "<address ba='0x1000'/><address ba='0x2000'/>",
                    item("rx", "<metric type='counter' unit='bytes'/><repeat incoffset='1'>2</repeat>") +
                        item("link", "<metric type='link'/>") +
                        item("odd", "<metric type='histogram' unit='k b'/>") + item("plain"))),
      2, &list);
  EXPECT_NE(std::string::npos, err.find("Unknown metric type 'histogram', using gauge")) << err;
  EXPECT_NE(std::string::npos, err.find("Invalid metric unit 'k b', ignored")) << err;
  EXPECT_EQ(std::string::npos, err.find("unused parameter metric")) << err;
  std::vector<const module_reg_t *> r = records(list);
  // Five records per instance (rx-1, rx-2, link, odd, plain) times two instances; only the first
  // eight are checked by field.
  ASSERT_EQ(10u, r.size());
  // instance counts from 1; repeat_index is 0 on an item without a repeat and the copy number
  // otherwise; the unit stays null when absent or rejected.
  const struct {
    const char *name;
    int32_t instance, index;
    uint32_t metric;
    const char *unit;
  } want[] = {{"rx-1", 1, 1, METRIC_COUNTER, "bytes"}, {"rx-2", 1, 2, METRIC_COUNTER, "bytes"},
              {"link", 1, 0, METRIC_LINK, nullptr},    {"odd", 1, 0, METRIC_GAUGE, nullptr},
              {"plain", 1, 0, METRIC_GAUGE, nullptr},  {"rx-1~2", 2, 1, METRIC_COUNTER, "bytes"},
              {"rx-2~2", 2, 2, METRIC_COUNTER, "bytes"}, {"link~2", 2, 0, METRIC_LINK, nullptr}};
  for (size_t i = 0; i < std::size(want); ++i) {
    const module_reg_t &reg = *r[i];
    EXPECT_STREQ(want[i].name, reg.name);
    EXPECT_EQ(want[i].instance, reg.instance) << reg.name;
    EXPECT_EQ(want[i].index, reg.repeat_index) << reg.name;
    EXPECT_EQ(want[i].metric, reg.metric) << reg.name;
    if (want[i].unit != nullptr)
      EXPECT_STREQ(want[i].unit, reg.metric_unit) << reg.name;
    else
      EXPECT_EQ(nullptr, reg.metric_unit) << reg.name;
  }
  // Everything else is what the same description without the element gives.
  List without = load_text(
      device(module("bus='VQBUS' header='MAC'", "<address ba='0x1000'/><address ba='0x2000'/>",
                    item("rx", "<repeat incoffset='1'>2</repeat>") + item("link") + item("odd") +
                        item("plain"))));
  // Loading the same text without metric elements must give the same record count, names,
  // displays, offsets, bases, formats and param presence, so the element changes nothing else.
  std::vector<const module_reg_t *> w = records(without);
  ASSERT_EQ(r.size(), w.size());
  for (size_t i = 0; i < r.size(); ++i) {
    EXPECT_STREQ(w[i]->name, r[i]->name);
    EXPECT_STREQ(w[i]->display, r[i]->display);
    EXPECT_EQ(w[i]->offset, r[i]->offset);
    EXPECT_EQ(w[i]->baddr, r[i]->baddr);
    EXPECT_EQ(w[i]->format, r[i]->format);
    EXPECT_EQ(w[i]->params == nullptr, r[i]->params == nullptr);
  }
}

// A module with no addresses element still yields its items once, at base 0, after reporting the
// missing base addresses.
TEST(LoaderTest, ModuleWithoutAddressesKeepsItemsAtZero) {
  List list;
  std::string err =
      messages_of(device("<modules><m header='M'><items>" + item("a") + "</items></m></modules>"),
                  2, &list);
  auto got = records(list);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->baddr, 0u);
  EXPECT_NE(err.find("Error - missing base addresses\n"), std::string::npos);
}

// An item needs a name or a display. With neither, it is dropped; with one, it is kept and the
// other is "". A child that is not an item makes no record. Unknown item children are reported
// with their text, except comment, which stays silent.
TEST(LoaderTest, MalformedItemsAreSkippedOrCompleted) {
  List list;
  std::string err = messages_of(
      one_module("<item><offset>4</offset></item>"          // neither: dropped
                 "<item><name>only_name</name></item>"       // kept, display ""
                 "<item><display>Only display</display></item>"
                 "<thing><name>x</name><display>x</display></thing>"
                 "<item><name>u</name><display>U</display><colour>red</colour>"
                 "<comment>ignored</comment></item>"),
      2, &list);
  auto got = records(list);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_STREQ(got[0]->name, "only_name");
  EXPECT_STREQ(got[0]->display, "");
  EXPECT_STREQ(got[1]->name, "");
  EXPECT_STREQ(got[1]->display, "Only display");
  EXPECT_STREQ(got[2]->name, "u");
  EXPECT_EQ(err.find("comment"), std::string::npos);
  // Counts every occurrence of what by searching again one character after each match.
  auto count = [&](const std::string &what) {
    size_t n = 0;
    for (size_t at = err.find(what); at != std::string::npos; at = err.find(what, at + 1)) ++n;
    return n;
  };
  // Each of these two messages appears exactly twice over the five children above.
  EXPECT_EQ(count("item is NULL\n"), 2u) << err;
  EXPECT_EQ(count("Configuration file is probably malformed - some item is not set\n"), 2u);
  EXPECT_EQ(count("unused parameter colour: red\n"), 1u);
}

// What a description expands to is counted before it is made: one record
// over the limit refuses the whole description.
TEST(LoaderTest, ExpansionBeyondTheLimitIsRefused) {
  // 2 instances x (heading + 3 repeated copies + 1 item) = 10 records.
  const std::string xml = device(module(
      "bus='VQBUS' header='M'", "<address ba='1'/><address ba='2'/>",
      item("h", "<format>HIST</format><repeat incoffset='1'>3</repeat><param>Head</param>") +
          item("x")));
  // One file is written once and loaded at each limit, so only the limit varies.
  TempDir dir;
  std::string path = dir.file("addresses.xml");
  write_file(path, xml);
  // Ten records is exactly the count, so limit 10 passes and any smaller limit refuses the whole
  // file.
  for (uint64_t limit : {10u, 9u, 5u, 4u, 1u, 0u}) {
    // Starting from true shows that an accepted load clears the flag, not only that a refused one
    // sets it.
    bool too_large = true;
    List list(orvik::load_config_limited(path.c_str(), limit, &too_large));
    EXPECT_EQ(too_large, limit < 10) << limit;
    EXPECT_EQ(records(list).size(), limit < 10 ? 0u : 10u) << limit;
  }
  // A repeat that alone passes the limit, and a limit of many instances.
  write_file(path, device(module("", "<address ba='1'/>",
                                 item("r", "<repeat incoffset='1'>65536</repeat>"))));
  // Starting from false shows that the refusal sets it; a single item with 65536 copies is one
  // over the limit.
  bool too_large = false;
  List list(orvik::load_config_limited(path.c_str(), 65535, &too_large));
  EXPECT_TRUE(too_large);
  EXPECT_EQ(list, nullptr);
}

// A module with no children and one with an empty items element make no records, each printing its
// NULL message. In tight, items is found even though the first child, addresses, has children of
// its own.
TEST(LoaderTest, ModulesWithoutItems) {
  List list;
  std::string err = messages_of(
      device("<modules><empty/><bare><items/></bare>"
             "<tight><addresses><address ba='4'/></addresses><items>" + item("found") +
             "</items></tight></modules>"),
      2, &list);
  auto got = records(list);
  ASSERT_EQ(got.size(), 1u);  // "items" found although the first child has children
  EXPECT_STREQ(got[0]->name, "found");
  EXPECT_EQ(got[0]->baddr, 4u);
  EXPECT_NE(err.find("tmp == NULL\n"), std::string::npos);
  EXPECT_NE(err.find("tmp->children == NULL\n"), std::string::npos);
}

// Any root other than device gives a null list and exactly one message, naming the root.
TEST(LoaderTest, RootMustBeDevice) {
  List list;
  std::string err = messages_of("<config>" + module("", "<address ba='1'/>", item("a")) +
                                    "</config>",
                                2, &list);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(err, "Invalid root tag config\n");
}

// At verbosity 0 only the two progress lines appear, so the foreign child other is skipped
// silently. At 2, a root with only that child is reported. At -1, nothing is printed at all.
TEST(LoaderTest, ProgressMessagesAndForeignRootChildren) {
  std::string err = messages_of(
      "<device><other/>" + module("", "<address ba='1'/>", item("a")) + "</device>", 0);
  EXPECT_EQ(err, "found modules\nfound 1 modules\n");
  err = messages_of("<device><other/></device>", 2);
  EXPECT_NE(err.find("Expected tag modules not found, 'other' found instead.\n"),
            std::string::npos);
  EXPECT_EQ(messages_of(one_module(item("a")), -1), "");
}

// A missing file and a null path both give a null list.
TEST(LoaderTest, UnusableFilesGiveEmptyList) {
  TempDir dir;
  testing::internal::CaptureStderr();
  EXPECT_EQ(load_config(dir.file("missing.xml").c_str()), nullptr);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(load_config(nullptr), nullptr);
  const std::string bad[] = {
      "", "<device><modules>", "not xml at all", "<device/><device/>",
      // Entities nest to a billion expansions; the parser must refuse them
      // without exhausting memory.
      "<?xml version='1.0'?><!DOCTYPE device [<!ENTITY a 'aaaaaaaaaa'>"
      "<!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'><!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'>"
      "<!ENTITY d '&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;'><!ENTITY e '&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;'>"
      "<!ENTITY f '&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;'><!ENTITY g '&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;'>"
      "<!ENTITY h '&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;'><!ENTITY i '&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;'>]>"
      "<device><modules><m><items><item><name>&i;</name><display>x</display></item>"
      "</items></m></modules></device>",
      std::string(100000, '<'),
  };
  for (const auto &text : bad) {
    testing::internal::CaptureStderr();  // libxml2 reports its own errors
    List list = load_text(text);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(list, nullptr) << text.substr(0, 40);
  }
  // 5000 nested device elements also load as nothing.
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<device>";
  testing::internal::CaptureStderr();
  EXPECT_EQ(load_text(deep), nullptr);
  testing::internal::GetCapturedStderr();
}

// All 600 groups are kept, and the later-first order puts g599 at the head and g0 at the end.
TEST(LoaderTest, ManyModulesGroupsAreAllLoaded) {
  std::string groups;
  for (int i = 0; i < 600; ++i)
    groups += module("", "<address ba='1'/>", item("g" + std::to_string(i)));
  List list = load_text(device(groups));
  auto got = records(list);
  ASSERT_EQ(got.size(), 600u);
  EXPECT_STREQ(got.front()->name, "g599");
  EXPECT_STREQ(got.back()->name, "g0");
}

TEST(LoaderTest, ElementDumpReportsElementsAttributesAndParamTexts) {
  TempDir dir;
  write_file(dir.file("d.xml"),
             "<device><modules><m bus='MDIO'><items><item><param>p</param><name>n</name>"
             "</item></items></m></modules></device>");
  // The document is read directly here with network access off, so the dump is tested apart from
  // the loader.
  xmlDoc *doc = xmlReadFile(dir.file("d.xml").c_str(), nullptr, XML_PARSE_NONET);
  ASSERT_NE(doc, nullptr);
  orvik_test::ScopedVerbose v(2);
  testing::internal::CaptureStderr();
  print_element_names(xmlDocGetRootElement(doc));
  std::string err = testing::internal::GetCapturedStderr();
  xmlFreeDoc(doc);
  // An element's attributes follow its line as "name:value", and the text of a param is reported
  // while the text of a name is not.
  EXPECT_NE(err.find("node type: Element, name: m\nbus:MDIO\n"), std::string::npos) << err;
  EXPECT_NE(err.find("node type: Element, name: param\nnode type: text, name: p\n"),
            std::string::npos);
  EXPECT_EQ(err.find("node type: text, name: n\n"), std::string::npos)
      << "the text of a non-param element is not reported";
}

// The example description must load with no warning at verbosity 2 and at least 30 records.
TEST(LoaderTest, ExampleDescriptionLoadsCleanly) {
  const std::string path = std::string(ORVIK_SOURCE_DIR) + "/examples/addresses.xml";
  orvik_test::ScopedVerbose v(2);
  testing::internal::CaptureStderr();
  List list(load_config(path.c_str()));
  std::string err = testing::internal::GetCapturedStderr();
  auto got = records(list);
  ASSERT_GE(got.size(), 30u);
  for (const char *bad : {"malformed", "unused parameter", "Unknown", "missing base", "NULL",
                          "Invalid", "Cannot parse"})
    EXPECT_EQ(err.find(bad), std::string::npos) << bad << " in:\n" << err;

  auto find = [&](const char *name) -> const module_reg_t * {
    for (auto *r : got)
      if (strcmp(r->name, name) == 0) return r;
    return nullptr;
  };
  const module_reg_t *clock = find("sn_hwtime");
  ASSERT_NE(clock, nullptr);
  EXPECT_EQ(clock->size, SIZE_D);
  EXPECT_EQ(clock->bus, BUS_VQBUS);
  EXPECT_EQ(clock->access, ACCESS_RO);
  EXPECT_EQ(clock->format, FORMAT_TIMESTAMP);
  // The "~2" record shows the example has a module with at least two base addresses, and the two
  // copies must differ in base.
  const module_reg_t *ctrl2 = find("mac_ctrl~2");
  ASSERT_NE(ctrl2, nullptr);
  EXPECT_EQ(ctrl2->access, ACCESS_RW);
  ASSERT_NE(find("mac_ctrl"), nullptr);
  EXPECT_NE(ctrl2->baddr, find("mac_ctrl")->baddr);
  // These flags show the example covers MDIO, headings, CNT and CFG items with params, and enum
  // params with images.
  bool mdio = false, header = false, cnt = false, cfg = false, enum_img = false;
  for (auto *r : got) {
    mdio |= r->bus == BUS_MDIO;
    header |= r->format == FORMAT_HEADER;
    cnt |= r->access == ACCESS_CNT && r->params != nullptr;
    cfg |= r->access == ACCESS_CFG && r->params != nullptr;
    enum_img |= r->format == FORMAT_ENUM && r->params != nullptr && r->params->uimg != nullptr;
  }
  EXPECT_TRUE(mdio && header && cnt && cfg && enum_img);
}

TEST(LoaderTest, LargeDescriptionLoadsEveryInstance) {
  // 20 000 items in 200 instances.  How the load time grows with the size
  // is measured by bench/bench-loader.sh, not here: a wall-clock bound
  // fails under sanitizers and on a loaded machine.
  std::string items;
  // 100 items at offsets 0, 4, ..., 396.
  for (int i = 0; i < 100; ++i)
    items += item("r" + std::to_string(i), "<offset>" + std::to_string(i * 4) + "</offset>");
  std::string addrs;
  // 200 base addresses a << 16, from 0 to 199 << 16 = 0xC70000.
  for (int a = 0; a < 200; ++a) addrs += "<address ba='" + std::to_string(a << 16) + "'/>";
  List list = load_text(device(module("header='M'", addrs, items)));
  auto got = records(list);
  // 100 items times 200 instances; the last record is the last item of the 200th instance, hence
  // "r99~200" at base 199 << 16.
  ASSERT_EQ(got.size(), 20000u);
  EXPECT_STREQ(got.back()->name, "r99~200");
  EXPECT_EQ(got.back()->baddr, 199u << 16);
}

}  // namespace
