/*
 * Checks the hand-over of Channel with real threads: a send returns after its value is taken,
 * concurrent sends lose and repeat nothing, and closing ends a waiting send and fails later calls.
 */
#include "platform/base/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace platform {
namespace {

TEST(ChannelTest, SendWaitsUntilTaken) {
  Channel<int> ch;
  std::atomic<bool> returned{false};
  std::jthread sender([&] {
    EXPECT_TRUE(ch.Send(7));
    returned = true;
  });
  // Gives the sender time to reach its wait; a send that did not wait would have set the flag by
  // now.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load()) << "a send on an unbuffered channel returned before any receive";
  EXPECT_EQ(ch.Receive(), 7);
  // Receive can return before the sender has stored the flag, so the join must come first.
  sender.join();
  EXPECT_TRUE(returned.load());
}

TEST(ChannelTest, ManySendersEachValueTakenOnce) {
  Channel<int> ch;
  constexpr int kSenders = 32;
  std::vector<std::jthread> senders;
  senders.reserve(kSenders);
  for (int i = 0; i < kSenders; ++i) senders.emplace_back([&ch, i] { ch.Send(i); });
  std::vector<int> got;
  got.reserve(kSenders);
  for (int i = 0; i < kSenders; ++i) got.push_back(*ch.Receive());
  std::sort(got.begin(), got.end());
  for (int i = 0; i < kSenders; ++i) EXPECT_EQ(got[static_cast<size_t>(i)], i);
}

TEST(ChannelTest, CloseWakesSendersAndReceivers) {
  Channel<int> ch;
  std::jthread sender([&] { EXPECT_FALSE(ch.Send(1)); });
  // Either order passes: a sender that starts after Close also gets false.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ch.Close();
  sender.join();
  EXPECT_EQ(ch.Receive(), std::nullopt);
  EXPECT_FALSE(ch.Send(2));
}

}  // namespace
}  // namespace platform
