#include "app/features/connection_test/connection_test_service.h"

#include "app/features/connection_test/connection_test_transfer_pool.h"
#include "app/l10n/app_strings.h"

#include "support/loopback_worker_fixture.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QTcpServer>

#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lanternwick {
namespace {

using std::chrono::milliseconds;
using test::runTask;
using Phase = ConnectionTestPhase;

// Short phases keep every run to a few seconds.
ConnectionTestConfig shortConfig() {
  ConnectionTestConfig config;
  config.downloadDuration = milliseconds(900);
  config.uploadDuration = milliseconds(900);
  // As long as the single directions: at 500 ms (150 of them warm-up) a loaded machine sometimes
  // moved no download byte before the combined phase ended, and the run failed as unmeasured.
  config.combinedDuration = milliseconds(900);
  config.warmup = milliseconds(200);
  config.downloadStreams = 4;
  config.uploadStreams = 4;
  return config;
}

// Phases that end once each byte counter has counted a set amount, their lengths only a guard
// against a hang: how busy the machine is decides how long the run takes, not whether it
// measured. Phases of 0.9 s sometimes moved no byte in one direction on a fully loaded machine.
// Large enough that each phase outlasts a report of its rate.
ConnectionTestConfig byteEndedConfig() {
  ConnectionTestConfig config = shortConfig();
  config.downloadDuration = milliseconds(60'000);
  config.uploadDuration = milliseconds(60'000);
  config.combinedDuration = milliseconds(60'000);
  config.byteLimit = 96'000'000;
  return config;
}
// The guard of a whole run of `byteEndedConfig`.
constexpr std::chrono::seconds kByteEndedRunLimit{180};

QByteArray gzipped(const QByteArray& input) {
  z_stream stream{};
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  QByteArray output(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(input.size()))),
                    '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = reinterpret_cast<Bytef*>(output.data());
  stream.avail_out = static_cast<uInt>(output.size());
  deflate(&stream, Z_FINISH);
  output.resize(static_cast<qsizetype>(stream.total_out));
  deflateEnd(&stream);
  return output;
}

// A readers' double whose answers the test sets; `hold` keeps the identity read waiting until
// the test lets it go (so no coroutine outlives the test).
struct FakeReaders {
  ConnectionLinkDetail link;
  std::vector<ConnectionNetworkIdentity> identities;  // one per read, in order
  int identityReads = 0;
  AsyncSignal<> release;
  bool hold = false;
  int held = 0;  // reads waiting for the release

  // A held read resumes after its release; it must find these readers still here, also when the
  // test ended early (it once outlived them and the leak check caught its frame).
  ~FakeReaders() {
    release.fire();
    test::waitUntil([this] { return held == 0; });
  }

  ConnectionContextEnricher enricher() {
    ConnectionContextEnricher e;
    e.readLinkDetail = [this]() -> QCoro::Task<ConnectionLinkDetail> { co_return link; };
    e.readNetworkIdentity = [this]() -> QCoro::Task<ConnectionNetworkIdentity> {
      const std::size_t index = static_cast<std::size_t>(identityReads++);
      if (hold) {
        ++held;
        co_await release.wait();
        --held;
      }
      co_return index < identities.size() ? identities[index] : ConnectionNetworkIdentity{};
    };
    return e;
  }
};

class ConnectionTestServiceTest : public test::LoopbackWorkerFixture {
 protected:
  void TearDown() override {
    service_.reset();
    // Let requests that the destroyed clients cancelled finish their coroutines.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    LoopbackWorkerFixture::TearDown();
  }

  ConnectionTestService& makeService(int processors, ConnectionContextEnricher enricher = {},
                                     std::optional<QUrl> base = std::nullopt) {
    ConnectionTestServiceOptions options;
    options.workerBaseUrl = base.value_or(workerBaseUrl());
    options.processorCount = processors;
    options.enricher = std::move(enricher);
    options.contextReadLimit = milliseconds(400);
    service_ = std::make_unique<ConnectionTestService>(std::move(options));
    return *service_;
  }

  ConnectionTestResult runTest(ConnectionTestConfig config = shortConfig(),
                               std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto recorder = [this](const ConnectionTestProgress& event) { events_.push_back(event); };
    return runTask(service_->run(config, recorder), limit);
  }

  // A whole run whose phases end by bytes: for tests of something other than the phases.
  ConnectionTestResult runByteEnded() { return runTest(byteEndedConfig(), kByteEndedRunLimit); }

  ConnectionTestException runFailing(ConnectionTestConfig config = shortConfig()) {
    try {
      runTest(config);
    } catch (const ConnectionTestException& error) {
      return error;
    }
    ADD_FAILURE() << "the test did not fail";
    return ConnectionTestException::otherFailure("no failure");
  }

  // Switches the worker's faults when the run publishes the first event of a phase.
  void faultsFrom(Phase phase, WorkerFaults faults) {
    service_->addProgressListener([this, phase, faults, done = false](const auto& event) mutable {
      if (!done && event.phase == phase) {
        done = true;
        worker().setFaults(faults);
      }
    });
  }

  std::vector<ConnectionTestProgress> eventsOf(Phase phase) const {
    std::vector<ConnectionTestProgress> out;
    for (const auto& e : events_) {
      if (e.phase == phase) out.push_back(e);
    }
    return out;
  }

  std::unique_ptr<ConnectionTestService> service_;
  std::vector<ConnectionTestProgress> events_;
};

// --- A whole run --------------------------------------------------------------------------------

class WholeRunTest : public ConnectionTestServiceTest, public ::testing::WithParamInterface<int> {};

TEST_P(WholeRunTest, MeasuresEveryPhaseAndReportsProgressInOrder) {
  const int processors = GetParam();
  auto& service = makeService(processors);
  const ConnectionTestResult result = runByteEnded();

  const int expectedWorkers = processors > 7 ? 4 : (processors > 3 ? 2 : 0);
  EXPECT_EQ(service.poolWorkers(), expectedWorkers);

  // The result.
  EXPECT_EQ(result.measurementMethod, "load:60:4:true");
  EXPECT_GT(result.downloadMbps, 0);
  EXPECT_GT(result.uploadMbps, 0);
  EXPECT_GE(*result.downloadPeakMbps, result.downloadMbps);
  EXPECT_GE(*result.uploadPeakMbps, result.uploadMbps);
  EXPECT_EQ(result.latencySamples, 20);
  EXPECT_EQ(result.idleSamplesMs.size(), 20u);
  EXPECT_EQ(result.packetLossPercent, 0);
  EXPECT_FALSE(result.loadedDownSamplesMs.empty());
  EXPECT_FALSE(result.loadedUpSamplesMs.empty());
  EXPECT_FALSE(result.loadedCombinedSamplesMs.empty());
  EXPECT_TRUE(result.loadedLatencyCombinedMs);
  EXPECT_GT(result.idleBaselineMs, 0);
  EXPECT_EQ(result.bytesTransferred, service.lastRunBytes());
  EXPECT_GT(service.lastRunBytes(), 0);
  EXPECT_TRUE(result.byteLimited);  // each phase ended on its bytes
  EXPECT_EQ(result.platform, "linux");
  EXPECT_EQ(result.context.city, "Loopback");
  EXPECT_FALSE(result.context.networkFingerprint);

  // The events: phases in contract order, each opening at its own fraction without a rate.
  ASSERT_FALSE(events_.empty());
  std::vector<Phase> phases;
  for (const auto& e : events_) {
    if (phases.empty() || phases.back() != e.phase) phases.push_back(e.phase);
  }
  EXPECT_THAT(phases, ::testing::ElementsAre(Phase::locating, Phase::measuringLatency,
                                             Phase::measuringDownload, Phase::measuringUpload,
                                             Phase::measuringCombined, Phase::complete));
  const std::vector<std::pair<Phase, double>> openings{
      {Phase::locating, 0.02},          {Phase::measuringLatency, 0.05},
      {Phase::measuringDownload, 0.2},  {Phase::measuringUpload, 0.5},
      {Phase::measuringCombined, 0.82}, {Phase::complete, 1.0}};
  for (const auto& [phase, fraction] : openings) {
    const auto first = eventsOf(phase).front();
    EXPECT_DOUBLE_EQ(first.progress, fraction) << connectionTestPhaseName(phase);
    EXPECT_FALSE(first.currentMbps) << connectionTestPhaseName(phase);
    EXPECT_FALSE(first.latencyMs) << connectionTestPhaseName(phase);
  }
  EXPECT_TRUE(events_.front().idleSamplesMs.empty());

  // Idle samples move the bar by their index; load phases stay inside their stretch, and samples
  // under load repeat the last fraction.
  const auto idle = eventsOf(Phase::measuringLatency);
  for (std::size_t i = 1; i < idle.size(); ++i) {
    EXPECT_NEAR(idle[i].progress, 0.05 + 0.15 * static_cast<double>(i - 1) / 20, 1e-12);
    EXPECT_EQ(idle[i].idleSamplesMs.size(), i);
  }
  const std::vector<std::tuple<Phase, double, double>> stretches{
      {Phase::measuringDownload, 0.2, 0.5},
      {Phase::measuringUpload, 0.5, 0.82},
      {Phase::measuringCombined, 0.82, 0.98}};
  for (const auto& [phase, low, high] : stretches) {
    double last = low;
    bool sawRate = false;
    for (const auto& e : eventsOf(phase)) {
      EXPECT_GE(e.progress, last);
      EXPECT_LE(e.progress, high + 1e-12);
      if (e.latencyMs) {
        EXPECT_DOUBLE_EQ(e.progress, last);
      }
      last = e.progress;
      sawRate = sawRate || e.currentMbps.has_value();
      // No rate of nothing before the line could count as silent (a second without a byte),
      // even before the first rate window has closed: the bytes flowed then.
      const milliseconds length = phase == Phase::measuringDownload
                                      ? byteEndedConfig().downloadDuration
                                      : byteEndedConfig().uploadDuration;
      const double ranMs = (e.progress - low) / (high - low) * static_cast<double>(length.count());
      if (e.currentMbps && ranMs < 900) {
        EXPECT_GT(*e.currentMbps, 0) << connectionTestPhaseName(phase) << " at " << ranMs << " ms";
      }
    }
    EXPECT_EQ(sawRate, phase != Phase::measuringCombined) << connectionTestPhaseName(phase);
  }

  // The rates and the baseline reach the events once measured.
  const auto uploadOpening = eventsOf(Phase::measuringUpload).front();
  EXPECT_EQ(uploadOpening.downloadMbps, result.downloadMbps);
  EXPECT_FALSE(uploadOpening.uploadMbps);
  EXPECT_EQ(eventsOf(Phase::measuringCombined).front().uploadMbps, result.uploadMbps);
  EXPECT_EQ(uploadOpening.idleBaselineMs, result.idleBaselineMs);
  const auto done = events_.back();
  EXPECT_EQ(done.loadedDownSamplesMs, result.loadedDownSamplesMs);
  EXPECT_EQ(done.loadedUpSamplesMs, result.loadedUpSamplesMs);
  EXPECT_EQ(done.loadedCombinedSamplesMs, result.loadedCombinedSamplesMs);

  // The combined phase uploads zero bytes, in-process and on the pool; the upload phase does not.
  const WorkerStats stats = worker().stats();
  EXPECT_GT(stats.zeroUploadRequests, 0);
  EXPECT_LT(stats.zeroUploadRequests, stats.uploadRequests);
}

INSTANTIATE_TEST_SUITE_P(Processors, WholeRunTest, ::testing::Values(2, 4, 8),
                         [](const auto& info) {
                           return "processors" + std::to_string(info.param);
                         });

TEST_F(ConnectionTestServiceTest, AGzippedContextIsDecodedAndTheReadersCompleteIt) {
  worker().setGeoReply(gzipped(R"({"city":"Bern","country":"CH","asn":3303,"colo":"ZRH"})"),
                       "gzip");
  FakeReaders readers;
  readers.link.interfaceType = "wifi";
  readers.link.band = "5 GHz";
  readers.link.signalDbm = -61;
  readers.identities = {{"wifi", "0123456789abcdef"}, {"wifi", "0123456789abcdef"}};
  makeService(2, readers.enricher());
  const auto result = runByteEnded();
  EXPECT_EQ(result.context.city, "Bern");
  EXPECT_EQ(result.context.asn, 3303);
  EXPECT_EQ(result.context.colo, "ZRH");
  EXPECT_EQ(result.context.wifiBand, "5 GHz");
  EXPECT_EQ(result.context.wifiSignalDbm, -61);
  EXPECT_EQ(result.context.networkFingerprint, "0123456789abcdef");
  EXPECT_EQ(result.context.interfaceType, "wifi");
  EXPECT_EQ(readers.identityReads, 2);
}

TEST_F(ConnectionTestServiceTest, ANetworkThatChangedDuringTheTestLeavesNoIdentity) {
  WorkerFaults faults;
  faults.statusByPath["/__geo"] = 500;
  worker().setFaults(faults);
  FakeReaders readers;
  readers.link.interfaceType = "wifi";
  readers.identities = {{"wifi", "0123456789abcdef"}, {"ethernet", "fedcba9876543210"}};
  makeService(2, readers.enricher());
  const auto result = runByteEnded();
  ConnectionContext empty;
  EXPECT_EQ(result.context, empty);  // no geo, and neither the identity nor the link's type
}

TEST_F(ConnectionTestServiceTest, AnIdentityReaderThatNeverAnswersIsCutOff) {
  FakeReaders readers;
  readers.hold = true;
  makeService(2, readers.enricher());
  const auto result = runByteEnded();
  EXPECT_FALSE(result.context.networkFingerprint);
  EXPECT_FALSE(result.context.interfaceType);
  EXPECT_GT(readers.held, 0);  // still waiting: the run did not wait for it
}

// "Complete" is told once the result stands: while the readers of the network are still
// waited for after the last load phase, the test is not complete yet.
TEST_F(ConnectionTestServiceTest, CompleteComesOnlyAfterTheReadersAnswered) {
  FakeReaders readers;
  readers.hold = true;
  makeService(2, readers.enricher());
  bool heldAtComplete = true;
  service_->addProgressListener([&](const ConnectionTestProgress& event) {
    if (event.phase == Phase::complete)
      heldAtComplete = readers.held > 0 && readers.identityReads < 2;
  });
  runByteEnded();
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.back().phase, Phase::complete);
  // By then the first read had been given up and the second one asked for.
  EXPECT_FALSE(heldAtComplete);
}

// The line is cut under the download: nothing the worker is asked is answered any more, so the
// transfers go silent and the test server answers nothing. The test ends saying that the
// connection dropped, never that the phase was done at the rate of the bytes before the cut.
TEST_F(ConnectionTestServiceTest, ALineCutUnderTheDownloadSaysTheConnectionDropped) {
  makeService(2);
  bool cut = false;
  service_->addProgressListener([&](const ConnectionTestProgress& event) {
    if (!cut && event.phase == Phase::measuringDownload && event.currentMbps &&
        *event.currentMbps > 0) {
      cut = true;
      WorkerFaults dead;
      dead.neverAnswer = true;
      worker().setFaults(dead);
    }
  });
  ConnectionTestConfig config = shortConfig();
  config.downloadDuration = milliseconds(3'500);
  // Short requests: the transfers after the cut are new requests, which it leaves unanswered.
  config.downloadRequestBytes = 256 * 1024;
  const ConnectionTestException error = runFailing(config);
  ASSERT_TRUE(cut);
  EXPECT_EQ(error.phase(), Phase::measuringDownload);
  EXPECT_EQ(error.failure().reason, ConnectionTestFailureReason::connectionDropped);
  EXPECT_TRUE(eventsOf(Phase::measuringUpload).empty());
  EXPECT_FALSE(events_.back().downloadMbps);
}

TEST_F(ConnectionTestServiceTest, ARefusedWebSocketFallsBackToHeadProbes) {
  WorkerFaults faults;
  faults.webSocket = WebSocketMode::Refuse;
  worker().setFaults(faults);
  makeService(2);
  const auto result = runByteEnded();
  EXPECT_EQ(result.latencySamples, 20);
  EXPECT_FALSE(result.loadedDownSamplesMs.empty());
  EXPECT_FALSE(result.loadedUpSamplesMs.empty());
  const WorkerStats stats = worker().stats();
  EXPECT_EQ(stats.webSocketPings, 0);
  // 22 idle probes, then the probes under load: all over HTTP.
  EXPECT_GE(stats.headRequests, 22 + static_cast<qint64>(result.loadedDownSamplesMs.size() +
                                                         result.loadedUpSamplesMs.size() +
                                                         result.loadedCombinedSamplesMs.size()));
}

TEST_F(ConnectionTestServiceTest, AWebSocketThatOpensButNeverAnswersFallsBackToHeadProbes) {
  WorkerFaults faults;
  faults.webSocket = WebSocketMode::Silent;
  worker().setFaults(faults);
  makeService(2);
  // Phases ended by their bytes: the silent socket's time-out and the fallback's first probes
  // left a short combined phase unmeasured on a busy machine.
  const auto result = runByteEnded();
  EXPECT_EQ(result.latencySamples, 20);
  EXPECT_EQ(result.packetLossPercent, 0);
  EXPECT_FALSE(result.loadedDownSamplesMs.empty());
  EXPECT_FALSE(result.loadedUpSamplesMs.empty());
  EXPECT_FALSE(result.loadedCombinedSamplesMs.empty());
  const WorkerStats stats = worker().stats();
  // One silent socket is enough: its first ping timed out and the run probed over HTTP after it.
  EXPECT_EQ(stats.webSocketsOpened, 1);
  EXPECT_GE(stats.headRequests, 21 + static_cast<qint64>(result.loadedDownSamplesMs.size() +
                                                         result.loadedUpSamplesMs.size() +
                                                         result.loadedCombinedSamplesMs.size()));
}

// The pool's workers are refused (status 403) while in-process requests are served: every phase,
// the combined one too, goes on with in-process streams.
//
// The in-process streams start only once the refusals are back, and a refusal that arrives after
// its phase has ended leaves that phase unmeasured. On a loaded two-core machine the four refused
// uploads took longer than a short phase, so the phases here are long and a byte limit ends each
// of them once its in-process streams have moved enough: how fast the refusals come back does not
// decide the outcome, and the run stays a few seconds long.
TEST_F(ConnectionTestServiceTest, RefusedPoolStreamsLeaveEveryPhaseToInProcessStreams) {
  LoopbackWorker refusing;
  ASSERT_TRUE(refusing.start());
  WorkerFaults faults;
  faults.statusByPath["/__down"] = 403;
  faults.statusByPath["/__up"] = 403;
  refusing.setFaults(faults);
  ConnectionTestServiceOptions options;
  options.workerBaseUrl = workerBaseUrl();
  options.processorCount = 8;
  options.contextReadLimit = milliseconds(400);
  options.spawnTransferPool = [url = refusing.baseUrl()](int workers) {
    TransferPoolOptions poolOptions;
    poolOptions.workerBaseUrl = url;
    return TransferPool::spawn(workers, poolOptions);
  };
  service_ = std::make_unique<ConnectionTestService>(std::move(options));
  ConnectionTestConfig config = shortConfig();
  config.downloadDuration = milliseconds(8'000);
  config.uploadDuration = milliseconds(8'000);
  config.combinedDuration = milliseconds(8'000);
  // Above what the refused pool uploads move before their refusal (four warm-up chunks), which
  // counts until it is taken back and would otherwise reach the limit for them.
  config.byteLimit = 12'000'000;
  // The time-out only guards against a hang: three full phases take 24 s.
  const auto result = runTest(config, std::chrono::seconds(120));
  EXPECT_EQ(service_->poolWorkers(), 4);
  EXPECT_GT(result.downloadMbps, 0);
  EXPECT_GT(result.uploadMbps, 0);
  EXPECT_FALSE(result.loadedCombinedSamplesMs.empty());
  EXPECT_GT(worker().stats().zeroUploadRequests, 0);  // the combined phase's in-process uploads
  service_.reset();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  refusing.stop();
}

TEST_F(ConnectionTestServiceTest, AByteLimitStopsThePhasesAndMarksTheResult) {
  makeService(2);
  ConnectionTestConfig config = shortConfig();
  config.byteLimit = 1'000'000;
  const auto result = runTest(config);
  EXPECT_TRUE(result.byteLimited);
  EXPECT_TRUE(service_->lastRunByteLimited());
  EXPECT_GT(result.downloadMbps, 0);
}

// --- Failures ----------------------------------------------------------------------------------

void expectFailedEventLast(const std::vector<ConnectionTestProgress>& events) {
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().phase, Phase::failed);
  EXPECT_EQ(events.back().progress, 0.0);
}

TEST_F(ConnectionTestServiceTest, AnUnreachableWorkerFailsTheIdleSeries) {
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  const QUrl refused(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
  closed.close();  // nothing listens there any more: every connection is refused
  makeService(0, {}, refused);
  const auto error = runFailing();
  EXPECT_EQ(error.message(),
            "Could not reach the Lanternwick test server. Check your connection and try again.");
  EXPECT_EQ(error.phase(), Phase::measuringLatency);
  EXPECT_TRUE(error.diagnostics().empty());
  expectFailedEventLast(events_);
}

struct ThroughputFailureCase {
  const char* name;
  int processors;
  Phase phase;
  WorkerFaults faults;
  std::string message;
  Json diagnostics;
};

class ThroughputFailureTest : public ConnectionTestServiceTest,
                              public ::testing::WithParamInterface<ThroughputFailureCase> {};

TEST_P(ThroughputFailureTest, NamesTheTransportsAndWhyTheirStreamsDied) {
  const auto& c = GetParam();
  makeService(c.processors);
  faultsFrom(c.phase, c.faults);
  ConnectionTestConfig config = shortConfig();
  // With a pool, the upload's in-process streams start only once every refused pool upload is
  // back; on a loaded two-core machine the four refusals took longer than 900 ms, the phase had
  // ended and never fell back. Nothing is accepted here, so no byte limit can end it sooner.
  if (c.phase == Phase::measuringUpload && c.processors > 3) {
    config.uploadDuration = milliseconds(4'000);
  }
  // Where every stream is refused or misframed, the phase ends once the last one has died, so its
  // length is only a guard: at 900 ms a fully loaded machine ended the phase with two requests
  // still in flight, and those were cut by the phase's end instead of being named.
  if (!c.diagnostics["directStreamDeaths"].get<std::string>().empty()) {
    (c.phase == Phase::measuringUpload ? config.uploadDuration : config.downloadDuration) =
        milliseconds(20'000);
  }
  const auto error = runFailing(config);
  EXPECT_EQ(error.message(), c.message);
  EXPECT_EQ(error.phase(), c.phase);
  EXPECT_EQ(error.diagnostics().dump(), c.diagnostics.dump());
  expectFailedEventLast(events_);
  // The failed run's bytes still count: the download's when the upload failed.
  if (c.phase == Phase::measuringUpload) {
    EXPECT_GT(service_->lastRunBytes(), 0);
  } else {
    EXPECT_EQ(service_->lastRunBytes(), 0);
  }
}

WorkerFaults status(const char* path, int code) {
  WorkerFaults faults;
  faults.statusByPath[path] = code;
  return faults;
}

WorkerFaults downloadLength(const char* announced) {
  WorkerFaults faults;
  faults.downloadContentLength = announced;
  return faults;
}

WorkerFaults noByteAtAll() {
  WorkerFaults faults;
  faults.stallAfterBytes = 0;
  return faults;
}

Json diagnosticsOf(const char* transport, int workers, int pool, int direct, bool fellBack,
                   const char* poolDeaths, const char* directDeaths) {
  Json d = Json::object();
  d["transport"] = transport;
  d["poolWorkers"] = workers;
  d["poolStreamsStarted"] = pool;
  d["directStreamsStarted"] = direct;
  d["fellBackToDirect"] = fellBack;
  d["firstByteSeen"] = false;
  d["bytesReceived"] = 0;
  d["poolStreamDeaths"] = poolDeaths;
  d["directStreamDeaths"] = directDeaths;
  return d;
}

const std::string kDownloadSentence =
    "Download could not be measured — no data was received from the server";
const std::string kUploadSentence =
    "Upload could not be measured — no data was accepted by the server";

INSTANTIATE_TEST_SUITE_P(
    Table, ThroughputFailureTest,
    ::testing::Values(
        ThroughputFailureCase{"DownloadRefusedDirect", 2, Phase::measuringDownload,
                              status("/__down", 503),
                              kDownloadSentence + " (direct: HTTP 503 \u00d74).",
                              diagnosticsOf("direct", 0, 0, 4, false, "", "HTTP 503 \u00d74")},
        ThroughputFailureCase{
            "DownloadRefusedPool", 4, Phase::measuringDownload, status("/__down", 503),
            kDownloadSentence + " (pool: HTTP 503 \u00d74; direct: HTTP 503 \u00d74).",
            diagnosticsOf("pool", 2, 4, 4, true, "HTTP 503 \u00d74", "HTTP 503 \u00d74")},
        // A worker whose Content-Length is wrong, given twice or negative: every transfer is a
        // failure named as such, never a slow "successful" one.
        ThroughputFailureCase{"DownloadLengthTooShortDirect", 2, Phase::measuringDownload,
                              downloadLength("10"),
                              kDownloadSentence + " (direct: FramingError \u00d74).",
                              diagnosticsOf("direct", 0, 0, 4, false, "", "FramingError \u00d74")},
        ThroughputFailureCase{"DownloadLengthTooLongDirect", 2, Phase::measuringDownload,
                              downloadLength("999999999"),
                              kDownloadSentence + " (direct: FramingError \u00d74).",
                              diagnosticsOf("direct", 0, 0, 4, false, "", "FramingError \u00d74")},
        ThroughputFailureCase{"DownloadLengthTwiceDirect", 2, Phase::measuringDownload,
                              downloadLength("10\r\nContent-Length: 20"),
                              kDownloadSentence + " (direct: FramingError \u00d74).",
                              diagnosticsOf("direct", 0, 0, 4, false, "", "FramingError \u00d74")},
        ThroughputFailureCase{
            "DownloadLengthNegativePool", 4, Phase::measuringDownload, downloadLength("-5"),
            kDownloadSentence + " (pool: FramingError \u00d74; direct: FramingError \u00d74).",
            diagnosticsOf("pool", 2, 4, 4, true, "FramingError \u00d74", "FramingError \u00d74")},
        ThroughputFailureCase{"DownloadSilentDirect", 2, Phase::measuringDownload, noByteAtAll(),
                              kDownloadSentence + ".",
                              diagnosticsOf("direct", 0, 0, 4, false, "", "")},
        ThroughputFailureCase{"UploadRefusedDirect", 2, Phase::measuringUpload,
                              status("/__up", 503),
                              kUploadSentence + " (direct: HTTP 503 \u00d74).",
                              diagnosticsOf("direct", 0, 0, 4, false, "", "HTTP 503 \u00d74")},
        ThroughputFailureCase{
            "UploadRefusedPool", 8, Phase::measuringUpload, status("/__up", 503),
            kUploadSentence + " (pool: HTTP 503 \u00d74; direct: HTTP 503 \u00d74).",
            diagnosticsOf("pool", 4, 4, 4, true, "HTTP 503 \u00d74", "HTTP 503 \u00d74")}),
    [](const auto& info) { return std::string(info.param.name); });

// A worker that stalls every download after its first 200 kB: all of them arrive in the
// warm-up, then nothing. Once read as a download of hundreds of Mbit/s.
TEST_F(ConnectionTestServiceTest, ALinkThatStallsInTheWarmupIsTooLittleToMeasure) {
  makeService(2);
  WorkerFaults faults;
  faults.stallAfterBytes = 200'000;
  faultsFrom(Phase::measuringDownload, faults);
  // A warm-up that a loaded machine's first 200 kB still fit into (200 ms did not always).
  ConnectionTestConfig config = shortConfig();
  config.downloadDuration = milliseconds(2'000);
  config.warmup = milliseconds(600);
  const auto error = runFailing(config);
  EXPECT_EQ(error.message(), kDownloadSentence + " (too little data to measure).");
  EXPECT_EQ(error.phase(), Phase::measuringDownload);
  EXPECT_EQ(error.diagnostics().value("firstByteSeen", false), true);
  EXPECT_GE(error.diagnostics().value("bytesReceived", std::int64_t{0}), 200'000);
  for (const auto& event : events_) {
    EXPECT_FALSE(event.downloadMbps) << "no download rate was ever claimed";
  }
  // Its live rate falls to nothing once nothing crosses, rather than fading out of an average
  // that the screen read as "still climbing".
  std::optional<double> lastRate;
  for (const auto& event : eventsOf(Phase::measuringDownload)) {
    if (event.currentMbps) lastRate = event.currentMbps;
  }
  ASSERT_TRUE(lastRate);
  EXPECT_EQ(*lastRate, 0.0);
}

// A worker that reads every upload body and never answers: what the socket buffers took once
// read as an upload rate and the result was graded. Not one chunk was confirmed: the upload was
// not measured. In-process streams and the pool alike.
TEST_F(ConnectionTestServiceTest, UploadRepliesThatNeverComeMeasureNothing) {
  for (const int processors : {2, 8}) {
    SCOPED_TRACE(processors);
    events_.clear();
    makeService(processors);
    WorkerFaults faults;
    faults.silentAfterBodyPaths.insert("/__up");
    faultsFrom(Phase::measuringUpload, faults);
    // No warm-up: what the loopback socket buffers take at once would otherwise fall in it. A
    // phase long enough that the bodies are across well before its last quarter even on a
    // machine whose every core is busy: bytes that kept flowing to the end would pass for a
    // slow link.
    ConnectionTestConfig config = shortConfig();
    config.warmup = milliseconds(0);
    config.uploadDuration = milliseconds(3'000);
    const auto error = runFailing(config);
    EXPECT_EQ(error.message().rfind(kUploadSentence, 0), 0U) << error.message();
    EXPECT_EQ(error.phase(), Phase::measuringUpload);
    expectFailedEventLast(events_);
    worker().clearFaults();
  }
}

TEST_F(ConnectionTestServiceTest, NoLatencySampleUnderLoadFailsWithoutAPhase) {
  makeService(2);
  // From the upload phase on the WebSocket is refused and every HEAD probe is refused too, so
  // the uploads move bytes but no probe yields a sample.
  WorkerFaults faults = status("/__down", 503);
  faults.webSocket = WebSocketMode::Refuse;
  faultsFrom(Phase::measuringUpload, faults);
  const auto error = runFailing();
  EXPECT_EQ(error.message(), "Loaded latency could not be measured. Please run the test again.");
  EXPECT_FALSE(error.phase());
  EXPECT_TRUE(error.diagnostics().empty());
  expectFailedEventLast(events_);
  EXPECT_TRUE(events_.back().loadedUpSamplesMs.empty());
  EXPECT_FALSE(events_.back().loadedDownSamplesMs.empty());
}

// In-process (2 processors) and on the pool (8 processors).
class CombinedFailureTest : public ConnectionTestServiceTest,
                            public ::testing::WithParamInterface<int> {};

TEST_P(CombinedFailureTest, OneDeadDirectionFailsTheCombinedPhase) {
  makeService(GetParam());
  faultsFrom(Phase::measuringCombined, status("/__up", 503));
  const auto error = runFailing();
  EXPECT_EQ(error.message(),
            "Combined load could not be measured in both directions. Please try again.");
  EXPECT_EQ(error.phase(), Phase::measuringCombined);
  // The report says which direction moved nothing, and that the probes did answer.
  const Json& d = error.diagnostics();
  EXPECT_EQ(d["transport"], GetParam() == 2 ? "direct" : "pool");
  EXPECT_EQ(d["upload"]["bytesReceived"], 0);
  EXPECT_GT(d["download"]["bytesReceived"].get<std::int64_t>(), 0);
  EXPECT_GT(d["latencySamples"].get<std::size_t>(), 0U);
  expectFailedEventLast(events_);
}

INSTANTIATE_TEST_SUITE_P(Processors, CombinedFailureTest, ::testing::Values(2, 8),
                         [](const auto& info) {
                           return "processors" + std::to_string(info.param);
                         });

std::vector<QString>* serviceTestLogSink = nullptr;

void serviceTestLogHandler(QtMsgType, const QMessageLogContext&, const QString& text) {
  if (serviceTestLogSink != nullptr) serviceTestLogSink->push_back(text);
}

// A screen that fails while it rebuilds once failed the whole test with "Test failed: …".
TEST_F(ConnectionTestServiceTest, AThrowingListenerIsLoggedAndTheTestGoesOn) {
  makeService(2);
  int thrown = 0;
  service_->addProgressListener([&thrown](const ConnectionTestProgress& event) {
    if (event.phase == Phase::measuringLatency) {
      ++thrown;
      throw std::runtime_error("the screen broke");
    }
  });
  std::vector<QString> logged;
  serviceTestLogSink = &logged;
  const QtMessageHandler previous = qInstallMessageHandler(serviceTestLogHandler);
  const auto result = runByteEnded();
  qInstallMessageHandler(previous);
  serviceTestLogSink = nullptr;
  EXPECT_GT(thrown, 0);
  EXPECT_GT(result.downloadMbps, 0);
  // The run's own listener, added after the throwing one, heard every event to the end.
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.back().phase, Phase::complete);
  EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                          [](const QString& line) {
                            return line.contains(QStringLiteral("the screen broke"));
                          }),
            thrown);
}

TEST_F(ConnectionTestServiceTest, ANewRunStartsFromEmptyStateAfterAFailure) {
  makeService(2);
  faultsFrom(Phase::measuringCombined, status("/__up", 503));
  runFailing();
  worker().clearFaults();
  events_.clear();
  runByteEnded();
  ASSERT_FALSE(events_.empty());
  const auto first = events_.front();
  EXPECT_EQ(first.phase, Phase::locating);
  EXPECT_TRUE(first.idleSamplesMs.empty());
  EXPECT_TRUE(first.loadedDownSamplesMs.empty());
  EXPECT_FALSE(first.idleBaselineMs);
  EXPECT_FALSE(first.downloadMbps);
  EXPECT_FALSE(first.uploadMbps);
}

}  // namespace
}  // namespace lanternwick
