// Register runtime: initialisation, identification and the read walk,
// checked against the simulated card and its trace of bus accesses.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include "stat_test_fixture.h"

namespace orvik_test {
namespace {

// Access tags appended to item bodies: kRO makes an item that a read fetches from the card, and
// kRW is used where a test also changes the item with ovkc_change_value.
const char *kRO = "<access>RO</access>";
const char *kRW = "<access>RW</access>";

// Two bit fields at offset 0x10 share one register word, so each module instance costs one read,
// not one per field.
TEST_F(RuntimeTest, BitFieldsOfOneRegisterShareOneReadPerInstance) {
  write_file(card_, "vq 0x1000 0x10 0x1234\nvq 0x2000 0x10 0xabcd\n");
  init(module("MAC", "VQBUS", {"0x1000", "0x2000"},
              item("lo", "<offset>10</offset><bitmask>00FF</bitmask>" + std::string(kRO)) +
                  item("hi", "<offset>10</offset><bitmask>FF00</bitmask>" + std::string(kRO))));
  ASSERT_EQ(OVKC_OK, ovkc_read_values());
  // Masked fields are shifted down to bit 0: 0x1234 & 0xFF00 = 0x1200 gives hi 0x12. The entries
  // of the second base address carry the suffix "~2".
  EXPECT_EQ((Values{{"lo", 0x34}, {"hi", 0x12}, {"lo~2", 0xcd}, {"hi~2", 0xab}}), values());
  // traced counts the matching lines in the simulated card's trace; two reads means one per
  // instance, shared by lo and hi.
  EXPECT_EQ(2, traced("rd4 "));
  EXPECT_EQ(2, traced("map "));  // one window per module instance
  EXPECT_EQ(2, traced("unmap"));
}

// A repeat with incoffset 0 reads the same address three times, naming the copies pop-1 to pop-3;
// head has no line in the card file and reads as 0.
TEST_F(RuntimeTest, InstancesRepeatedAtOneOffsetAreReadEachTime) {
  write_file(card_, "vq 0x1000 0x4 7\n");
  init(module("FIFO", "VQBUS", {"0x1000"},
              item("head", "<offset>0</offset>" + std::string(kRO)) +
                  item("pop", "<offset>4</offset><repeat incoffset=\"0\">3</repeat>" +
                                  std::string(kRO))));
  ASSERT_EQ(OVKC_OK, ovkc_read_values());
  EXPECT_EQ((Values{{"head", 0}, {"pop-1", 7}, {"pop-2", 7}, {"pop-3", 7}}), values());
  // Unlike bit fields of one register, repeated instances at one offset are not merged: each copy
  // is its own read of 0x1000+0x4.
  EXPECT_EQ(3, traced("rd4 0x1000 0x4 "));
}

// Size D on the local bus takes the low word at the offset and the high word at offset+4, giving
// 0x2222222211111111; size S takes them the other way round, giving 0x1111111122222222.
TEST_F(RuntimeTest, WideRegistersAssembleBothWordsPerBus) {
  write_file(card_,
             "vq 0x1000 0x20 0x11111111\nvq 0x1000 0x24 0x22222222\n"
             "vq 0x1000 0x30 0x11111111\nvq 0x1000 0x34 0x22222222\n"
             "mdio 0x3000 2 0x4 0x1111\nmdio 0x3000 2 0x5 0x2222\n"
             "mdio 0x3000 2 0x8 0x1111\nmdio 0x3000 2 0x9 0x2222\n");
  // d_mask applies FF00 to the assembled double word: (0x...11111111 & 0xFF00) >> 8 = 0x11. For
  // MDIO, ms puts register 8 high and register 9 low: 0x11112222.
  init(module("LB", "VQBUS", {"0x1000"},
              item("d", "<offset>20</offset><size>D</size>" + std::string(kRO)) +
                  item("d_mask", "<offset>20</offset><size>D</size><bitmask>FF00</bitmask>" +
                                     std::string(kRO)) +
                  item("s", "<offset>30</offset><size>S</size>" + std::string(kRO))) +
       module("PHY", "MDIO", {"0x3000"},
              item("mw", "<offset>4</offset><mdiodev>2</mdiodev>" + std::string(kRO)) +
                  item("md", "<offset>4</offset><mdiodev>2</mdiodev><size>D</size>" +
                                 std::string(kRO)) +
                  item("ms", "<offset>8</offset><mdiodev>2</mdiodev><size>S</size>" +
                                 std::string(kRO))));
  ASSERT_EQ(OVKC_OK, ovkc_read_values());
  // md shares the register key of mw, so it decodes mw's kept word.
  EXPECT_EQ((Values{{"d", 0x2222222211111111},
                    {"d_mask", 0x11},
                    {"s", 0x1111111122222222},
                    {"mw", 0x1111},
                    {"md", 0x1111},
                    {"ms", 0x11112222}}),
            values());
  // The MDIO module instance at 0x3000 is mapped once, as a window of 0x10, for all three of its
  // items.
  EXPECT_EQ(1, traced("map 0x3000 0x10"));
}

// An MDIO double word is built from two 16-bit registers, the one at the offset as the low half
// and the next as the high half: 0x2222 << 16 | 0x1111 = 0x22221111, at the cost of two MDIO
// reads.
TEST_F(RuntimeTest, MdioDoubleWordComesFromTwoRegisters) {
  write_file(card_, "mdio 0x3000 2 0x4 0x1111\nmdio 0x3000 2 0x5 0x2222\n");
  init(module("PHY", "MDIO", {"0x3000"},
              item("md", "<offset>4</offset><mdiodev>2</mdiodev><size>D</size>" +
                             std::string(kRO))));
  ASSERT_EQ(OVKC_OK, ovkc_read_values());
  EXPECT_EQ((Values{{"md", 0x22221111}}), values());
  EXPECT_EQ(2, traced("mdrd "));
}

// Items that are not read never show the word of the register read before
// them: configuration items show the field they wrote, an item of an
// unknown access kind is not available.
TEST_F(RuntimeTest, ItemsNotReadShowNoOtherRegistersWord) {
  // The card word at 0x8 starts as 0xFF00; the trailing "# control" note must survive the rewrite.
  write_file(card_, "vq 0x1000 0x4 0x6\nvq 0x1000 0x8 0xFF00   # control\n");
  // mode writes 5 into bits 0-3 (0xFF05), speed then writes 3 into bits 4-7 (0xFF35). none is CFG
  // with no param and writes nothing; typo has an access kind the runtime does not know and is
  // neither read nor written.
  init(module("CTL", "VQBUS", {"0x1000"},
              item("lock", "<offset>4</offset>" + std::string(kRO)) +
                  item("mode", "<offset>8</offset><bitmask>0F</bitmask><access>CFG</access>"
                               "<param value=\"5\">x</param>") +
                  item("speed", "<offset>8</offset><bitmask>F0</bitmask><access>CFG</access>"
                                "<param value=\"3\">y</param>") +
                  item("none", "<offset>8</offset><bitmask>F0</bitmask><access>CFG</access>") +
                  item("typo", "<offset>C</offset><access>READONLY</access>")));
  ASSERT_EQ(OVKC_OK, ovkc_read_values());
  // One write per configuration item that has a param; none adds no write.
  EXPECT_EQ(2, traced("wr4 0x1000 0x8 "));
  EXPECT_EQ(0, traced("rd4 0x1000 0xc "));
  // The simulated card file is rewritten with the new word in 8 hex digits, keeping its comment.
  EXPECT_EQ("vq 0x1000 0x4 0x6\nvq 0x1000 0x8 0x0000ff35   # control\n", read_file(card_));
  EXPECT_EQ((Values{{"lock", 6}, {"mode", 5}, {"speed", 3}, {"none", 0}, {"typo", 0}}), values());
  std::vector<int32_t> status;
  // Collects the status of every entry, in list order, to tell the items shown as 0 but valid from
  // those not available.
  for (value_list_t *n = ovkc_get_datalist(); n; n = n->next) status.push_back(n->data->status);
  EXPECT_EQ((std::vector<int32_t>{STATUS_VALID, STATUS_VALID, STATUS_VALID, STATUS_NA, STATUS_NA}),
            status);
}

// A section is a run of modules with the same name, so A, B, A makes three sections, not two.
TEST_F(RuntimeTest, SectionsCountRunsOfEqualModuleNames) {
  init(module("A", "VQBUS", {"0x1000"}, item("a1", kRO) + item("a2", kRO)) +
       module("B", "VQBUS", {"0x2000"}, item("b1", kRO)) +
       module("A", "VQBUS", {"0x3000"}, item("a3", kRO)));

  name_list_t *names = ovkc_get_namelist();
  std::vector<std::string> got;
  for (const name_list_t *n = names; n; n = n->next) got.push_back(n->name);
  EXPECT_EQ((std::vector<std::string>{"A", "B", "A"}), got);
  // Freeing the name list nulls the caller's pointer, so the second call gets null and must do
  // nothing.
  ovkc_free_namelist(&names);
  EXPECT_EQ(nullptr, names);
  ovkc_free_namelist(&names);

  // Section 0 or any negative number selects all sections; a number past the last one gives an
  // empty list and a null section array.
  struct Case {
    int section;
    Values want;
    std::vector<int32_t> sections;  // of every entry, as the library tells them
  } cases[] = {
      {0, {{"a1", 0}, {"a2", 0}, {"b1", 0}, {"a3", 0}}, {1, 1, 2, 3}},
      {-3, {{"a1", 0}, {"a2", 0}, {"b1", 0}, {"a3", 0}}, {1, 1, 2, 3}},
      {1, {{"a1", 0}, {"a2", 0}}, {1, 1}},
      {2, {{"b1", 0}}, {2}},
      {3, {{"a3", 0}}, {3}},
      {4, {}, {}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(OVKC_OK, ovkc_read_values_by_module(c.section)) << c.section;
    EXPECT_EQ(c.want, values()) << c.section;
    const int32_t *numbers = ovkc_get_datalist_sections();
    EXPECT_EQ(c.sections.empty(), numbers == nullptr) << c.section;
    if (numbers != nullptr) {
      EXPECT_EQ(c.sections, std::vector<int32_t>(numbers, numbers + c.sections.size()))
          << c.section;
    }
  }
  // "3$" selects a3 alone, whose section is 3; freeing the value list also drops the section and
  // item arrays that run parallel to it.
  ASSERT_EQ(OVKC_OK, ovkc_read_values_by_name("3$"));
  ASSERT_NE(nullptr, ovkc_get_datalist_sections());
  EXPECT_EQ(3, ovkc_get_datalist_sections()[0]);
  ovkc_free_datalist();
  EXPECT_EQ(nullptr, ovkc_get_datalist_sections());
  EXPECT_EQ(nullptr, ovkc_get_datalist_items());
}

// A narrowed read reads what its equations need (transitively through
// earlier equations, not through later ones, which give 0), solves, and
// reports the selection alone, with the values of the full report.
TEST_F(RuntimeTest, NarrowedReadsSolveEquationsFromTheirInputs) {
  // Word 0x0201 at 0x1000 splits into a_lo 1 and a_hi 2; a_cnt is 10, a_other 99 and b_val 5.
  write_file(card_, "vq 0x1000 0x0 0x0201\nvq 0x1000 0x4 10\nvq 0x1000 0x8 99\n"
                    "vq 0x2000 0x0 5\n");
  // A CNT item's param holds its equation in postfix order, as in "a_lo,a_hi,+" for a_lo + a_hi.
  const char *kCnt = "<access>CNT</access><param>";
  auto eq = [&](const std::string &name, const std::string &equation) {
    return item(name, kCnt + equation + "</param>");
  };
  // Expected results: a_sum 1+2 = 3; b_eq 3+5+later = 8, since later stands after b_eq and gives 0
  // there; b_pre 10*2 = 20, so a_cnt_total must yield a_cnt's 10; later 99+1 = 100.
  init(module("A", "VQBUS", {"0x1000"},
              item("a_lo", "<offset>0</offset><bitmask>FF</bitmask>" + std::string(kRO)) +
                  item("a_hi", "<offset>0</offset><bitmask>FF00</bitmask>" + std::string(kRO)) +
                  item("a_cnt", "<offset>4</offset>" + std::string(kRO)) +
                  item("a_other", "<offset>8</offset>" + std::string(kRO)) +
                  eq("a_sum", "a_lo,a_hi,+")) +
       module("B", "VQBUS", {"0x2000"},
              item("b_val", "<offset>0</offset>" + std::string(kRO)) +
                  eq("b_eq", "a_sum,b_val,+,later,+") + eq("b_pre", "a_cnt_total,2,*")) +
       module("C", "VQBUS", {"0x3000"}, eq("later", "a_other,1,+")));
  ASSERT_EQ(OVKC_OK, ovkc_read_values());
  ovkc_solver();
  Values full = values();
  EXPECT_EQ((Values{{"a_lo", 1}, {"a_hi", 2}, {"a_cnt", 10}, {"a_other", 99}, {"a_sum", 3},
                    {"b_val", 5}, {"b_eq", 8}, {"b_pre", 20}, {"later", 100}}),
            full);
  // Every narrowed read, once solved, must show each of its entries with the value it had in the
  // full read.
  for (int section = 1; section <= 3; ++section) {
    ASSERT_EQ(OVKC_OK, ovkc_read_values_by_module(section));
    ovkc_solver();
    for (const auto &[name, value] : values()) {
      auto in_full = std::find_if(full.begin(), full.end(), [&](auto &e) { return e.first == name; });
      ASSERT_NE(in_full, full.end()) << name;
      EXPECT_EQ(in_full->second, value) << name << " in section " << section;
    }
  }
  clear_trace();
  // Section 2 reports only its own three items; the inputs read for its equations are solved from
  // but left out of the list and of the section array.
  ASSERT_EQ(OVKC_OK, ovkc_read_values_by_module(2));
  EXPECT_EQ((Values{{"b_val", 5}, {"b_eq", 8}, {"b_pre", 20}}), values());
  const int32_t *numbers = ovkc_get_datalist_sections();
  ASSERT_NE(nullptr, numbers);
  EXPECT_EQ((std::vector<int32_t>{2, 2, 2}), std::vector<int32_t>(numbers, numbers + 3));
  // The register record of each entry that stays, not of the inputs.
  const module_reg_t *const *items = ovkc_get_datalist_items();
  ASSERT_NE(nullptr, items);
  size_t i = 0;
  for (const value_list_t *n = ovkc_get_datalist(); n != nullptr; n = n->next, ++i)
    EXPECT_STREQ(n->data->name, items[i]->name);
  // One read each of b_val, a_lo with a_hi, and a_cnt; a_other only feeds
  // an equation that stands after b_eq.
  EXPECT_EQ(3, traced("rd4 "));
  EXPECT_EQ(1, traced("rd4 0x1000 0x0 "));
  EXPECT_EQ(1, traced("rd4 0x1000 0x4 "));
  EXPECT_EQ(1, traced("rd4 0x2000 0x0 "));
  clear_trace();
  // b_eq alone needs only the a_lo/a_hi word and b_val: two reads, since b_pre and thus a_cnt are
  // not selected.
  ASSERT_EQ(OVKC_OK, ovkc_read_values_by_name("^b_eq$"));
  EXPECT_EQ((Values{{"b_eq", 8}}), values());
  EXPECT_EQ(2, traced("rd4 "));
}

// Reading and solving the same items again and again gives what the
// description and the entries say now: the equations and sections of a
// description loaded again, and the names a caller wrote into the list.
TEST_F(RuntimeTest, RepeatedSolvesFollowTheDescriptionAndTheList) {
  // xa reads 4 and yb 3.
  write_file(card_, "vq 0x1000 0x0 4\nvq 0x1000 0x4 3\n");
  // With split, the equation stands in a section of its own.
  auto load = [&](const std::string &equation, bool split = false) {
    std::string sum = item("sum", "<access>CNT</access><param>" + equation + "</param>");
    init(module("A", "VQBUS", {"0x1000"},
                item("xa", "<offset>0</offset>" + std::string(kRO)) +
                    item("yb", "<offset>4</offset>" + std::string(kRO)) + (split ? "" : sum)) +
         (split ? module("B", "VQBUS", {"0x2000"}, sum) : ""));
  };
  // Copies one section number per entry of the current list.
  auto sections = [] {
    const int32_t *numbers = ovkc_get_datalist_sections();
    return std::vector<int32_t>(numbers, numbers + values().size());
  };
  // sum is the last entry of every list the tests below read, so its value is the back of
  // values().
  auto solved = [&](int section) {
    EXPECT_EQ(OVKC_OK, ovkc_read_values_by_module(section));
    ovkc_solver();
    return values().back().second;
  };
  load("xa,yb,+");
  // Alternating full and narrowed reads of the same description must keep giving 4 + 3 = 7.
  for (int section : {0, 1, 0, 1}) EXPECT_EQ(7u, solved(section)) << section;
  EXPECT_EQ((std::vector<int32_t>{1, 1, 1}), sections());
  // Loading a new description must replace what earlier solves prepared: 4 * 3 = 12, not 7.
  load("xa,yb,*");
  for (int section : {0, 1}) EXPECT_EQ(12u, solved(section)) << section;
  // 4 - 3 + 5 = 6, now with sum in a section of its own, so the section numbers become 1, 1, 2.
  load("xa,yb,-,5,+", true);
  EXPECT_EQ(6u, solved(0));
  EXPECT_EQ((std::vector<int32_t>{1, 1, 2}), sections());
  EXPECT_EQ(6u, solved(2));
  // yb renamed in place: the equation no longer finds it (4 + 5).
  ASSERT_EQ(OVKC_OK, ovkc_read_values());
  // Renames yb in the list itself; the solve that follows goes by the names in the list, so yb
  // counts as 0 and the result is 4 - 0 + 5 = 9.
  ovkc_get_datalist()->next->data->name[0] = 'q';
  ovkc_solver();
  EXPECT_EQ(9u, values().back().second);
  // A new read makes the names match the description again, giving 6 once more.
  EXPECT_EQ(6u, solved(0));
}

// The name expression matches without regard to case and anywhere in the name unless anchored.
TEST_F(RuntimeTest, NameExpressionIgnoresCaseAndSearchesInside) {
  init(module("M", "VQBUS", {"0x1000"},
              item("link_status", kRO) + item("rx_ok", kRO) + item("statusword", kRO)));
  EXPECT_EQ(OVKC_OK, ovkc_read_values_by_name("STATUS"));
  EXPECT_EQ((Values{{"link_status", 0}, {"statusword", 0}}), values());
  EXPECT_EQ(OVKC_OK, ovkc_read_values_by_name("^rx_.*k$"));
  EXPECT_EQ((Values{{"rx_ok", 0}}), values());
}

// An unbalanced parenthesis does not compile: the read fails, the message is printed even at
// verbosity 0, and the list pointer and its entries stay as they were.
TEST_F(RuntimeTest, BadExpressionKeepsThePreviousList) {
  init(module("M", "VQBUS", {"0x1000"}, item("rx_ok", kRO)));
  ASSERT_EQ(OVKC_OK, ovkc_read_values());
  value_list_t *before = ovkc_get_datalist();
  verbose = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(OVKC_READ_FAILED, ovkc_read_values_by_name("rx\\("));
  EXPECT_EQ("Could not compile regular expression\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ(before, ovkc_get_datalist());
  EXPECT_EQ((Values{{"rx_ok", 0}}), values());
}

// fail-map makes the map of the instance at 0x2000 fail, so the walk stops there: the first
// instance's 9 is kept, 0x3000 is never mapped and the card is detached once.
TEST_F(RuntimeTest, MapFailureStopsTheWalkKeepingWhatWasRead) {
  write_file(card_, "vq 0x1000 0 9\nfail-map 0x2000\n");
  init(module("MAC", "VQBUS", {"0x1000", "0x2000", "0x3000"}, item("st", kRO)));
  verbose = 2;
  testing::internal::CaptureStderr();
  EXPECT_EQ(OVKC_READ_FAILED, ovkc_read_values());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("vq_space_map failed to map component\n"));
  EXPECT_EQ((Values{{"st", 9}}), values());
  EXPECT_EQ(0, traced("map 0x3000"));
  EXPECT_EQ(1, traced("detach"));
}

// Whatever way an operation ends, the card it attached is detached again
// (the simulated card's lock would otherwise block the next process).
TEST_F(RuntimeTest, EveryOperationDetachesWhatItAttached) {
  // Each step runs one operation and then checks that attaches and detaches still pair up,
  // including the failing paths; the lambdas capture nothing and so convert to the plain function
  // pointer run.
  write_file(card_, "vq 0x1000 0 9\nfail-map 0x2000\n");
  init(module("MAC", "VQBUS", {"0x1000", "0x2000"}, item("st", kRW)));
  struct Step {
    const char *what;
    int want;
    int (*run)();
  } steps[] = {
      {"read stopped by a failed map", OVKC_READ_FAILED, [] { return ovkc_read_values(); }},
      {"change", OVKC_OK, [] { return ovkc_change_value("st", MODE_SET, 1); }},
      {"change of a missing item", OVKC_CHANGE_NO_ITEM,
       [] { return ovkc_change_value("nope", MODE_SET, 1); }},
      {"change in a window that fails", OVKC_CHANGE_NO_WINDOW,
       [] { return ovkc_change_value("st~2", MODE_SET, 1); }},
  };
  for (const Step &s : steps) {
    EXPECT_EQ(s.want, s.run()) << s.what;
    EXPECT_EQ(traced("attach"), traced("detach")) << s.what;
  }
}

// Removing LUDRA_SIM makes the attach fail, and a failed attach leaves the value list empty rather
// than keeping the last one.
TEST_F(RuntimeTest, ReadWithoutCardLeavesAnEmptyList) {
  init(module("M", "VQBUS", {"0x1000"}, item("rx_ok", kRO)));
  ASSERT_EQ(OVKC_OK, ovkc_read_values());
  ASSERT_NE(nullptr, ovkc_get_datalist());
  unsetenv("LUDRA_SIM");
  EXPECT_EQ(OVKC_READ_FAILED, ovkc_read_values());
  EXPECT_EQ(nullptr, ovkc_get_datalist());
}

// Every field of every entry, as text, for comparing whole lists.
std::string dump_list() {
  std::string out;
  for (value_list_t *n = ovkc_get_datalist(); n; n = n->next) {
    const value_t &v = *n->data;
    out += std::string(v.name) + "|" + v.display + "|" + std::to_string(v.status) + "|" +
           std::to_string(v.value) + "|" + std::to_string(v.access) + "|" +
           std::to_string(v.format);
    for (const param_t *p = v.params; p; p = p->next)
      out += "|" + std::to_string(p->value) + ":" + p->text + ":" + (p->uimg ? p->uimg : "-") +
             ":" + std::to_string(p->showtext);
    out += "\n";
  }
  return out;
}

// A read after ovkc_free_datalist (or after another read) brings the
// entries it kept up to date: the list is exactly what a first read makes,
// whatever the caller did to the texts of the list before, and whichever
// sections the reads before took.
TEST_F(RuntimeTest, ReadsAfterReadsGiveWhatAFirstReadGives) {
  // fresh frees everything and loads the description again, so its read has no earlier entries to
  // reuse and serves as the reference.
  write_file(card_, "vq 0x1000 0x0 1\nvq 0x1000 0x4 2\nvq 0x2000 0x0 3\n");
  init(module("A", "VQBUS", {"0x1000"},
              item("a0", "<offset>0</offset><format>ENUM</format>"
                         "<param value=\"1\" uimg=\"up.gif\">up</param><param value=\"2\">down</param>" +
                             std::string(kRW)) +
                  item("a1", "<offset>4</offset>" + std::string(kRO))) +
       module("B", "VQBUS", {"0x2000"}, item("b0", "<offset>0</offset>" + std::string(kRO))));
  auto fresh = [&](int section) {
    ovkc_free();
    EXPECT_EQ(OVKC_OK, ovkc_init(dir_.file("addresses.xml").c_str()));
    EXPECT_EQ(OVKC_OK, ovkc_read_values_by_module(section));
    return dump_list();
  };
  const std::string all = fresh(-1);
  // Entry a0 shown as name a0, display a0, status 0 and value 1.
  ASSERT_NE(all.find("a0|a0|0|1|"), std::string::npos) << all;

  // The entries of this read are then damaged by the caller; the read after the free must still
  // equal the reference, so every text that no longer matches its item is copied again.
  ASSERT_EQ(OVKC_OK, ovkc_read_values());
  // A caller that wrote into the list's texts and options.
  value_t *a0 = ovkc_get_datalist()->data;
  a0->name[0] = 'X';
  free(a0->display);
  a0->display = strdup("a much longer label than before");
  a0->params->text[0] = '?';
  free(a0->params->next->text);
  a0->params->next->text = nullptr;
  ovkc_free_datalist();
  EXPECT_EQ(nullptr, ovkc_get_datalist());
  ASSERT_EQ(OVKC_OK, ovkc_read_values());
  EXPECT_EQ(all, dump_list());

  // New card values; changed holds the reference lists for all sections, section 1 and section 2.
  write_file(card_, "vq 0x1000 0x0 2\nvq 0x1000 0x4 5\nvq 0x2000 0x0 6\n");
  const std::string changed[] = {fresh(-1), fresh(1), fresh(2)};
  // Reads that switch between sections in any order must each equal a first read of that section;
  // a negative section is compared with the full reference.
  for (int section : {2, -1, 1, 1, 2, -1, 2}) {
    ASSERT_EQ(OVKC_OK, ovkc_read_values_by_module(section));
    EXPECT_EQ(changed[section < 0 ? 0 : section], dump_list()) << "section " << section;
  }
  // A description loaded again makes every entry anew from its items.
  ASSERT_EQ(OVKC_OK, ovkc_read_values_by_module(2));
  // The entries kept from the section 2 read belong to the old register list, and the full read
  // after the new init must not reuse them.
  ASSERT_EQ(OVKC_OK, ovkc_init(dir_.file("addresses.xml").c_str()));
  ASSERT_EQ(OVKC_OK, ovkc_read_values());
  EXPECT_EQ(changed[0], dump_list());
}

TEST_F(RuntimeTest, IdentificationComesFromTheCard) {
  // Identification is read from the card during ovkc_init.
  write_file(card_, "firmware 0x00010203\nident brd sub c0 p0 c1 p1\n");
  init(module("M", "VQBUS", {"0x1000"}, item("x", kRO)));
  EXPECT_EQ(0x00010203u, ovkc_fw_version);
  EXPECT_STREQ("brd", ovkc_board);
  EXPECT_STREQ("sub", ovkc_board_subtype);
  EXPECT_STREQ("c0", ovkc_if0_card);
  EXPECT_STREQ("p0", ovkc_if0_chip);
  EXPECT_STREQ("c1", ovkc_if1_card);
  EXPECT_STREQ("p1", ovkc_if1_chip);
  // ovkc_free clears the identification strings and the name list; the second call and freeing an
  // already empty value list must do nothing.
  ovkc_free();
  EXPECT_EQ(nullptr, ovkc_board);
  EXPECT_EQ(nullptr, ovkc_get_namelist());
  ovkc_free();  // a second release does nothing
  ovkc_free_datalist();
}

// Without LUDRA_SIM the attach in init fails: init still returns OVKC_OK, reports the failure at
// verbosity 1 and leaves every identification string null.
TEST_F(RuntimeTest, FailedFirstAttachLeavesIdentificationUnset) {
  unsetenv("LUDRA_SIM");
  verbose = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(OVKC_OK, ovkc_init(design(module("M", "VQBUS", {"0x1000"}, item("x", kRO))).c_str()));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("vq_attach failed.\n")) << err;
  EXPECT_EQ(nullptr, ovkc_board);
  EXPECT_EQ(nullptr, ovkc_if1_chip);
}

// Without hardware the card file's value and its fail-map are never used.
TEST_F(RuntimeTest, WithoutHardwareEveryValueIsZero) {
  write_file(card_, "vq 0x1000 0 5\nfail-map 0x1000\n");
  ASSERT_EQ(OVKC_OK, ovkc_init_nohw(design(module("PHY", "MDIO", {"0x1000"},
                                            item("m", "<mdiodev>3</mdiodev>" + std::string(kRO))) +
                                     module("LB", "VQBUS", {"0x1000"},
                                            item("w", "<offset>4</offset>" + std::string(kRO)) +
                                                item("c", "<access>CFG</access>"
                                                          "<param value=\"1\">x</param>")))
                                  .c_str()));
  // ovkc_init_nohw sets firmware 0 and every identification string to "NO_CARD".
  EXPECT_EQ(0u, ovkc_fw_version);
  for (char *t : {ovkc_board, ovkc_board_subtype, ovkc_if0_card, ovkc_if0_chip, ovkc_if1_card,
                  ovkc_if1_chip})
    EXPECT_STREQ("NO_CARD", t);
  verbose = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(OVKC_OK, ovkc_read_values());
  // At verbosity 0 each read register is logged; the CFG item c is not. The local bus line shows
  // mdiodev 3, the device of the MDIO item logged before it.
  EXPECT_EQ(
      "read val: bus 1, baddr 1000, offset 0, mdiodev 3\n"
      "read val: bus 0, baddr 1000, offset 4, mdiodev 3\n",
      testing::internal::GetCapturedStderr());
  EXPECT_EQ((Values{{"m", 0}, {"w", 0}, {"c", 0}}), values());
  EXPECT_EQ("", read_file(trace_));  // the card was never touched
  // Without hardware a change returns OVKC_OK even for an item that does not exist.
  EXPECT_EQ(OVKC_OK, ovkc_change_value("no such item", MODE_SET, 1));
}

// Before any MDIO item is read, the logged MDIO device is -1.
TEST_F(RuntimeTest, LocalBusReadShowsNoMdioDeviceBeforeAnyMdioItem) {
  init(module("LB", "VQBUS", {"0x1000"}, item("w", "<offset>8</offset>" + std::string(kRO))));
  verbose = 0;
  testing::internal::CaptureStderr();
  ASSERT_EQ(OVKC_OK, ovkc_read_values());
  EXPECT_EQ("read val: bus 0, baddr 1000, offset 8, mdiodev -1\n",
            testing::internal::GetCapturedStderr());
}

// A missing file gives OVKC_INIT_NOT_FOUND and a message at verbosity 0; a device with no modules
// gives OVKC_INIT_EMPTY, no names, and a read that succeeds with a null list.
TEST_F(RuntimeTest, InitReportsMissingAndEmptyFiles) {
  verbose = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(OVKC_INIT_NOT_FOUND, ovkc_init(dir_.file("nothing-here.xml").c_str()));
  EXPECT_EQ("Error - cannot find configuration file\n", testing::internal::GetCapturedStderr());
  verbose = -1;
  std::string empty = dir_.file("empty.xml");
  write_file(empty, "<device></device>\n");
  EXPECT_EQ(OVKC_INIT_EMPTY, ovkc_init(empty.c_str()));
  EXPECT_EQ(nullptr, ovkc_get_namelist());
  EXPECT_EQ(OVKC_OK, ovkc_read_values());
  EXPECT_EQ(nullptr, ovkc_get_datalist());
}

// The result is in * 8 / 10, truncated: 1 gives 0, 2 gives 1 (1.6), 10 gives 8 and 1500 gives
// 1200.
TEST(ConvBytes2Time, ScalesByEightTenthsTruncating) {
  struct {
    uint64_t in, out;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {10, 8}, {1500, 1200}};
  for (auto c : cases) EXPECT_EQ(c.out, ovkc_conv_bytes2time(c.in)) << c.in;
}

}  // namespace
}  // namespace orvik_test
