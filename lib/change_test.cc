// Item writes, checked in the simulated card's state file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "stat_test_fixture.h"

namespace orvik_test {
namespace {

// Tests of ovkc_change_value against the simulated card: each case writes the card's state file,
// builds a module description with init, makes the change and reads the state file back to see
// which bits the write left. hex8 prints a word zero-padded to eight hex digits, as the state file
// shows it, so expected lines compare as plain strings. Other tests check refusals made before the
// card is attached, the text of ovkc_change_message, MDIO writes and lookup by exact name.
std::string hex8(uint32_t v) {
  char buf[16];
  snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

// A read-write item at offset 10 with the given mask; the mask "0" means no mask, so the item is
// the whole word.
std::string rw_field(const std::string &name, const std::string &mask) {
  return item(name, "<offset>10</offset><bitmask>" + mask + "</bitmask><access>RW</access>");
}

// Worked through new_word: mask 00F0, word 0x1234, MODE_SET 10 moves 10 to 0xA0, and (0x1234 &
// ~0xF0) | 0xA0 = 0x12A4. A toggle gives 0x1234 ^ 0xF0 = 0x12C4. Mode 2 with value 10 gives 10 &
// 0xF0 = 0, so 0x1204. Mode 0x100 | MODE_SET still sets, because change_value casts the mode to
// int8_t.
TEST_F(RuntimeTest, ChangeRewritesOnlyTheItemsBits) {
  struct Case {
    const char *mask;
    uint32_t before;
    int mode;
    uint64_t value;
    uint32_t after;
  } cases[] = {
      {"00F0", 0x1234, MODE_TOGGLE, 0, 0x12C4},
      {"00F0", 0x1234, MODE_SET, 10, 0x12A4},
      {"00F0", 0x1234, 2, 0xA0, 0x12A4},  // any other mode: value already in position
      {"00F0", 0x1234, 2, 10, 0x1204},
      {"00F0", 0x1234, MODE_SET, UINT64_MAX, 0x12F4},  // -1: the field's two's complement
      {"00F0", 0x1234, 0x100 | MODE_SET, 10, 0x12A4},  // only the low 8 bits are the mode
      {"0", 0x1234, MODE_SET, 0xDEADBEEF, 0xDEADBEEF},
      {"0", 0x1234, MODE_TOGGLE, 0, 0xFFFFEDCB},
  };
  for (const Case &c : cases) {
    // Each case rewrites the state file before init, so it starts from its own word and not from
    // the word the previous case left.
    write_file(card_, "vq 0x1000 0x10 " + hex8(c.before) + "\n");
    init(module("M", "VQBUS", {"0x1000"}, rw_field("f", c.mask)));
    EXPECT_EQ(OVKC_OK, ovkc_change_value("f", c.mode, c.value)) << c.mask << " mode " << c.mode;
    EXPECT_EQ("vq 0x1000 0x10 " + hex8(c.after) + "\n", read_file(card_))
        << c.mask << " mode " << c.mode << " value " << c.value;
  }
}

// A set value must fit the field: 0 .. 2^w - 1, or -2^(w-1) .. -1.  Any
// other is refused before the card is touched, with a message naming the
// item and its range; toggles take no value and are never refused.
TEST_F(RuntimeTest, ChangeRefusesValuesThatDoNotFit) {
  // Mask 30 spans 2 bits, so a set value fits in 0 to 3 or -2 to -1. With no mask the range is the
  // bus's whole word: 32 bits on VQBUS, 16 on MDIO.
  struct Case {
    const char *bus, *mask;
    int64_t value;
    const char *refusal;  // nullptr: written
  } cases[] = {
      {"VQBUS", "30", 999, "value 999 does not fit f (2 bits: 0 to 3)"},
      {"VQBUS", "30", 4, "value 4 does not fit f (2 bits: 0 to 3)"},
      {"VQBUS", "30", 3, nullptr},
      {"VQBUS", "30", -2, nullptr},
      {"VQBUS", "30", -3, "value -3 does not fit f (2 bits: -2 to 3)"},
      {"VQBUS", "28", 4, nullptr},  // a mask with a hole spans 4 bits
      {"VQBUS", "1", 2, "value 2 does not fit f (1 bit: 0 to 1)"},
      {"VQBUS", "FFFF", 0x1FFFFFFFF, "value 8589934591 does not fit f (16 bits: 0 to 65535)"},
      {"VQBUS", "FFFF", 0x12345678, "value 305419896 does not fit f (16 bits: 0 to 65535)"},
      {"VQBUS", "0", 0x100000000, "value 4294967296 does not fit f (32 bits: 0 to 4294967295)"},
      {"VQBUS", "0", -2147483648LL, nullptr},
      {"VQBUS", "0", -2147483649LL,
       "value -2147483649 does not fit f (32 bits: -2147483648 to 4294967295)"},
      {"MDIO", "0", 0x10000, "value 65536 does not fit f (16 bits: 0 to 65535)"},
      {"MDIO", "0", 0xFFFF, nullptr},
  };
  for (const Case &c : cases) {
    std::string state = std::string(c.bus) == "MDIO" ? "mdio 0x1000 0 0x10 0x0\n"
                                                      : "vq 0x1000 0x10 0x00000000\n";
    write_file(card_, state);
    init(module("M", c.bus, {"0x1000"}, rw_field("f", c.mask)));
    // A negative value reaches fits as a large unsigned number, and fits reads it back as signed.
    int rc = ovkc_change_value("f", MODE_SET, static_cast<uint64_t>(c.value));
    EXPECT_EQ(c.refusal ? int{OVKC_CHANGE_OUT_OF_RANGE} : int{OVKC_OK}, rc) << c.mask << " " << c.value;
    EXPECT_STREQ(c.refusal ? c.refusal : "", ovkc_change_message()) << c.value;
    if (c.refusal) {
      EXPECT_EQ(state, read_file(card_)) << c.value;
      // An empty trace shows the refusal came before CardSession was opened.
      EXPECT_EQ("", read_file(trace_)) << c.value;  // not even attached
    }
    // A toggle ignores the value, so 999 passes even right after a refusal.
    EXPECT_EQ(OVKC_OK, ovkc_change_value("f", MODE_TOGGLE, 999)) << c.value;
  }
}

// Only a successful set of a CFG item leaves a message, naming the description's param value. The
// next change clears it, because change_value empties change_message before anything else.
TEST_F(RuntimeTest, ChangeOfConfigurationItemSaysTheNextReadUndoesIt) {
  write_file(card_, "vq 0x1000 0x10 0x0\n");
  init(module("M", "VQBUS", {"0x1000"},
              rw_field("f", "3") +
                  item("cfg", "<offset>10</offset><bitmask>C</bitmask><access>CFG</access>"
                              "<param value='1'>one</param>")));
  EXPECT_EQ(OVKC_OK, ovkc_change_value("cfg", MODE_SET, 2));
  EXPECT_STREQ("cfg is a configuration item: the next read writes the description's value 1 again",
               ovkc_change_message());
  EXPECT_EQ(OVKC_OK, ovkc_change_value("f", MODE_SET, 2));
  EXPECT_STREQ("", ovkc_change_message());
}

// (0x1234 & ~0x0F00) | 0x0500 = 0x1534. The word goes through vq_mdio_write, which writes exactly
// one register.
TEST_F(RuntimeTest, ChangeOnMdioWritesOneRegister) {
  write_file(card_, "mdio 0x3000 2 0x10 0x1234\n");
  init(module("PHY", "MDIO", {"0x3000"},
              item("f", "<offset>10</offset><mdiodev>2</mdiodev><bitmask>0F00</bitmask>"
                        "<size>D</size><access>RW</access>")));
  EXPECT_EQ(OVKC_OK, ovkc_change_value("f", MODE_SET, 5));
  EXPECT_EQ("mdio 0x3000 2 0x10 0x1534\n", read_file(card_));
  EXPECT_EQ(1, traced("mdwr "));  // the second register of size D is never written
  EXPECT_EQ(1, traced("unmap"));
}

TEST_F(RuntimeTest, ChangeRefusalsHaveTheirOwnResults) {
  // "fail-map 0x2000" makes the mapping of module N fail, so its item ends with
  // OVKC_CHANGE_NO_WINDOW. Item cnt has access CNT, which write_reg_value refuses as read-only.
  write_file(card_, "vq 0x1000 0x10 0x1234\nfail-map 0x2000\n");
  init(module("M", "VQBUS", {"0x1000"},
              item("ro", "<offset>10</offset><access>RO</access>") +
                  item("cnt", "<access>CNT</access><param>1</param>")) +
       module("N", "VQBUS", {"0x2000"}, rw_field("unmapped", "F")));
  verbose = 2;
  testing::internal::CaptureStderr();
  EXPECT_EQ(OVKC_CHANGE_READ_ONLY, ovkc_change_value("ro", MODE_SET, 1));
  EXPECT_EQ(OVKC_CHANGE_READ_ONLY, ovkc_change_value("cnt", MODE_SET, 1));
  EXPECT_EQ(OVKC_CHANGE_NO_WINDOW, ovkc_change_value("unmapped", MODE_SET, 1));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(
      "Cannot change Read-Only value\n"
      "Cannot change Read-Only value\n"
      "vq_space_map failed to map component\n",
      err);
  EXPECT_EQ(0, traced("wr4 "));
  // Each of the three refusals came after the card was attached, and the session ended on each
  // path.
  EXPECT_EQ(3, traced("detach"));  // every attached change detaches
  verbose = -1;

  // Without LUDRA_SIM the card session fails. After ovkc_free the lookup no longer finds the item.
  unsetenv("LUDRA_SIM");
  EXPECT_EQ(OVKC_CHANGE_NO_CARD, ovkc_change_value("ro", MODE_SET, 1));
  ovkc_free();
  EXPECT_EQ(OVKC_CHANGE_NO_ITEM, ovkc_change_value("ro", MODE_SET, 1));
}

// find_item compares names with strcmp, so a prefix or a name in another case finds nothing. Plain
// "rx_ok" finds the first item on the list, and "rx_ok~2" finds the second.
TEST_F(RuntimeTest, ChangeFindsItemsByExactNameOnly) {
  write_file(card_, "vq 0x1000 0x10 0\nvq 0x2000 0x10 0\n");
  init(module("M", "VQBUS", {"0x1000", "0x2000"}, rw_field("rx_ok", "1") + rw_field("rx_ok", "2")));
  EXPECT_EQ(OVKC_CHANGE_NO_ITEM, ovkc_change_value("rx_o", MODE_SET, 1));
  EXPECT_EQ(OVKC_CHANGE_NO_ITEM, ovkc_change_value("RX_OK", MODE_SET, 1));
  EXPECT_EQ(OVKC_OK, ovkc_change_value("rx_ok~2", MODE_SET, 1));
  EXPECT_EQ(OVKC_OK, ovkc_change_value("rx_ok", MODE_SET, 1));  // the first of equal names
  EXPECT_EQ("vq 0x1000 0x10 0x00000001\nvq 0x2000 0x10 0x00000001\n", read_file(card_));
}

}  // namespace
}  // namespace orvik_test
