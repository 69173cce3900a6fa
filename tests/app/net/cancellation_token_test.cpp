#include "app/net/cancellation_token.h"
#include "app/net/linked_cancellation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace lanternwick {
namespace {

TEST(CancellationTokenTest, CopiesShareOneStateAndListenersRunOnce) {
  CancellationToken token;
  const CancellationToken copy = token;
  int calls = 0;
  int removedCalls = 0;
  EXPECT_NE(copy.subscribe([&calls] { ++calls; }), 0U);
  const quint64 removed = token.subscribe([&removedCalls] { ++removedCalls; });
  token.unsubscribe(removed);
  copy.cancel();
  token.cancel();
  EXPECT_TRUE(token.isCancelled());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(removedCalls, 0);
  EXPECT_EQ(token.subscribe([&calls] { ++calls; }), 0U);  // too late: nothing registered
  EXPECT_EQ(calls, 1);
}

TEST(CancellationTokenTest, CancelFromAnotherThreadReachesTheListener) {
  CancellationToken token;
  std::atomic<int> calls{0};
  token.subscribe([&calls] { ++calls; });
  std::thread other([token] { token.cancel(); });
  other.join();
  EXPECT_EQ(calls.load(), 1);
}

// A linked token ends with its parent, alone when cancelled itself, and stops following the parent
// once gone.
TEST(CancellationTokenTest, ALinkedTokenFollowsItsParentWhileItLives) {
  const CancellationToken parent;
  {
    const LinkedCancellation linked(parent);
    const LinkedCancellation sibling(parent);
    linked.token().cancel();
    EXPECT_FALSE(parent.isCancelled());
    EXPECT_FALSE(sibling.token().isCancelled());
    parent.cancel();
    EXPECT_TRUE(sibling.token().isCancelled());
  }
  const LinkedCancellation late(parent);
  EXPECT_TRUE(late.token().isCancelled()) << "a parent cancelled before the link counts";

  const CancellationToken shutdown;
  auto outlived = std::make_unique<LinkedCancellation>(shutdown);
  const CancellationToken kept = outlived->token();
  outlived.reset();
  shutdown.cancel();
  EXPECT_FALSE(kept.isCancelled());
  EXPECT_FALSE(LinkedCancellation().token().isCancelled());
}

}  // namespace
}  // namespace lanternwick
