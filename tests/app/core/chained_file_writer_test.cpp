#include "app/core/chained_file_writer.h"
#include "app/core/tolerant_json_reader.h"

#include "app/core/signal_wait.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

// A read-modify-write append that yields in the middle, as a store's append does while it
// waits for its write: without the chain, two appends would both start from the same list.
QCoro::Task<void> appendEntry(ChainedFileWriter& writer, int entry,
                              std::chrono::milliseconds pause) {
  auto op = [&writer, entry, pause]() -> QCoro::Task<void> {
    auto list = readJsonFileTolerant(writer.target()).value_or(Json::array());
    co_await sleepFor(pause);
    list.push_back(entry);
    const auto outcome = co_await writer.writeNow(list.dump());
    EXPECT_TRUE(outcome.ok) << outcome.error;
  };
  co_await writer.queue().run(std::move(op));
}

QCoro::Task<void> appendConcurrently(ChainedFileWriter& writer) {
  auto a = appendEntry(writer, 1, 30ms);
  auto b = appendEntry(writer, 2, 0ms);
  auto c = appendEntry(writer, 3, 5ms);
  co_await a;
  co_await b;
  co_await c;
}

TEST(ChainedFileWriter, OverlappingAppendsLoseNoEntryAndKeepTheirOrder) {
  test::TempDir dir;
  ChainedFileWriter writer(dir.file("connection_history.json"));
  test::runTask(appendConcurrently(writer));
  const auto list = readJsonFileTolerant(writer.target());
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, Json::parse("[1, 2, 3]"));
  EXPECT_FALSE(writer.queue().busy());
}

QCoro::Task<std::vector<bool>> writeMany(ChainedFileWriter& writer) {
  std::vector<QCoro::Task<FileWriteOutcome>> writes;
  for (int i = 0; i < 20; ++i) writes.push_back(writer.write(std::to_string(i)));
  std::vector<bool> oks;
  for (auto& w : writes) oks.push_back((co_await std::move(w)).ok);
  co_return oks;
}

TEST(ChainedFileWriter, WritesLandInTheOrderTheyWereAskedFor) {
  test::TempDir dir;
  ChainedFileWriter writer(dir.file("store.json"));
  const auto oks = test::runTask(writeMany(writer));
  for (bool ok : oks) EXPECT_TRUE(ok);
  EXPECT_EQ(readJsonFileTolerant(writer.target()), Json(19));
}

QCoro::Task<void> failThenWrite(ChainedFileWriter& writer, bool& secondRan) {
  auto failing = []() -> QCoro::Task<void> {
    co_await sleepFor(1ms);
    throw std::runtime_error("failed step");
  };
  auto second = [&secondRan]() -> QCoro::Task<void> {
    secondRan = true;
    co_return;
  };
  try {
    co_await writer.queue().run(failing);
  } catch (const std::runtime_error&) {
  }
  co_await writer.queue().run(second);
}

TEST(SerialTaskQueue, AFailingOperationDoesNotBlockTheNextOne) {
  test::TempDir dir;
  ChainedFileWriter writer(dir.file("store.json"));
  bool secondRan = false;
  test::runTask(failThenWrite(writer, secondRan));
  EXPECT_TRUE(secondRan);
}

// The owner of a queue destroyed while one of its operations is in flight (a store closed with a
// write under way): the operation ends without touching the queue that is gone.
TEST(SerialTaskQueue, AnOperationOutlivingItsQueueEndsWithoutTouchingIt) {
  auto queue = std::make_unique<SerialTaskQueue>();
  bool finished = false;
  auto slow = [&finished]() -> QCoro::Task<void> {
    co_await sleepFor(20ms);
    finished = true;
  };
  auto running = queue->run(slow);
  EXPECT_TRUE(queue->busy());
  queue.reset();
  test::runTask(std::move(running));
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace lanternwick
