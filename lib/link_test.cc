// Frame store: the time unit a capture's fractions are in, and the
// conversion of Linux cooked and raw IP frames into Ethernet ones, down to
// the bytes and lengths of frames no capture tool writes every day (cut
// inside the cooked header, 802.2 LLC, a snapshot length too small for
// the new frames).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frames.h"
#include "frames_internal.h"
#include "test_util.h"

namespace {

using namespace orvik_test;

class LinkTest : public testing::Test {
 protected:
  void SetUp() override { ovke_init(); }
  void TearDown() override { ovke_free(); }

  // Loads into an empty store, or (append) after the frames there.
  void load(const PcapGlobal &g, const std::string &records, bool append = false) {
    std::string path = dir_.file("in.pcap");
    write_file(path, pcap_global_header(g) + records);
    if (!append) ovke_init();
    FILE *f = fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ovke_load_file(&f), OVKE_OK);
    fclose(f);
  }
  // The unit, which the load's own count must give as the walk does.
  int unit() {
    EXPECT_EQ(orvik::frames::loaded_time_unit(), ovke_time_unit());
    return ovke_time_unit();
  }
  std::string saved() {
    std::string path = dir_.file("out.pcap");
    EXPECT_EQ(ovke_save_file(path.c_str()), OVKE_OK);
    return read_file(path);
  }

  TempDir dir_;
};

std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += static_cast<char>(b);
  return s;
}

TEST_F(LinkTest, TimeUnitFollowsTheMagicAndTheFractions) {
  PcapGlobal us, ns, swapped;
  ns.magic = 0xa1b23c4d;
  swapped.magic = 0xd4c3b2a1;  // written on a machine of the other byte order
  load(us, pcap_record(1, 999999, "a") + pcap_record(2, 0, "b"));
  EXPECT_EQ(unit(), OVKE_TIME_MICROSECONDS);
  load(us, pcap_record(1, 5, "a") + pcap_record(1, 1000000, "b"));
  EXPECT_EQ(unit(), OVKE_TIME_NANOSECONDS_FOUND);
  // A second load adds its frames to the first's; emptying the store
  // forgets them.
  load(us, pcap_record(3, 0, "c"), true);
  EXPECT_EQ(unit(), OVKE_TIME_NANOSECONDS_FOUND);
  ovke_init();
  load(us, pcap_record(3, 0, "c"), true);
  EXPECT_EQ(unit(), OVKE_TIME_MICROSECONDS);
  load(ns, pcap_record(1, 5, "a"));
  EXPECT_EQ(unit(), OVKE_TIME_NANOSECONDS);
  std::string rec = bytes({0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0, 1}) + "a";
  swapped.snaplen = __builtin_bswap32(65535);
  swapped.network = __builtin_bswap32(1);
  swapped.major = 0x0200;
  swapped.minor = 0x0400;
  load(swapped, rec);
  EXPECT_EQ(unit(), OVKE_TIME_MICROSECONDS);
  EXPECT_EQ(ovke_link_type(), 1u);
}

TEST_F(LinkTest, CookedFramesBecomeEthernetWithTheirTimesAndPayloads) {
  PcapGlobal g;
  g.network = OVKE_LINK_LINUX_SLL;
  g.snaplen = 10;
  // Sent by us (4), ARPHRD_ETHER, 6-byte address, IPv4.
  std::string ip = bytes({0, 4, 0, 1, 0, 6, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0, 0, 0x08, 0x00});
  // 802.2 LLC (protocol 4), no address.
  std::string llc = bytes({0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x04});
  load(g, pcap_record(7, 1, ip + "IPDATA", 16 + 6 + 40) + pcap_record(8, 2, llc + "LLC") +
              pcap_record(9, 3, "short"));  // cut inside its cooked header
  const uint8_t src[6] = {0x02, 1, 1, 1, 1, 1}, dst[6] = {0x02, 2, 2, 2, 2, 2};
  ASSERT_EQ(ovke_to_ethernet(src, dst), OVKE_OK);
  EXPECT_EQ(ovke_link_type(), 1u);
  std::string d = std::string(reinterpret_cast<const char *>(dst), 6);
  std::string s = std::string(reinterpret_cast<const char *>(src), 6);
  std::string want = pcap_global_header([] {
    PcapGlobal e;
    e.snaplen = 20;  // grown to the largest frame
    return e;
  }());
  want += pcap_record(7, 1, d + bytes({0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x08, 0x00}) + "IPDATA",
                      14 + 6 + 40);
  want += pcap_record(8, 2, d + s + bytes({0, 3}) + "LLC");  // 802.3 length field
  want += pcap_record(9, 3, d + s + bytes({0, 0}));
  EXPECT_EQ(saved(), want);
  // Ethernet stays as it is.
  EXPECT_EQ(ovke_to_ethernet(src, dst), OVKE_OK);
  EXPECT_EQ(saved(), want);
}

TEST_F(LinkTest, RawAndSll2FramesAndRefusals) {
  const uint8_t src[6] = {0x02, 1, 1, 1, 1, 1}, dst[6] = {0x02, 2, 2, 2, 2, 2};
  std::string d(reinterpret_cast<const char *>(dst), 6), s(reinterpret_cast<const char *>(src), 6);
  PcapGlobal g;
  g.network = OVKE_LINK_RAW;
  load(g, pcap_record(1, 0, "\x45v4") + pcap_record(2, 0, "\x60v6"));
  ASSERT_EQ(ovke_to_ethernet(src, dst), OVKE_OK);
  std::string saved_raw = saved().substr(24);
  EXPECT_EQ(saved_raw, pcap_record(1, 0, d + s + bytes({0x08, 0x00}) + "\x45v4") +
                           pcap_record(2, 0, d + s + bytes({0x86, 0xdd}) + "\x60v6"));
  g.network = OVKE_LINK_LINUX_SLL2;
  // IPv6, reserved, ifindex 1, ARPHRD_LOOPBACK, outgoing, 6-byte address.
  std::string sll2 = bytes({0x86, 0xdd, 0, 0, 0, 0, 0, 1, 0x03, 0x04, 4, 6, 9, 8, 7, 6, 5, 4, 0, 0});
  load(g, pcap_record(3, 0, sll2 + "\x60"));
  ASSERT_EQ(ovke_to_ethernet(src, dst), OVKE_OK);
  EXPECT_EQ(saved().substr(24),
            pcap_record(3, 0, d + bytes({9, 8, 7, 6, 5, 4, 0x86, 0xdd}) + "\x60"));
  // 802.11 cannot be converted, nor without addresses: the list stays.
  g.network = 105;
  load(g, pcap_record(4, 0, "wifi"));
  std::string before = saved();
  EXPECT_EQ(ovke_to_ethernet(src, dst), OVKE_BAD_ARGUMENT);
  EXPECT_EQ(saved(), before);
  g.network = OVKE_LINK_IPV4;
  load(g, pcap_record(4, 0, "\x45"));
  EXPECT_EQ(ovke_to_ethernet(nullptr, dst), OVKE_BAD_ARGUMENT);
  EXPECT_EQ(ovke_link_type(), unsigned{OVKE_LINK_IPV4});
}

}  // namespace
