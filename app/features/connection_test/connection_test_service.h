#pragma once

#include "app/core/async_signal.h"
#include "app/core/clock.h"
#include "app/features/connection_test/connection_context_enricher.h"
#include "app/features/connection_test/connection_test_byte_counter.h"
#include "app/features/connection_test/connection_test_exception.h"
#include "app/features/connection_test/connection_test_progress.h"
#include "app/features/connection_test/connection_test_upload_chunks.h"
#include "app/records/connection_test_models.h"

#include <QCoroTask>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lanternwick {

class HttpClient;
class ProbeSocket;
struct PingTrace;
class TransferPool;
class TransferStreams;
class UploadMeter;

struct ConnectionTestServiceOptions {
  // The speed-test worker's base address (a build setting in the application).
  QUrl workerBaseUrl;
  // Processors of this machine; decides the transfer pool's size: more than 7 gives 4 worker
  // threads, more than 3 gives 2, otherwise the transfers run on the UI thread. Empty: ask Qt.
  std::optional<int> processorCount;
  ConnectionContextEnricher enricher;
  // Wall clock for the result's time; the system clock when empty.
  Clock* clock = nullptr;
  // Longest wait for each context reader when the result is built.
  std::chrono::milliseconds contextReadLimit{18'000};
  // Starts the transfer pool with this many workers; empty: worker threads against
  // `workerBaseUrl`.
  std::function<QCoro::Task<std::unique_ptr<TransferPool>>(int workers)> spawnTransferPool;
};

// Runs the connection test against the speed-test worker: where it runs, idle latency, then
// download, upload and both at once with latency probed under load, and the result. Publishes
// progress events to its listeners. One instance lives for the application; it runs one test at
// a time (the caller keeps it so). Everything runs on the UI thread except the transfers of the
// pool's worker threads.
class ConnectionTestService {
 public:
  using ProgressListener = std::function<void(const ConnectionTestProgress&)>;

  explicit ConnectionTestService(ConnectionTestServiceOptions options);
  ~ConnectionTestService();
  ConnectionTestService(const ConnectionTestService&) = delete;
  ConnectionTestService& operator=(const ConnectionTestService&) = delete;

  // Runs one test; throws ConnectionTestException. `onProgress`, when given, hears this run's
  // events besides the listeners of the progress stream. Listeners are called synchronously; one
  // that throws is logged and the test goes on.
  QCoro::Task<ConnectionTestResult> run(ConnectionTestConfig config = {},
                                        ProgressListener onProgress = {});

  // The progress event stream: a listener hears every event published after it was added.
  quint64 addProgressListener(ProgressListener listener);
  void removeProgressListener(quint64 id);

  // Bytes moved by the last run (or the current one so far), and whether it hit its byte limit.
  std::int64_t lastRunBytes() const;
  bool lastRunByteLimited() const;

  // The pool's worker count once the pool exists, else 0.
  int poolWorkers() const;

 private:
  struct LatencySeries {
    std::vector<double> samples;
    double lossPercent = 0;
  };
  struct LoadProbe {
    std::unique_ptr<ProbeSocket> socket;
    std::optional<double> baselineMs;
  };
  struct ThroughputResult {
    double measuredMbps = 0;
    double peakMbps = 0;
    std::vector<double> samples;
    std::optional<double> baselineMs;
  };
  using StartStream = std::function<AsyncSignal<>()>;
  using PhaseEnd = std::chrono::steady_clock::time_point;

  // The phase begins: the bar at the start of its stretch.
  void enterPhase(ConnectionTestPhase phase);
  void emitProgress(ConnectionTestPhase phase, double progress,
                    std::optional<double> currentMbps = std::nullopt,
                    std::optional<double> latencyMs = std::nullopt);

  QCoro::Task<ConnectionContext> fetchContext();
  // After a load phase failed: whether the test server no longer answers at all (the line
  // dropped, or the server went), asked once with a short limit.
  QCoro::Task<bool> testServerGone();
  QCoro::Task<ConnectionContext> completeContext(
      ConnectionContext context, AsyncSignal<std::optional<ConnectionLinkDetail>> link,
      std::optional<AsyncSignal<ConnectionNetworkIdentity>> firstIdentity);
  AsyncSignal<ConnectionNetworkIdentity> startNetworkRead();

  // Latency.
  QCoro::Task<std::unique_ptr<ProbeSocket>> openProbeSocket();
  // `trace`, when given, is set when the socket carried the probe (not HTTP).
  QCoro::Task<std::optional<double>> probeVia(ProbeSocket* socket, bool underLoad,
                                              std::optional<PingTrace>* trace = nullptr);
  QCoro::Task<LatencySeries> measureIdleLatency();
  QCoro::Task<LoadProbe> openLoadProbe();
  QCoro::Task<std::vector<double>> probeUnderLoad(AsyncSignal<> endSignal, ProbeSocket* socket,
                                                  ConnectionTestPhase phase,
                                                  std::chrono::steady_clock::time_point loadEnd);
  QString nonce();
  QUrl endpoint(const QString& path, const QString& query) const;

  // Throughput.
  std::shared_ptr<ByteCounter> phaseCounter(const ConnectionTestConfig& config,
                                            std::chrono::milliseconds phaseLength);
  QCoro::Task<TransferPool*> transferPool();
  QCoro::Task<void> runAdaptiveStreams(bool adaptive, std::shared_ptr<ByteCounter> counter,
                                       PhaseEnd phaseEnd, int wanted, StartStream startOne,
                                       std::function<bool()> stopRamping = {});
  // Ramps pool streams of one direction; when they have all ended early, or (with `checkAt`)
  // have counted nothing by then, ramps in-process streams for the rest of the phase.
  QCoro::Task<void> runPooledWithFallback(bool adaptive, std::shared_ptr<ByteCounter> counter,
                                          PhaseEnd phaseEnd, std::optional<PhaseEnd> checkAt,
                                          int wanted, StartStream startPooled,
                                          StartStream startDirect);
  // Moves the phase's stretch of the progress bar with its elapsed time until endSignal, with
  // the current rate when given a counter; returns the highest rate it saw.
  QCoro::Task<std::optional<double>> reportProgress(std::shared_ptr<ByteCounter> counter,
                                                    AsyncSignal<> endSignal,
                                                    ConnectionTestPhase phase,
                                                    std::chrono::milliseconds phaseLength);
  QCoro::Task<void> downloadStream(std::shared_ptr<ByteCounter> counter, PhaseEnd phaseEnd,
                                   std::int64_t requestBytes,
                                   std::function<void(const std::string&)> onStreamDeath);
  // The payload of a phase's in-process upload streams: `block` repeated to `length` bytes.
  struct UploadPayload {
    QByteArray block;
    std::int64_t length = 0;
  };
  QCoro::Task<void> uploadStream(std::shared_ptr<ByteCounter> counter, PhaseEnd phaseEnd,
                                 std::shared_ptr<const UploadPayload> payload,
                                 std::function<void(const std::string&)> onStreamDeath);
  // One chunk of an in-process upload stream, counted as it crosses the link.
  QCoro::Task<UploadChunkOutcome> uploadChunk(std::shared_ptr<ByteCounter> counter,
                                              PhaseEnd phaseEnd,
                                              std::shared_ptr<const UploadPayload> payload,
                                              std::int64_t bytes,
                                              std::shared_ptr<UploadMeter> meter);
  // What every throughput phase starts with: the probe beside the load, its clock and byte
  // counter (the download's in the combined phase), the signal that ends it, the probes under
  // load, the progress reporter and the phase's diagnostics.
  struct ThroughputPhase {
    LoadProbe probe;
    std::shared_ptr<ByteCounter> counter;
    PhaseEnd start;
    PhaseEnd end;
    AsyncSignal<> endSignal;
    std::shared_ptr<PhaseDiagnostics> diagnostics;
    QCoro::Task<std::vector<double>> probeLoop;
    QCoro::Task<std::optional<double>> reporter;
  };
  ThroughputPhase beginThroughputPhase(LoadProbe probe, const ConnectionTestConfig& config,
                                       ConnectionTestPhase phase, std::chrono::milliseconds length);
  // Fires the phase's end and waits for its probe and progress loops: the samples under load
  // (and, when asked, the reporter's highest rate).
  static QCoro::Task<std::vector<double>> endThroughputPhase(ThroughputPhase& phase,
                                                             std::optional<double>* reportedPeak);
  // Ends the phase, then rethrows failure or returns what the phase measured.
  static QCoro::Task<ThroughputResult> finishThroughputPhase(ThroughputPhase& phase,
                                                             std::exception_ptr failure);
  QCoro::Task<ThroughputResult> measureDownload(ConnectionTestConfig config);
  QCoro::Task<ThroughputResult> measureUpload(ConnectionTestConfig config);
  QCoro::Task<std::vector<double>> measureCombined(ConnectionTestConfig config);

  ConnectionTestServiceOptions options_;
  Clock& clock_;
  std::unique_ptr<HttpClient> transferClient_;
  std::unique_ptr<HttpClient> probeClient_;
  ListenerList<const ConnectionTestProgress&> listeners_;
  ConnectionTestProgressState events_;
  std::unique_ptr<TransferPool> pool_;
  std::optional<AsyncSignal<bool>> poolAttempt_;
  std::vector<std::shared_ptr<ByteCounter>> runCounters_;
  std::uint64_t nonceCounter_ = 0;
  // A probe socket of this run opened but never answered: the run's later probes use HTTP.
  bool webSocketUnanswered_ = false;
};

}  // namespace lanternwick
