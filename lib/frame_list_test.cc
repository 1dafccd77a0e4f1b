// Frame list: numbering from the nearest end or the remembered position,
// and blocks given back for the next frames.
#include "frame_list.h"

#include <gtest/gtest.h>

namespace {

using namespace orvik::frames;

class FrameListTest : public testing::Test {
 protected:
  void SetUp() override {
    list_init();
    for (int i = 0; i < 10; ++i) append(new_loaded_frame(header(i), nullptr, nullptr));
  }
  void TearDown() override { list_clear(); }
  static pcaprec_hdr_t header(int i) { return pcaprec_hdr_t{i, 0, 0, 0}; }
  static int number(frame_entry_t *e) { return e->frame->header->ts_sec; }
};

// Whichever position was remembered and whatever came between, entry_at
// finds the frame by its number now.
TEST_F(FrameListTest, EntryAtFollowsInsertionsAndRemovals) {
  EXPECT_EQ(number(entry_at(7)), 7);
  EXPECT_EQ(number(entry_at(2)), 2);
  remove_entry(entry_at(5));                 // 0 1 2 3 4 6 7 8 9
  EXPECT_EQ(number(entry_at(5)), 6);
  link_before(entry_at(0), new_own_frame(header(42), 3));  // 42 0 1 ...
  EXPECT_EQ(number(entry_at(0)), 42);
  EXPECT_EQ(number(entry_at(6)), 6);
  EXPECT_EQ(number(entry_at(9)), 9);
  EXPECT_EQ(entry_at(10), head());
  EXPECT_EQ(entry_at(-1), head());
  EXPECT_EQ(list.count, 10);
  EXPECT_EQ(list.owned, 1);
  remove_after(entry_at(2));  // 42 0 1
  EXPECT_EQ(list.count, 3);
  EXPECT_EQ(number(list.head.last), 1);
  EXPECT_EQ(list.head.last->next, head());
}

// A removed frame's block is the next frame's; an owned payload goes with
// its frame.
TEST_F(FrameListTest, BlocksAreReused) {
  frame_entry_t *e = entry_at(3);
  remove_entry(e);
  frame_entry_t *again = new_own_frame(header(3), 100);
  EXPECT_EQ(again, e);
  EXPECT_EQ(list.owned, 1);
  release_frame(again);
  EXPECT_EQ(list.owned, 0);
  EXPECT_EQ(new_own_frame(header(1), -1), nullptr);
}

// A list of a few hundred thousand frames spans many slabs; every frame
// keeps its own block, its number and its header through removals, new
// frames in their blocks, and the release of it all.
TEST_F(FrameListTest, LongListsSpanManySlabs) {
  constexpr int kFrames = 300000;
  for (int i = 10; i < kFrames; ++i) append(new_loaded_frame(header(i), nullptr, nullptr));
  ASSERT_EQ(list.count, kFrames);
  int expect = 0;
  for (frame_entry_t *e = list.head.first; e != head(); e = e->next, ++expect) {
    ASSERT_EQ(number(e), expect);
    ASSERT_EQ(e->frame, &block_of(e)->frame);
    ASSERT_EQ(e->frame->header, &block_of(e)->header);
  }
  frame_entry_t *gone = entry_at(kFrames / 2);
  for (int i = 0; i < 1000; ++i) {
    frame_entry_t *next = gone->next;
    remove_entry(gone);
    gone = next;
  }
  for (int i = 0; i < 1000; ++i) append(new_own_frame(header(-1), 8));
  EXPECT_EQ(number(entry_at(kFrames / 2)), kFrames / 2 + 1000);
  EXPECT_EQ(number(entry_at(kFrames - 1)), -1);
  EXPECT_EQ(list.owned, 1000);
  list_clear();
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.slabs, nullptr);
}

// A frame still as loaded is saved from its input; a change of its
// header, length or payload place is not.
TEST_F(FrameListTest, InPlaceUntilChanged) {
  uint8_t input[40] = {};
  pcaprec_hdr_t h{1, 2, 24, 24};
  frame_entry_t *e = new_loaded_frame(h, input + 16, input);
  EXPECT_EQ(in_place(e), input);
  e->frame->header->ts_usec = 3;
  EXPECT_EQ(in_place(e), nullptr);
  e->frame->header->ts_usec = 2;
  e->frame->payload_size = 10;
  EXPECT_EQ(in_place(e), nullptr);
  e->frame->payload_size = 24;
  EXPECT_EQ(in_place(new_loaded_frame(h, input + 16, nullptr)), nullptr);
  release_frame(e);
}

}  // namespace
