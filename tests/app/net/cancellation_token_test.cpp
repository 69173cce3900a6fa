#include "app/net/cancellation_token.h"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace lanternwick
