// Saving captures: the frames as they are held, whatever was changed in
// memory after the load, also where unchanged stretches are copied from
// the mapped input.
#include "capture_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_test_util.h"

namespace {

using namespace orvik_test;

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
