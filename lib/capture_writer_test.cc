// Saving captures: the frames as they are held, whatever was changed in
// memory after the load, also where unchanged stretches are copied from
// the mapped input.
#include "capture_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "capture_test_util.h"

namespace {

using namespace orvik_test;

// A planned save whose frames changed after the load, or that goes
// elsewhere, writes the frames as they are, not the load's copy; a load
// that fails leaves no copy behind.
TEST_F(CaptureTest, PlannedSaveOfChangedFramesWritesThemAsTheyAre) {
  std::string g = pcap_global_header(), r1 = pcap_record(1, 0, kA), r2 = pcap_record(2, 0, kB),
              r3 = pcap_record(3, 0, kC);
  std::string file = g + r1 + r2 + r3;
  std::string changed_payload = r2;
  changed_payload[16] = 'Z';
  std::string later = r3;
  later[0] = 9;
  PcapGlobal cut;
  cut.snaplen = 100;
  std::string out = dir_.file("out"), elsewhere = dir_.file("elsewhere");
  struct Case {
    const char *name;
    std::function<void()> change;
    std::string saved;
    const std::string *path;
  } cases[] = {
      {"unchanged", [] {}, file, &out},
      {"frame removed", [] { ovke_remove_frame(0); }, g + r2 + r3, &out},
      {"frame cloned", [] { ovke_clone_frame(2, 0); }, g + r3 + r1 + r2 + r3, &out},
      {"payload byte", [] { ovke_get_frames()->first->next->frame->payload[0] = 'Z'; },
       g + r1 + changed_payload + r3, &out},
      {"header field", [] { ovke_get_frames()->last->frame->header->ts_sec = 9; },
       g + r1 + r2 + later, &out},
      {"snapshot length", [] { ovke_set_snaplen(100); },
       pcap_global_header(cut) + r1 + pcap_record_header(2, 0, 100, 1514) + kB.substr(0, 100) + r3,
       &out},
      {"saved elsewhere", [] {}, file, &elsewhere},
  };
  for (const auto &c : cases) {
    ovke_init();
    ovke_plan_next_load(OVKE_PLAN_SAVE, out.c_str());
    ASSERT_EQ(load(file), 0) << c.name;
    c.change();
    ASSERT_EQ(ovke_save_file(c.path->c_str()), OVKE_OK) << c.name;
    EXPECT_TRUE(read_file(*c.path) == c.saved) << c.name;
    EXPECT_EQ(temporary_files(), 0) << c.name;
  }
  ovke_plan_next_load(OVKE_PLAN_SAVE, out.c_str());
  EXPECT_EQ(load("not a capture at all"), OVKE_LOAD_UNKNOWN_FORMAT);
  EXPECT_EQ(temporary_files(), 0);

  // A relative path names the file of the directory current at the save.
  std::string sub = dir_.file("sub");
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  std::string was = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  ovke_init();
  ovke_plan_next_load(OVKE_PLAN_SAVE, "rel.pcap");
  ASSERT_EQ(load(file), 0);
  ASSERT_EQ(chdir(sub.c_str()), 0);
  EXPECT_EQ(ovke_save_file("rel.pcap"), OVKE_OK);
  ASSERT_EQ(chdir(was.c_str()), 0);
  EXPECT_TRUE(read_file(sub + "/rel.pcap") == file);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("rel.pcap")));
}

// Frames saved from the input in runs must still carry every change made
// in memory: payload bytes (also deep inside a long run, where the save
// copies through the kernel), cut lengths, removed and copied frames.
TEST_F(CaptureTest, SaveWritesWhatTheFramesHold) {
  std::string file = pcap_global_header();
  std::vector<std::string> data;
  for (int i = 0; i < 3000; ++i) {
    data.push_back(frame_bytes(200 + i % 300, i));
    file += pcap_record(i, 0, data.back());
  }
  ASSERT_EQ(load(file), 0);
  auto entry = [](int n) {
    frame_entry_t *e = ovke_get_frames()->first;
    while (n-- > 0) e = e->next;
    return e;
  };
  entry(2000)->frame->payload[5] ^= 0xff;
  data[2000][5] ^= static_cast<char>(0xff);
  frame_t *cut = entry(2500)->frame;
  cut->payload_size = 10;
  cut->header->incl_len = 10;
  data[2500].resize(10);
  ASSERT_EQ(ovke_remove_frame_interval(100, 199), OVKE_OK);
  data.erase(data.begin() + 100, data.begin() + 200);
  ASSERT_EQ(ovke_clone_frame(0, 50), OVKE_OK);
  data.insert(data.begin() + 50, data[0]);
  std::string saved = save();
  ovke_init();
  ASSERT_EQ(load(saved), 0);
  std::vector<Frame> got = frames_now(0);
  ASSERT_EQ(got.size(), data.size());
  for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(got[i].data, data[i]) << i;
}

// Frames saved one by one come from the file only while their bytes are
// unchanged in memory.
TEST_F(CaptureTest, ChangedPayloadsOfConvertedFramesAreSaved) {
  Pcapng ng;
  ng.section().interface(1, 9);
  std::string swapped = pcap_global_header();
  for (int i = 0; i < 50; ++i) {
    ng.epb(0, i, frame_bytes(3000, i), 3000);
    swapped += pcap_record(i, 0, frame_bytes(3000, i));
  }
  for (const std::string &file : {ng.out, pcap_swapped(swapped)}) {
    ovke_init();
    ASSERT_EQ(load(file), 0);
    frame_entry_t *e = ovke_get_frames()->first;
    for (int i = 0; i < 40; ++i) e = e->next;
    e->frame->payload[0] ^= 0x5a;  // every page of the frame changed
    e->frame->payload[2999] ^= 0x5a;
    std::string saved = save();
    ovke_init();
    ASSERT_EQ(load(saved), 0);
    std::vector<Frame> got = frames_now(0);
    ASSERT_EQ(got.size(), 50u);
    for (int i = 0; i < 50; ++i) {
      std::string want = frame_bytes(3000, i);
      if (i == 40) want[0] ^= 0x5a, want[2999] ^= 0x5a;
      EXPECT_TRUE(got[i].data == want) << i;
    }
  }
}

}  // namespace
