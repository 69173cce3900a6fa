#include "app/features/connection_test/connection_test_transfer_pool.h"

#include "app/features/connection_test/connection_test_service_internals.h"

#include "support/hostile_http_server.h"
#include "support/loopback_http_server.h"
#include "support/loopback_worker_fixture.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace lanternwick {
namespace {

using std::chrono::milliseconds;
using test::runTask;

// What the pool reported while a test listened.
struct Reports {
  std::int64_t bytes = 0;
  std::vector<UploadChunk> chunks;
  std::vector<std::string> deaths;
};

class TransferPoolTest : public test::LoopbackWorkerFixture {
 protected:
  std::unique_ptr<TransferPool> spawn(int workers) {
    TransferPoolOptions options;
    options.workerBaseUrl = workerBaseUrl();
    auto pool = runTask(TransferPool::spawn(workers, options));
    pool->byteDeltas.add([this](std::int64_t n) { reports_.bytes += n; });
    pool->uploadChunks.add([this](const UploadChunk& c) { reports_.chunks.push_back(c); });
    pool->streamDeaths.add([this](const std::string& r) { reports_.deaths.push_back(r); });
    return pool;
  }

  static std::int64_t endIn(milliseconds from) {
    return monotonicMicrosNow() +
           std::chrono::duration_cast<std::chrono::microseconds>(from).count();
  }

  static TransferStreamRequest download(std::int64_t phaseEnd, std::int64_t bytes = 1 << 20) {
    TransferStreamRequest request;
    request.bytes = bytes;
    request.phaseEndMicros = phaseEnd;
    return request;
  }

  static QCoro::Task<void> waitAll(std::vector<AsyncSignal<>> streams) {
    for (const auto& stream : streams) co_await stream.wait();
  }

  Reports reports_;
};

class TransferPoolSizeTest : public TransferPoolTest, public ::testing::WithParamInterface<int> {};

TEST_P(TransferPoolSizeTest, NamedWorkerThreadsDownloadUntilThePhaseEnds) {
  const int workers = GetParam();
  auto pool = spawn(workers);
  ASSERT_EQ(pool->workerCount(), workers);
  std::vector<QString> expected;
  for (int i = 0; i < workers; ++i)
    expected.push_back(QStringLiteral("lanternwick-transfer-%1").arg(i));
  EXPECT_EQ(pool->threadNames(), expected);

  // Long enough that a busy machine's workers have connected and moved bytes before it ends.
  const std::int64_t end = endIn(milliseconds(2'000));
  std::vector<AsyncSignal<>> streams;
  for (int i = 0; i < 2 * workers; ++i) streams.push_back(pool->startStream(download(end)));
  runTask(waitAll(streams), std::chrono::seconds(10));
  EXPECT_GE(monotonicMicrosNow(), end);
  EXPECT_EQ(pool->pendingStreams(), 0);
  EXPECT_TRUE(reports_.deaths.empty());
  // Bytes are reported as they arrive, the last ones when each stream ended (what the worker
  // still had on the way when the phase ended is dropped unread).
  QCoreApplication::processEvents();
  EXPECT_GT(reports_.bytes, 0);
  EXPECT_LE(reports_.bytes, worker().stats().downloadBodyBytes);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TransferPoolSizeTest, ::testing::Values(2, 4));

TEST_F(TransferPoolTest, ARefusedDownloadDiesWithItsStatusAndStillReportsDone) {
  WorkerFaults faults;
  faults.statusByPath["/__down"] = 404;
  worker().setFaults(faults);
  auto pool = spawn(2);
  runTask(waitAll({pool->startStream(download(endIn(milliseconds(2'000))))}));
  EXPECT_EQ(reports_.deaths, std::vector<std::string>{"HTTP 404"});
  EXPECT_EQ(pool->pendingStreams(), 0);
}

// A worker whose replies never end: "/__up" with an endless 200, "/__down" with an endless 500
// (an error body is kept, not given to the sink). Both held gigabytes; now each stream dies
// named, soon after its reply passes the cap.
TEST_F(TransferPoolTest, RepliesThatNeverEndKillTheirStreamsInsteadOfFillingMemory) {
  test::HostileHttpServer hostile([](const std::string& head) {
    test::HostileReply reply;
    reply.bytes = head.rfind("POST", 0) == 0 ? "HTTP/1.1 200 OK\r\n\r\n"
                                             : "HTTP/1.1 500 Internal Server Error\r\n\r\n";
    reply.endless = true;
    return reply;
  });
  TransferPoolOptions options;
  options.workerBaseUrl = hostile.url(QString());
  auto pool = runTask(TransferPool::spawn(2, options));
  std::vector<std::string> deaths;
  pool->streamDeaths.add([&deaths](const std::string& r) { deaths.push_back(r); });
  TransferStreamRequest upload;
  upload.upload = true;
  upload.bytes = 65'536;
  upload.phaseEndMicros = endIn(milliseconds(10'000));
  upload.warmupChunkBytes = 65'536;
  upload.minChunkBytes = 65'536;
  runTask(waitAll({pool->startStream(download(endIn(milliseconds(10'000)))),
                   pool->startStream(upload)}),
          milliseconds(15'000));
  QCoreApplication::processEvents();
  std::sort(deaths.begin(), deaths.end());
  EXPECT_EQ(deaths, (std::vector<std::string>{"HTTP 500", "ResponseTooLargeError"}));
  EXPECT_LT(hostile.bytesSent(), 64LL * 1024 * 1024);
}

TEST_F(TransferPoolTest, UploadStreamsReportEachChunk) {
  auto pool = spawn(2);
  TransferStreamRequest request;
  request.upload = true;
  request.bytes = 4'194'304;
  request.phaseEndMicros = endIn(milliseconds(500));
  request.warmupChunkBytes = 524'288;
  request.minChunkBytes = 262'144;
  runTask(waitAll({pool->startStream(request), pool->startStream(request)}));
  QCoreApplication::processEvents();
  ASSERT_FALSE(reports_.chunks.empty());
  EXPECT_EQ(reports_.chunks.front().bytes, 524'288);
  std::int64_t sent = 0;
  for (const auto& chunk : reports_.chunks) {
    sent += chunk.bytes;
    EXPECT_GT(chunk.duration.count(), 0);
  }
  EXPECT_EQ(sent, worker().stats().uploadBodyBytes);
  EXPECT_TRUE(reports_.deaths.empty());
}

// A worker that reads each upload body at once but answers only 250 ms later. The stream's next
// chunk crosses the link during that wait instead of after it, and every byte the worker read
// is counted once, though two chunks are in flight on two connections.
TEST_F(TransferPoolTest, AnUploadStreamKeepsSendingWhileItsLastChunkWaitsForItsReply) {
  constexpr int kReplyDelayMs = 250;
  constexpr int kPhaseMs = 1'500;
  std::vector<std::chrono::steady_clock::time_point> bodiesRead;
  test::LoopbackHttpServer server([&bodiesRead](const test::RecordedRequest&) {
    bodiesRead.push_back(std::chrono::steady_clock::now());
    return test::delayedAnswer(kReplyDelayMs, "ok");
  });
  TransferPoolOptions options;
  options.workerBaseUrl = server.url(QString());
  auto pool = runTask(TransferPool::spawn(1, options));
  std::int64_t across = 0;
  std::int64_t chunkBytes = 0;
  std::int64_t uncounted = 0;
  pool->uploadByteDeltas.add([&across](std::int64_t n) { across += n; });
  pool->uploadChunks.add([&](const UploadChunk& chunk) {
    chunkBytes += chunk.bytes;
    uncounted += chunk.uncounted;
  });
  TransferStreamRequest request;
  request.upload = true;
  request.bytes = 4'194'304;
  request.phaseEndMicros = endIn(milliseconds(kPhaseMs));
  request.warmupChunkBytes = 524'288;
  request.minChunkBytes = 262'144;
  runTask(waitAll({pool->startStream(request)}), std::chrono::seconds(10));
  QCoreApplication::processEvents();

  // Chunk after chunk, each waiting for its reply, would leave at least a reply delay between two
  // bodies; a body read sooner proves the next chunk was under way while a reply was held. (How
  // many fit into the phase depends on the machine's load, so no count is asserted.)
  ASSERT_GE(bodiesRead.size(), 2u);
  int readDuringAReplyDelay = 0;
  for (std::size_t i = 1; i < bodiesRead.size(); ++i) {
    if (bodiesRead[i] - bodiesRead[i - 1] < milliseconds(kReplyDelayMs)) ++readDuringAReplyDelay;
  }
  EXPECT_GE(readDuringAReplyDelay, 1);
  EXPECT_GE(server.peakConnections(), 2);
  std::int64_t read = 0;
  for (const auto& recorded : server.requests()) read += recorded.body.size();
  EXPECT_EQ(chunkBytes, read);
  EXPECT_EQ(across + uncounted, read);
  EXPECT_TRUE(reports_.deaths.empty());
}

// At the phase end a chunk still crossing a slow link is ended, whether or not a chunk of the
// phase was accepted before: what crossed counts, nothing died, and the phase is not held for the
// grace time-out of a chunk that would take seconds more. A chunk whose body has wholly crossed
// still waits for its reply, which may refuse it.
struct PhaseEndCase {
  const char* name;
  bool slowReader;           // the worker reads bodies at 2 MB/s (else at once, answering late)
  std::int64_t warmupBytes;  // the first chunks' size
  int replyStatus;           // of the late answer
  bool countsBytes;          // bytes stay counted as crossed
  const char* death;         // the stream's reported death, if any
};

class UploadAtPhaseEndTest : public TransferPoolTest,
                             public ::testing::WithParamInterface<PhaseEndCase> {};

TEST_P(UploadAtPhaseEndTest, EndsWhatStillCrossesAndWaitsForTheVerdictOnWhatCrossed) {
  const PhaseEndCase& c = GetParam();
  constexpr int kPhaseMs = 2'000;
  constexpr std::int64_t kPayloadBytes = 96 << 20;
  std::unique_ptr<test::LoopbackHttpServer> lateServer;
  TransferPoolOptions options;
  if (c.slowReader) {
    WorkerFaults faults;
    faults.throttleBytesPerSecond = 2'000'000;
    worker().setFaults(faults);
    options.workerBaseUrl = workerBaseUrl();
  } else {
    lateServer = std::make_unique<test::LoopbackHttpServer>([&c](const test::RecordedRequest&) {
      test::ScriptedReply reply = test::answer(c.replyStatus, "late");
      reply.delayMs = kPhaseMs + 600;
      return reply;
    });
    options.workerBaseUrl = lateServer->url(QString());
  }
  auto pool = runTask(TransferPool::spawn(1, options));
  std::int64_t across = 0;
  pool->uploadByteDeltas.add([&across](std::int64_t n) { across += n; });
  pool->uploadChunks.add([this](const UploadChunk& chunk) { reports_.chunks.push_back(chunk); });
  pool->streamDeaths.add([this](const std::string& reason) { reports_.deaths.push_back(reason); });
  TransferStreamRequest request;
  request.upload = true;
  request.bytes = kPayloadBytes;
  request.phaseEndMicros = endIn(milliseconds(kPhaseMs));
  // Counted into a phase's counter, which has the pool end the chunks at the phase end.
  auto counter = std::make_shared<ByteCounter>(std::nullopt, std::chrono::microseconds(0),
                                               std::chrono::microseconds(0));
  connection_test_internal::PoolUploadCounting counting(*pool, counter, request.phaseEndMicros);
  request.warmupChunkBytes = c.warmupBytes;
  // After the warm-up chunks none is smaller than this, seconds at the worker's rate, as the
  // smallest chunk is on a slow uplink: the one under way at the phase end is still crossing.
  request.minChunkBytes = 64 << 20;
  runTask(waitAll({pool->startStream(request)}), std::chrono::seconds(10));
  const std::int64_t doneMicros = monotonicMicrosNow();
  QCoreApplication::processEvents();

  EXPECT_EQ(across > 0, c.countsBytes) << across;
  EXPECT_EQ(counter->bytesReceived(), across);
  EXPECT_EQ(reports_.deaths,
            c.death == nullptr ? std::vector<std::string>{} : std::vector<std::string>{c.death});
  if (c.slowReader) {
    // The chunk's request had 3 s of grace past the phase end; ended at the end, it needs none.
    EXPECT_LT(doneMicros - request.phaseEndMicros, 1'500'000);
    std::int64_t finished = 0;
    for (const auto& chunk : reports_.chunks) finished += chunk.bytes;
    EXPECT_GT(across, finished) << "the chunk ended at the phase end counts for what crossed";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, UploadAtPhaseEndTest,
    ::testing::Values(
        PhaseEndCase{"StillCrossingAfterAnAcceptedChunk", true, 524'288, 200, true, nullptr},
        // Chunks too big to finish within the phase, as on an uplink of 1 or 2 Mbit/s.
        PhaseEndCase{"StillCrossingBeforeAnyReply", true, 32 << 20, 200, true, nullptr},
        PhaseEndCase{"CrossedAndAcceptedLate", false, 524'288, 200, true, nullptr},
        PhaseEndCase{"CrossedAndRefusedLate", false, 524'288, 503, false, "HTTP 503"}),
    [](const auto& info) { return std::string(info.param.name); });

// A cut that reaches the pool late, as on a busy machine, judges each chunk by its age at the
// phase end: a chunk younger than the cut's minimum age then is no evidence of a slow link, though
// it has run longer when the cut arrives. Judged on arrival, a server that read every body and
// never answered passed for a slow link, and its silence read as an upload rate. Left to its
// reply, the chunk ends at its grace time-out past the phase end, not at the late cut.
TEST_F(TransferPoolTest, ALateCutJudgesTheChunksByTheirAgeAtThePhaseEnd) {
  WorkerFaults faults;
  faults.throttleBytesPerSecond = 2'000'000;  // a 32 MiB chunk is still crossing for seconds
  worker().setFaults(faults);
  auto pool = spawn(1);
  std::int64_t across = 0;
  pool->uploadByteDeltas.add([&across](std::int64_t n) { across += n; });
  constexpr std::int64_t kMinimumAgeMicros = 2'000'000;
  TransferStreamRequest request;
  request.upload = true;
  request.bytes = 96 << 20;
  request.phaseEndMicros = endIn(milliseconds(1'500));  // shorter than the minimum age
  request.warmupChunkBytes = 32 << 20;
  request.minChunkBytes = 64 << 20;
  const AsyncSignal<> stream = pool->startStream(request);
  ASSERT_TRUE(test::waitUntil([&] { return across > 0; }, std::chrono::seconds(30)));
  const std::int64_t firstBytes = monotonicMicrosNow();
  ASSERT_LT(firstBytes, request.phaseEndMicros) << "no chunk began within the phase";
  // By now the chunk has run more than the minimum age; at the phase end it had not.
  const std::int64_t lateCut = firstBytes + kMinimumAgeMicros + 500'000;
  runTask(sleepPrecisely(milliseconds((lateCut - monotonicMicrosNow()) / 1000)));
  ASSERT_FALSE(stream.fired());
  pool->cutUploads(request.phaseEndMicros, kMinimumAgeMicros);
  runTask(waitAll({stream}), std::chrono::seconds(15));
  EXPECT_GE(monotonicMicrosNow() - lateCut, 400'000)
      << "the late cut ended a chunk that was young at the phase end";
}

TEST_F(TransferPoolTest, StopEndsTheStreamsOfOnePhaseOnlyInEveryWorker) {
  WorkerFaults faults;
  faults.throttleBytesPerSecond = 2'000'000;  // long bodies: only a stop or the end ends them
  worker().setFaults(faults);
  auto pool = spawn(2);
  // Both phases end far off: a stream's end then tells which stop reached it, however slowly a
  // loaded machine runs (a running phase of 1.5 s once ended about as the stopped streams did).
  const std::int64_t stopped = endIn(milliseconds(30'000));
  const std::int64_t running = endIn(milliseconds(30'001));
  std::vector<AsyncSignal<>> stoppedStreams;
  std::vector<AsyncSignal<>> runningStreams;
  for (int i = 0; i < 2; ++i) {
    stoppedStreams.push_back(pool->startStream(download(stopped, 100 << 20)));
    runningStreams.push_back(pool->startStream(download(running, 100 << 20)));
  }
  runTask(sleepPrecisely(milliseconds(300)));
  pool->stopStreams(stopped);
  // Each stopped stream ends at its next chunk, long before its phase would.
  runTask(waitAll(stoppedStreams), std::chrono::seconds(15));
  EXPECT_LT(monotonicMicrosNow(), stopped);
  QCoreApplication::processEvents();
  for (const auto& stream : runningStreams) EXPECT_FALSE(stream.fired());
  pool->stopStreams(running);
  runTask(waitAll(runningStreams), std::chrono::seconds(15));
  EXPECT_TRUE(reports_.deaths.empty());
}

// A download with nothing arriving at its phase's end (a reply held up, a body stalled, as behind
// a full slow uplink that holds the acknowledgements) ends there, quietly, instead of holding
// the phase until its grace time-out 3 s later.
TEST_F(TransferPoolTest, ASilentDownloadEndsAtItsPhaseEndWithoutADeath) {
  struct SilentCase {
    std::string name;
    WorkerFaults faults;
  };
  std::vector<SilentCase> cases(2);
  cases[0].name = "reply not begun";
  cases[0].faults.firstByteDelay = milliseconds(20'000);
  cases[1].name = "body stalled";
  cases[1].faults.stallAfterBytes = 1'000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    worker().setFaults(c.faults);
    reports_ = Reports{};
    auto pool = spawn(2);
    const std::int64_t end = endIn(milliseconds(300));
    std::vector<AsyncSignal<>> streams;
    for (int i = 0; i < 2; ++i) streams.push_back(pool->startStream(download(end)));
    runTask(waitAll(streams), std::chrono::seconds(10));
    const std::int64_t endedAfter = monotonicMicrosNow() - end;
    EXPECT_GE(endedAfter, 0);
    EXPECT_LT(endedAfter, 1'500'000);
    QCoreApplication::processEvents();
    EXPECT_TRUE(reports_.deaths.empty());
  }
}

TEST_F(TransferPoolTest, DestroyingThePoolEndsItsStreamsAndThreads) {
  WorkerFaults faults;
  faults.stallAfterBytes = 1'000;  // streams that would otherwise hang for their whole phase
  worker().setFaults(faults);
  auto pool = spawn(4);
  std::vector<AsyncSignal<>> streams;
  for (int i = 0; i < 8; ++i) {
    streams.push_back(pool->startStream(download(endIn(milliseconds(60'000)))));
  }
  runTask(sleepPrecisely(milliseconds(200)));
  pool.reset();
  runTask(waitAll(streams), std::chrono::seconds(2));
  EXPECT_TRUE(reports_.deaths.empty());
}

}  // namespace
}  // namespace lanternwick
