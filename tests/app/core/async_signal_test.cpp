#include "app/core/async_signal.h"

#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <string>

namespace lanternwick {
namespace {

using std::chrono::milliseconds;

// Every waiter gets the value, and the signal keeps it: the coroutine promise moves from an
// lvalue handed to co_return, which once left later waiters an empty string.
TEST(AsyncSignalTest, EveryWaiterGetsTheWholeValue) {
  const AsyncSignal<std::string> signal;
  auto first = signal.wait();
  auto second = signal.waitFor(milliseconds(5000));
  signal.fire(std::string(64, 'x'));
  EXPECT_EQ(test::runTask(std::move(first)), std::string(64, 'x'));
  EXPECT_EQ(test::runTask(std::move(second)), std::optional<std::string>(std::string(64, 'x')));
  // Waiters that come after the value arrived.
  EXPECT_EQ(test::runTask(signal.wait()), std::string(64, 'x'));
  EXPECT_EQ(test::runTask(signal.waitFor(milliseconds(10))), std::string(64, 'x'));
  ASSERT_TRUE(signal.value());
  EXPECT_EQ(*signal.value(), std::string(64, 'x'));
}

TEST(AsyncSignalTest, WaitForGivesNoneWhenTheTimePassesFirst) {
  const AsyncSignal<int> signal;
  EXPECT_EQ(test::runTask(signal.waitFor(milliseconds(10))), std::nullopt);
  signal.fire(7);
  EXPECT_EQ(test::runTask(signal.waitFor(milliseconds(10))), 7);
}

}  // namespace
}  // namespace lanternwick
