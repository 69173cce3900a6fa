#include "app/features/connection_test/connection_test_service.h"

#include "app/core/date_time.h"
#include "app/core/tolerant_json_reader.h"
#include "app/net/http_client.h"
#include "app/net/http_failure.h"
#include "app/features/connection_test/connection_test_probe.h"
#include "app/features/connection_test/connection_test_transfer_pool.h"

#include <QThread>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <numeric>
#include <random>
#include <stdexcept>
#include <utility>

namespace lanternwick {

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

constexpr int kTransferConnectionsPerHost = 36;
constexpr std::chrono::seconds kTransferIdleTimeout{15};
constexpr int kProbeConnectionsPerHost = 4;
constexpr std::chrono::seconds kProbeIdleTimeout{30};

constexpr milliseconds kGeoTimeout{6'000};
// A context reply is a few hundred bytes; anything near these sizes is not one.
constexpr qsizetype kMaxGeoReplyBytes = 256 * 1024;
constexpr std::size_t kMaxGeoDecodedBytes = 1024 * 1024;

constexpr milliseconds kProbeLimit{2'000};
constexpr double kProbeCeilingMs = 2'000;
constexpr int kIdleWarmupProbes = 2;
constexpr int kIdleProbes = 20;
constexpr milliseconds kIdleProbeGap{50};
constexpr int kBaselinePings = 5;
constexpr std::size_t kMinBaselineSamples = 3;
constexpr milliseconds kProbeGrid{120};
constexpr int kMaxProbesInFlight = 4;

constexpr milliseconds kRampStep{1'250};
constexpr double kRampGrowth = 1.05;
constexpr int kFirstBatch = 4;
constexpr milliseconds kReportInterval{200};
constexpr milliseconds kPhasePause{300};
constexpr microseconds kInstantRateWindow{500'000};
constexpr milliseconds kDownloadResponseTimeout{5'000};
constexpr milliseconds kStreamGrace{3'000};
constexpr double kPoolFallbackShare = 0.3;

constexpr std::int64_t kPoolDownloadRequestBytes = 26'214'400;
constexpr std::int64_t kUploadPayloadBytes = 4'194'304;
constexpr std::int64_t kFirstUploadChunkBytes = 524'288;
constexpr std::int64_t kMinUploadChunkBytes = 262'144;
constexpr double kTargetChunkSeconds = 1.0;
constexpr unsigned kUploadPayloadSeed = 42;

std::int64_t toMicros(SteadyClock::time_point t) {
  return std::chrono::duration_cast<microseconds>(t.time_since_epoch()).count();
}

milliseconds remainingUntil(SteadyClock::time_point end) {
  return std::max(milliseconds(0),
                  std::chrono::duration_cast<milliseconds>(end - SteadyClock::now()));
}

double mean(const std::vector<double>& values) {
  if (values.empty()) return 0;
  return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

double meanAbsoluteDeviation(const std::vector<double>& values) {
  if (values.size() < 2) return 0;
  const double m = mean(values);
  double sum = 0;
  for (double v : values) sum += std::fabs(v - m);
  return sum / static_cast<double>(values.size());
}

// Inflates a gzip (windowBits 16 + 15) or zlib (15) stream; none when it is broken or larger
// than the cap.
std::optional<QByteArray> inflateBody(const QByteArray& input, int windowBits) {
  z_stream stream{};
  if (inflateInit2(&stream, windowBits) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
  stream.avail_in = static_cast<uInt>(input.size());
  QByteArray output;
  char buffer[16 * 1024];
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof(buffer);
    status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) break;
    output.append(buffer, static_cast<qsizetype>(sizeof(buffer) - stream.avail_out));
    if (static_cast<std::size_t>(output.size()) > kMaxGeoDecodedBytes) {
      status = Z_MEM_ERROR;
      break;
    }
    if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
      status = Z_DATA_ERROR;  // the stream ended without its end marker
    }
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return std::nullopt;
  return output;
}

ConnectionContext::LinkFields linkFieldsOf(const ConnectionLinkDetail& link) {
  ConnectionContext::LinkFields fields;
  fields.interfaceType = link.interfaceType;
  fields.wifiBand = link.band;
  fields.wifiChannelWidthMhz = link.channelWidthMhz;
  fields.wifiNoiseDbm = link.noiseDbm;
  fields.wifiPhyMode = link.phyMode;
  fields.wifiSignalDbm = link.signalDbm;
  fields.wifiTxRateMbps = link.txRateMbps;
  return fields;
}

// Runs a stream to its end and fires `done`, however it ended.
QCoro::Task<void> signalWhenDone(QCoro::Task<void> task, AsyncSignal<> done,
                                 std::optional<AsyncSignal<>> also = std::nullopt) {
  try {
    co_await std::move(task);
  } catch (...) {
    // A stream reports its own death; an escaping error ends only that stream.
  }
  done.fire();
  if (also) also->fire();
}

// Starts in-process streams of a phase, counting each start and each death in `diagnostics`.
// `launch` begins one stream, given what to call if it dies.
std::function<AsyncSignal<>()> countedDirectStreams(
    std::shared_ptr<PhaseDiagnostics> diagnostics,
    std::function<QCoro::Task<void>(std::function<void(const std::string&)>)> launch) {
  return [diagnostics = std::move(diagnostics), launch = std::move(launch)] {
    ++diagnostics->directStreamsStarted;
    auto onDeath = [diagnostics](const std::string& reason) {
      diagnostics->directDeaths.add(reason);
    };
    AsyncSignal<> done;
    signalWhenDone(launch(std::move(onDeath)), done);
    return done;
  };
}

QCoro::Task<void> readLinkInto(std::function<QCoro::Task<ConnectionLinkDetail>()> reader,
                               AsyncSignal<std::optional<ConnectionLinkDetail>> out) {
  try {
    auto task = reader();
    out.fire(co_await std::move(task));
  } catch (...) {
    out.fire(std::nullopt);
  }
}

QCoro::Task<void> readIdentityInto(std::function<QCoro::Task<ConnectionNetworkIdentity>()> reader,
                                   AsyncSignal<ConnectionNetworkIdentity> out) {
  try {
    auto task = reader();
    out.fire(co_await std::move(task));
  } catch (...) {
    out.fire(ConnectionNetworkIdentity{});
  }
}

struct HttpProbeOutcome {
  std::optional<double> value;
  bool timedOut = false;
};

QCoro::Task<void> httpProbeInto(HttpClient& client, QUrl url, AsyncSignal<HttpProbeOutcome> out) {
  HttpProbeOutcome outcome;
  try {
    outcome.value = co_await probeOverHttp(client, std::move(url));
  } catch (const ProbeTimeout&) {
    outcome.timedOut = true;
  } catch (...) {
  }
  out.fire(outcome);
}

// The repeated block of the in-process upload payload: the same bytes in every test.
QByteArray seededPayload() {
  QByteArray payload(kUploadBlockBytes, Qt::Uninitialized);
  std::mt19937 generator(kUploadPayloadSeed);
  for (char& byte : payload) byte = static_cast<char>(generator() & 0xFF);
  return payload;
}

// One pooled download stream that runs until the phase ends (or its bytes are fetched).
TransferStreamRequest poolDownloadRequest(std::int64_t phaseEndMicros) {
  TransferStreamRequest request;
  request.bytes = kPoolDownloadRequestBytes;
  request.phaseEndMicros = phaseEndMicros;
  return request;
}

// One pooled upload stream, sized chunk by chunk like the in-process uploads.
TransferStreamRequest poolUploadRequest(std::int64_t phaseEndMicros) {
  TransferStreamRequest request;
  request.upload = true;
  request.bytes = kUploadPayloadBytes;
  request.phaseEndMicros = phaseEndMicros;
  request.warmupChunkBytes = kFirstUploadChunkBytes;
  request.minChunkBytes = kMinUploadChunkBytes;
  request.targetChunkSeconds = kTargetChunkSeconds;
  return request;
}

}  // namespace

ConnectionTestService::ConnectionTestService(ConnectionTestServiceOptions options)
    : options_(std::move(options)),
      clock_(options_.clock != nullptr ? *options_.clock : SystemClock::instance()),
      transferClient_(std::make_unique<HttpClient>(
          HttpClientOptions{kTransferConnectionsPerHost, kTransferIdleTimeout})),
      probeClient_(std::make_unique<HttpClient>(
          HttpClientOptions{kProbeConnectionsPerHost, kProbeIdleTimeout})) {}

ConnectionTestService::~ConnectionTestService() = default;

quint64 ConnectionTestService::addProgressListener(ProgressListener listener) {
  return listeners_.add(std::move(listener));
}

void ConnectionTestService::removeProgressListener(quint64 id) {
  listeners_.remove(id);
}

std::int64_t ConnectionTestService::lastRunBytes() const {
  std::int64_t total = 0;
  for (const auto& counter : runCounters_) total += counter->bytesReceived();
  return total;
}

bool ConnectionTestService::lastRunByteLimited() const {
  return std::any_of(runCounters_.begin(), runCounters_.end(),
                     [](const auto& counter) { return counter->limitReached(); });
}

int ConnectionTestService::poolWorkers() const {
  return pool_ ? pool_->workerCount() : 0;
}

void ConnectionTestService::emitProgress(ConnectionTestPhase phase, double progress,
                                         std::optional<double> currentMbps,
                                         std::optional<double> latencyMs) {
  const ConnectionTestProgress event = events_.publish(phase, progress, currentMbps, latencyMs);
  listeners_.notify(event);
}

QString ConnectionTestService::nonce() {
  const auto micros =
      std::chrono::duration_cast<microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return QString::number(micros) + QString::number(nonceCounter_++);
}

QUrl ConnectionTestService::endpoint(const QString& path, const QString& query) const {
  return workerEndpoint(options_.workerBaseUrl, path, query);
}

// ---------------------------------------------------------------------------------------------
// The run.

QCoro::Task<ConnectionTestResult> ConnectionTestService::run(ConnectionTestConfig config,
                                                             ProgressListener onProgress) {
  struct RunListener {
    ListenerList<const ConnectionTestProgress&>& list;
    quint64 id = 0;
    ~RunListener() {
      if (id != 0) list.remove(id);
    }
  } runListener{listeners_, onProgress ? listeners_.add(std::move(onProgress)) : 0};

  runCounters_.clear();
  std::exception_ptr failure;
  try {
    emitProgress(ConnectionTestPhase::locating, 0.02);

    // The readers run beside the measurement; the result waits for them only at the end.
    AsyncSignal<std::optional<ConnectionLinkDetail>> link;
    if (options_.enricher.readLinkDetail) {
      readLinkInto(options_.enricher.readLinkDetail, link);
    } else {
      link.fire(std::nullopt);
    }
    std::optional<AsyncSignal<ConnectionNetworkIdentity>> firstIdentity;
    const auto firstIdentityDeadline = SteadyClock::now() + options_.contextReadLimit;
    if (options_.enricher.readNetworkIdentity) firstIdentity = startNetworkRead();

    ConnectionContext context = co_await fetchContext();

    emitProgress(ConnectionTestPhase::measuringLatency, 0.05);
    const LatencySeries idle = co_await measureIdleLatency();
    if (idle.samples.empty()) throw ConnectionTestException::serverUnreachable();

    emitProgress(ConnectionTestPhase::measuringDownload, 0.2);
    const ThroughputResult download = co_await measureDownload(config);
    events_.rememberDownloadMbps(download.measuredMbps);

    emitProgress(ConnectionTestPhase::measuringUpload, 0.5);
    const ThroughputResult upload = co_await measureUpload(config);
    events_.rememberUploadMbps(upload.measuredMbps);

    if (download.samples.empty() || upload.samples.empty()) {
      throw ConnectionTestException::loadedLatencyNotMeasured();
    }

    emitProgress(ConnectionTestPhase::measuringCombined, 0.82);
    const std::vector<double> combined = co_await measureCombined(config);

    emitProgress(ConnectionTestPhase::complete, 1.0);

    ConnectionTestResult result;
    result.timestamp = DateTime::local(clock_.now());
    result.measurementMethod = config.measurementMethod();
    result.bytesTransferred = lastRunBytes();
    result.byteLimited = lastRunByteLimited();
    result.platform = std::string(resultPlatformName());
    result.downloadMbps = download.measuredMbps;
    result.uploadMbps = upload.measuredMbps;
    result.downloadPeakMbps = download.peakMbps;
    result.uploadPeakMbps = upload.peakMbps;
    result.idleLatencyMs = mean(idle.samples);
    result.loadedLatencyDownMs = mean(download.samples);
    result.loadedLatencyUpMs = mean(upload.samples);
    result.loadedLatencyCombinedMs = mean(combined);
    result.loadedCombinedSamplesMs = combined;
    result.jitterMs = meanAbsoluteDeviation(idle.samples);
    result.packetLossPercent = idle.lossPercent;
    result.latencySamples = static_cast<std::int64_t>(idle.samples.size());
    result.idleBaselineMs =
        download.baselineMs.value_or(upload.baselineMs.value_or(mean(idle.samples)));
    result.idleSamplesMs = idle.samples;
    result.loadedDownSamplesMs = download.samples;
    result.loadedUpSamplesMs = upload.samples;

    // Link details first, then the network identity on top of them.
    const auto linkDetail = co_await link.waitFor(options_.contextReadLimit);
    if (linkDetail && *linkDetail) context = context.withLink(linkFieldsOf(**linkDetail));
    if (firstIdentity) {
      const auto first = co_await firstIdentity->waitFor(remainingUntil(firstIdentityDeadline));
      const AsyncSignal<ConnectionNetworkIdentity> secondRead = startNetworkRead();
      const auto second = co_await secondRead.waitFor(options_.contextReadLimit);
      const ConnectionNetworkIdentity a = first.value_or(ConnectionNetworkIdentity{});
      const ConnectionNetworkIdentity b = second.value_or(ConnectionNetworkIdentity{});
      if (a.isKnown() && b.isKnown() && a.fingerprint == b.fingerprint &&
          a.interfaceType == b.interfaceType && a.interfaceType != "unknown") {
        context = context.withNetwork(a.fingerprint, a.interfaceType);
      } else {
        // The network changed during the test, or is not known: it carries no identity.
        context = context.withNetwork();
      }
    }
    result.context = std::move(context);
    co_return result;
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    emitProgress(ConnectionTestPhase::failed, 0.0);
  } catch (...) {
    // A listener that fails again must not hide the test's own failure.
  }
  try {
    std::rethrow_exception(failure);
  } catch (const ConnectionTestException&) {
    throw;
  } catch (const std::exception& error) {
    throw ConnectionTestException::otherFailure(error.what());
  } catch (...) {
    throw ConnectionTestException::otherFailure("unknown error");
  }
}

AsyncSignal<ConnectionNetworkIdentity> ConnectionTestService::startNetworkRead() {
  AsyncSignal<ConnectionNetworkIdentity> out;
  readIdentityInto(options_.enricher.readNetworkIdentity, out);
  return out;
}

QCoro::Task<ConnectionContext> ConnectionTestService::fetchContext() {
  HttpRequest request;
  request.url = endpoint(QStringLiteral("/__geo"), {});
  request.headers.emplace_back("Accept-Encoding", "identity");
  request.timeout = kGeoTimeout;
  request.throwOnHttpError = false;
  auto body = std::make_shared<QByteArray>();
  auto oversized = std::make_shared<bool>(false);
  request.downloadSink = [body, oversized](int, QByteArrayView chunk) {
    if (body->size() + chunk.size() > kMaxGeoReplyBytes) {
      *oversized = true;
      return false;
    }
    body->append(chunk.data(), chunk.size());
    return true;
  };
  try {
    const HttpResponse response = co_await transferClient_->send(std::move(request));
    if (response.statusCode >= 400 || *oversized) co_return ConnectionContext{};
    QByteArray text = *body;
    const QByteArray encoding =
        response.header("content-encoding").value_or(QByteArray()).toLower();
    if (encoding == "gzip" || encoding == "deflate") {
      const auto decoded = inflateBody(text, encoding == "gzip" ? 16 + MAX_WBITS : MAX_WBITS);
      if (!decoded) co_return ConnectionContext{};
      text = *decoded;
    }
    const auto json = parseJsonTolerant(text.toStdString());
    if (!json || !json->is_object()) co_return ConnectionContext{};
    co_return ConnectionContext::fromJson(*json);
  } catch (...) {
    // Where the test runs is a nicety: any fault leaves the context empty.
  }
  co_return ConnectionContext{};
}

// ---------------------------------------------------------------------------------------------
// Latency.

QCoro::Task<std::unique_ptr<ProbeSocket>> ConnectionTestService::openProbeSocket() {
  auto socket = co_await openWebSocketProbe(probeAddressFor(options_.workerBaseUrl));
  co_return std::unique_ptr<ProbeSocket>(std::move(socket));
}

QCoro::Task<std::optional<double>> ConnectionTestService::probeVia(ProbeSocket* socket,
                                                                   bool underLoad) {
  std::optional<double> value;
  bool timedOut = false;
  if (socket == nullptr || socket->exhausted()) {
    // The request runs on by itself when the probe gives up on it; it ends by its own
    // response time-out and touches only its own state.
    AsyncSignal<HttpProbeOutcome> outcome;
    httpProbeInto(*probeClient_,
                  endpoint(QStringLiteral("/__down"), QStringLiteral("bytes=0&t=") + nonce()),
                  outcome);
    const auto answered = co_await outcome.waitFor(kProbeLimit);
    if (!answered) {
      timedOut = true;
    } else {
      value = answered->value;
      timedOut = answered->timedOut;
    }
  } else {
    try {
      value = co_await socket->ping();
    } catch (const ProbeTimeout&) {
      timedOut = true;
    } catch (...) {
      value.reset();
    }
  }
  if (timedOut) {
    co_return underLoad ? std::optional<double>(kProbeCeilingMs) : std::nullopt;
  }
  if (!value || !std::isfinite(*value) || *value < 0) co_return std::nullopt;
  if (underLoad) co_return std::clamp(*value, 0.0, kProbeCeilingMs);
  co_return value;
}

QCoro::Task<ConnectionTestService::LatencySeries> ConnectionTestService::measureIdleLatency() {
  std::unique_ptr<ProbeSocket> socket = co_await openProbeSocket();
  LatencySeries series;
  std::exception_ptr failure;
  try {
    for (int i = 0; i < kIdleWarmupProbes; ++i) co_await probeVia(socket.get(), false);
    int lost = 0;
    for (int number = 0; number < kIdleProbes; ++number) {
      const auto value = co_await probeVia(socket.get(), false);
      if (!value) {
        ++lost;
      } else if (*value < kProbeCeilingMs) {
        series.samples.push_back(*value);
        emitProgress(ConnectionTestPhase::measuringLatency,
                     0.05 + 0.15 * number / static_cast<double>(kIdleProgressProbeCount),
                     std::nullopt, *value);
      }
      co_await sleepPrecisely(kIdleProbeGap);
    }
    series.lossPercent = lost / static_cast<double>(kIdleProbes) * 100.0;
  } catch (...) {
    failure = std::current_exception();
  }
  if (socket) co_await socket->close();
  if (failure) std::rethrow_exception(failure);
  co_return series;
}

QCoro::Task<ConnectionTestService::LoadProbe> ConnectionTestService::openLoadProbe() {
  LoadProbe probe;
  probe.socket = co_await openProbeSocket();
  if (!probe.socket) co_return probe;
  std::vector<double> kept;
  for (int i = 0; i < kBaselinePings; ++i) {
    try {
      const auto value = co_await probe.socket->ping();
      if (value && std::isfinite(*value) && *value >= 0 && *value < kProbeCeilingMs) {
        kept.push_back(*value);
      }
    } catch (...) {
      // A lost or late baseline ping is skipped.
    }
    co_await sleepPrecisely(kIdleProbeGap);
  }
  if (kept.size() >= kMinBaselineSamples) probe.baselineMs = mean(kept);
  co_return probe;
}

QCoro::Task<std::vector<double>> ConnectionTestService::probeUnderLoad(AsyncSignal<> endSignal,
                                                                       ProbeSocket* socket,
                                                                       ConnectionTestPhase phase) {
  struct LoopState {
    int inFlight = 0;
    bool loopEnded = false;
    AsyncSignal<> settled;
    std::vector<double> samples;
  };
  auto state = std::make_shared<LoopState>();
  // One probe of the loop; it reports its sample as soon as it arrives. Everything it uses is a
  // parameter, so its frame owns it.
  auto probeOnce = [](ConnectionTestService* self, std::shared_ptr<LoopState> loop,
                      ProbeSocket* probeSocket,
                      ConnectionTestPhase probePhase) -> QCoro::Task<void> {
    const auto value = co_await self->probeVia(probeSocket, true);
    if (value) {
      loop->samples.push_back(*value);
      self->emitProgress(probePhase, self->events_.lastProgress(), std::nullopt, *value);
    }
    if (--loop->inFlight == 0 && loop->loopEnded) loop->settled.fire();
  };

  const auto start = SteadyClock::now();
  std::int64_t tick = 0;
  while (!endSignal.fired()) {
    if (state->inFlight < kMaxProbesInFlight) {
      ++state->inFlight;
      probeOnce(this, state, socket, phase);
    }
    // Ticks lie on a fixed grid; a loop that fell behind goes on at once until it catches up.
    ++tick;
    const auto next = start + kProbeGrid * tick;
    const auto now = SteadyClock::now();
    if (now < next) {
      co_await sleepPrecisely(
          std::chrono::duration_cast<milliseconds>(next - now + microseconds(999)));
    }
  }
  state->loopEnded = true;
  if (state->inFlight > 0) co_await state->settled.wait();
  if (socket != nullptr) co_await socket->close();
  co_return state->samples;
}

// ---------------------------------------------------------------------------------------------
// Throughput.

std::shared_ptr<ByteCounter> ConnectionTestService::phaseCounter(const ConnectionTestConfig& config,
                                                                 milliseconds phaseLength) {
  auto counter = std::make_shared<ByteCounter>(
      config.byteLimit, config.warmupFor(std::chrono::duration_cast<microseconds>(phaseLength)),
      std::chrono::duration_cast<microseconds>(config.warmup));
  runCounters_.push_back(counter);
  return counter;
}

QCoro::Task<TransferPool*> ConnectionTestService::transferPool() {
  if (pool_) co_return pool_.get();
  if (poolAttempt_) {
    const AsyncSignal<bool> attempt = *poolAttempt_;
    co_await attempt.wait();
    co_return pool_.get();
  }
  const int processors = options_.processorCount.value_or(QThread::idealThreadCount());
  const int size = processors > 7 ? 4 : (processors > 3 ? 2 : 0);
  if (size == 0) co_return nullptr;
  // The attempt is kept: a pool that failed to start is not tried again.
  const AsyncSignal<bool> attempt;
  poolAttempt_ = attempt;
  try {
    TransferPoolOptions poolOptions;
    poolOptions.workerBaseUrl = options_.workerBaseUrl;
    pool_ = co_await TransferPool::spawn(size, poolOptions);
  } catch (...) {
    pool_.reset();
  }
  attempt.fire(pool_ != nullptr);
  co_return pool_.get();
}

QCoro::Task<void> ConnectionTestService::runAdaptiveStreams(bool adaptive,
                                                            std::shared_ptr<ByteCounter> counter,
                                                            PhaseEnd phaseEnd, int wanted,
                                                            StartStream startOne,
                                                            std::function<bool()> stopRamping) {
  struct Group {
    int running = 0;
    bool rampDone = false;
    AsyncSignal<> allEnded;
  };
  auto group = std::make_shared<Group>();
  auto track = [](std::shared_ptr<Group> g, AsyncSignal<> done) -> QCoro::Task<void> {
    co_await done.wait();
    if (--g->running == 0 && g->rampDone) g->allEnded.fire();
  };
  auto launch = [&] {
    ++group->running;
    track(group, startOne());
  };

  const int target =
      std::clamp(wanted, ConnectionTestConfig::kMinStreams, ConnectionTestConfig::kMaxStreams);
  const int firstBatch = adaptive ? std::min(kFirstBatch, target) : target;
  for (int i = 0; i < firstBatch; ++i) launch();

  if (adaptive) {
    std::optional<double> previousRate;
    while (group->running < target && SteadyClock::now() < phaseEnd) {
      co_await sleepPrecisely(kRampStep);
      if (phaseEnd - SteadyClock::now() < kRampStep) break;
      if (stopRamping && stopRamping()) break;
      if (counter->limitReached()) break;
      double rate = counter->wholeWindowMbps();
      if (const auto markAt = counter->rampMarkAt()) {
        const auto since = counter->elapsed() - *markAt;
        const auto bytes = counter->bytesReceived() - counter->rampMarkBytes();
        if (since.count() > 0 && bytes > 0)
          rate = megabitsPerSecond(static_cast<double>(bytes), since);
      }
      if (previousRate && *previousRate > 0 && rate < kRampGrowth * *previousRate) break;
      if (rate > 0) {
        const int want = std::min(target, group->running * 2);
        while (group->running < want) launch();
        previousRate = rate;
      }
    }
  }
  group->rampDone = true;
  if (group->running > 0) co_await group->allEnded.wait();
}

QCoro::Task<std::optional<double>> ConnectionTestService::reportProgress(
    std::shared_ptr<ByteCounter> counter, AsyncSignal<> endSignal, ConnectionTestPhase phase,
    milliseconds phaseLength, double base, double span) {
  const auto start = SteadyClock::now();
  microseconds samplePoint = counter->elapsed();
  std::int64_t lastBytes = 0;
  double current = 0;
  std::optional<double> peak;
  while (true) {
    const auto ended = co_await endSignal.waitFor(kReportInterval);
    if (ended) break;
    const auto wholeMs =
        std::chrono::duration_cast<milliseconds>(SteadyClock::now() - start).count();
    const double share =
        phaseLength.count() > 0
            ? std::clamp(static_cast<double>(wholeMs) / static_cast<double>(phaseLength.count()),
                         0.0, 1.0)
            : 1.0;
    const microseconds now = counter->elapsed();
    if (std::chrono::duration_cast<milliseconds>(now - samplePoint) >=
        std::chrono::duration_cast<milliseconds>(kInstantRateWindow)) {
      const double instant = megabitsPerSecond(
          static_cast<double>(counter->bytesReceived() - lastBytes), now - samplePoint);
      current = current == 0 ? instant : 0.6 * current + 0.4 * instant;
      samplePoint = now;
      lastBytes = counter->bytesReceived();
    }
    const double whole = counter->wholeWindowMbps();
    if (whole > 0 && (!peak || whole > *peak)) peak = whole;
    emitProgress(phase, base + share * span, current);
  }
  co_return peak;
}

QCoro::Task<void> ConnectionTestService::downloadStream(
    std::shared_ptr<ByteCounter> counter, PhaseEnd phaseEnd, std::int64_t requestBytes,
    std::function<void(const std::string&)> onStreamDeath) {
  while (SteadyClock::now() < phaseEnd && !counter->limitReached()) {
    HttpRequest request;
    request.url = endpoint(QStringLiteral("/__down"),
                           QStringLiteral("bytes=%1&t=").arg(requestBytes) + nonce());
    request.responseTimeout = kDownloadResponseTimeout;
    request.timeout = remainingUntil(phaseEnd) + kStreamGrace;
    request.expectedBodyBytes = requestBytes;
    // Only an error's body is kept; the worker's are a line of text.
    request.maxBodyBytes = kAcknowledgementMaxBodyBytes;
    request.downloadSink = [counter, phaseEnd](int, QByteArrayView chunk) {
      counter->add(chunk.size());
      return SteadyClock::now() <= phaseEnd && !counter->limitReached();
    };
    std::exception_ptr error;
    try {
      co_await transferClient_->send(std::move(request));
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      if (!abandonedAfterPhase(error, toMicros(phaseEnd)) && onStreamDeath) {
        onStreamDeath(streamDeathReason(error));
      }
      co_return;
    }
  }
}

QCoro::Task<void> ConnectionTestService::uploadStream(
    std::shared_ptr<ByteCounter> counter, PhaseEnd phaseEnd,
    std::shared_ptr<const UploadPayload> payload,
    std::function<void(const std::string&)> onStreamDeath) {
  bool first = true;
  double lastRate = 0;
  while (!counter->limitReached()) {
    const double remaining = std::chrono::duration<double>(phaseEnd - SteadyClock::now()).count();
    const auto size =
        nextUploadChunkBytes(payload->length, first, kMinUploadChunkBytes, kFirstUploadChunkBytes,
                             lastRate, remaining, kTargetChunkSeconds);
    if (!size) co_return;
    first = false;
    const auto started = SteadyClock::now();
    HttpRequest request;
    request.method = HttpMethod::post;
    request.url = endpoint(QStringLiteral("/__up"), QStringLiteral("t=") + nonce());
    request.headers.emplace_back("content-type", "application/octet-stream");
    // The shared block, never copied whole per request.
    request.repeatedBody = RepeatedBody{payload->block, *size};
    request.maxBodyBytes = kAcknowledgementMaxBodyBytes;
    request.timeout = remainingUntil(phaseEnd) + kStreamGrace;
    std::exception_ptr error;
    try {
      co_await transferClient_->send(std::move(request));
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      if (!abandonedAfterPhase(error, toMicros(phaseEnd)) && onStreamDeath) {
        onStreamDeath(streamDeathReason(error));
      }
      co_return;
    }
    const auto took = std::chrono::duration_cast<microseconds>(SteadyClock::now() - started);
    counter->addSpan(*size, took);
    if (took.count() > 0) {
      lastRate = static_cast<double>(*size) / std::chrono::duration<double>(took).count();
    }
  }
}

QCoro::Task<ConnectionTestService::ThroughputResult> ConnectionTestService::finishThroughputPhase(
    AsyncSignal<> endSignal, QCoro::Task<std::vector<double>> probeLoop,
    QCoro::Task<std::optional<double>> reporter, double measuredMbps,
    std::optional<double> baselineMs, std::exception_ptr failure) {
  endSignal.fire();
  ThroughputResult result;
  result.samples = co_await std::move(probeLoop);
  const std::optional<double> reportedPeak = co_await std::move(reporter);
  // Both loops have ended before a transfer failure propagates, so neither outlives the phase.
  if (failure) std::rethrow_exception(failure);

  result.measuredMbps = measuredMbps;
  result.peakMbps = std::max(measuredMbps, reportedPeak.value_or(measuredMbps));
  result.baselineMs = baselineMs;
  co_return result;
}

QCoro::Task<ConnectionTestService::ThroughputResult> ConnectionTestService::measureDownload(
    ConnectionTestConfig config) {
  LoadProbe probe = co_await openLoadProbe();
  if (probe.baselineMs) {
    events_.rememberBaselineIfAbsent(*probe.baselineMs);
  }
  const milliseconds length = config.downloadDuration;
  auto counter = phaseCounter(config, length);
  const auto phaseStart = SteadyClock::now();
  const PhaseEnd end = phaseStart + length;
  const AsyncSignal<> endSignal;
  auto probeLoop =
      probeUnderLoad(endSignal, probe.socket.get(), ConnectionTestPhase::measuringDownload);
  auto reporter =
      reportProgress(counter, endSignal, ConnectionTestPhase::measuringDownload, length, 0.2, 0.3);

  auto diagnostics = std::make_shared<PhaseDiagnostics>();
  const int streams = config.effectiveDownloadStreams();
  const std::int64_t requestBytes = config.downloadRequestBytes;
  StartStream startDirect = countedDirectStreams(
      diagnostics,
      [this, counter, end, requestBytes](std::function<void(const std::string&)> onDeath) {
        return downloadStream(counter, end, requestBytes, std::move(onDeath));
      });

  std::exception_ptr failure;
  TransferPool* pool = nullptr;
  quint64 bytesSubscription = 0;
  quint64 deathSubscription = 0;
  try {
    pool = co_await transferPool();
    if (pool == nullptr) {
      co_await runAdaptiveStreams(config.adaptive, counter, end, streams, startDirect);
    } else {
      diagnostics->hadPool = true;
      diagnostics->poolWorkers = pool->workerCount();
      const std::int64_t endMicros = toMicros(end);
      counter->onLimit = [pool, endMicros] { pool->stopStreams(endMicros); };
      bytesSubscription = pool->byteDeltas.add([counter](std::int64_t n) { counter->add(n); });
      deathSubscription = pool->streamDeaths.add(
          [diagnostics](const std::string& reason) { diagnostics->poolDeaths.add(reason); });
      StartStream startPooled = [pool, diagnostics, endMicros] {
        ++diagnostics->poolStreamsStarted;
        return pool->startStream(poolDownloadRequest(endMicros));
      };
      std::function<bool()> fellBack = [diagnostics] { return diagnostics->fellBackToDirect; };
      const AsyncSignal<> poolRampDone;
      signalWhenDone(
          runAdaptiveStreams(config.adaptive, counter, end, streams, startPooled, fellBack),
          poolRampDone);
      const auto checkAt =
          phaseStart + std::chrono::duration_cast<milliseconds>(length * kPoolFallbackShare);
      co_await poolRampDone.waitFor(remainingUntil(checkAt));
      if (counter->bytesReceived() == 0 && SteadyClock::now() < end) {
        // Nothing arrived through the pool: the rest of the phase transfers in-process.
        diagnostics->fellBackToDirect = true;
        co_await runAdaptiveStreams(config.adaptive, counter, end, streams, startDirect);
      }
      co_await poolRampDone.wait();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  const double measured = counter->measuredMbps();
  if (pool != nullptr) {
    pool->byteDeltas.remove(bytesSubscription);
    pool->streamDeaths.remove(deathSubscription);
  }
  auto finished = finishThroughputPhase(endSignal, std::move(probeLoop), std::move(reporter),
                                        measured, probe.baselineMs, failure);
  ThroughputResult result = co_await std::move(finished);
  if (counter->bytesReceived() > 0) co_return result;
  throw ConnectionTestException::downloadNotMeasured(*diagnostics, counter->bytesReceived() > 0,
                                                     counter->bytesReceived());
}

QCoro::Task<ConnectionTestService::ThroughputResult> ConnectionTestService::measureUpload(
    ConnectionTestConfig config) {
  co_await sleepPrecisely(kPhasePause);
  LoadProbe probe = co_await openLoadProbe();
  const milliseconds length = config.uploadDuration;
  auto counter = phaseCounter(config, length);
  const auto phaseStart = SteadyClock::now();
  const PhaseEnd end = phaseStart + length;
  const AsyncSignal<> endSignal;
  auto probeLoop =
      probeUnderLoad(endSignal, probe.socket.get(), ConnectionTestPhase::measuringUpload);
  auto reporter =
      reportProgress(counter, endSignal, ConnectionTestPhase::measuringUpload, length, 0.5, 0.32);

  auto diagnostics = std::make_shared<PhaseDiagnostics>();
  const int streams = config.effectiveUploadStreams();
  // The same pseudo-random bytes in every test, so runs compare.
  const auto payload =
      std::make_shared<const UploadPayload>(UploadPayload{seededPayload(), kUploadPayloadBytes});
  StartStream startDirect = countedDirectStreams(
      diagnostics, [this, counter, end, payload](std::function<void(const std::string&)> onDeath) {
        return uploadStream(counter, end, payload, std::move(onDeath));
      });

  std::exception_ptr failure;
  TransferPool* pool = nullptr;
  quint64 chunkSubscription = 0;
  quint64 deathSubscription = 0;
  try {
    pool = co_await transferPool();
    if (pool == nullptr) {
      co_await runAdaptiveStreams(config.adaptive, counter, end, streams, startDirect);
    } else {
      diagnostics->hadPool = true;
      diagnostics->poolWorkers = pool->workerCount();
      const std::int64_t endMicros = toMicros(end);
      counter->onLimit = [pool, endMicros] { pool->stopStreams(endMicros); };
      const AsyncSignal<> poolSettled;
      auto poolDeaths = std::make_shared<int>(0);
      chunkSubscription = pool->uploadChunks.add(
          [counter](const UploadChunk& chunk) { counter->addSpan(chunk.bytes, chunk.duration); });
      deathSubscription =
          pool->streamDeaths.add([diagnostics, poolDeaths, poolSettled](const std::string& reason) {
            diagnostics->poolDeaths.add(reason);
            ++*poolDeaths;
            if (diagnostics->poolStreamsStarted >= 1 &&
                *poolDeaths >= diagnostics->poolStreamsStarted) {
              poolSettled.fire();  // every pool stream has died
            }
          });
      StartStream startPooled = [pool, diagnostics, endMicros] {
        ++diagnostics->poolStreamsStarted;
        return pool->startStream(poolUploadRequest(endMicros));
      };
      std::function<bool()> fellBack = [diagnostics] { return diagnostics->fellBackToDirect; };
      const AsyncSignal<> poolRampDone;
      signalWhenDone(
          runAdaptiveStreams(config.adaptive, counter, end, streams, startPooled, fellBack),
          poolRampDone, poolSettled);
      co_await poolSettled.wait();
      if (counter->bytesReceived() == 0 && SteadyClock::now() < end) {
        diagnostics->fellBackToDirect = true;
        co_await runAdaptiveStreams(config.adaptive, counter, end, streams, startDirect);
      }
      co_await poolRampDone.wait();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  const double measured = counter->measuredMbps();
  if (pool != nullptr) {
    pool->uploadChunks.remove(chunkSubscription);
    pool->streamDeaths.remove(deathSubscription);
  }
  auto finished = finishThroughputPhase(endSignal, std::move(probeLoop), std::move(reporter),
                                        measured, probe.baselineMs, failure);
  ThroughputResult result = co_await std::move(finished);
  if (counter->bytesReceived() > 0) co_return result;
  throw ConnectionTestException::uploadNotMeasured(*diagnostics, counter->bytesReceived() > 0,
                                                   counter->bytesReceived());
}

QCoro::Task<std::vector<double>> ConnectionTestService::measureCombined(
    ConnectionTestConfig config) {
  co_await sleepPrecisely(kPhasePause);
  LoadProbe probe = co_await openLoadProbe();
  const milliseconds length = config.effectiveCombinedDuration();
  auto downCounter = phaseCounter(config, length);
  auto upCounter = phaseCounter(config, length);
  const auto start = SteadyClock::now();
  const PhaseEnd end = start + length;
  const AsyncSignal<> endSignal;
  auto probeLoop =
      probeUnderLoad(endSignal, probe.socket.get(), ConnectionTestPhase::measuringCombined);
  auto combinedProgress = [](ConnectionTestService* self, AsyncSignal<> ended,
                             SteadyClock::time_point from, milliseconds span) -> QCoro::Task<void> {
    while (true) {
      const double share = span.count() > 0
                               ? std::chrono::duration<double>(SteadyClock::now() - from).count() /
                                     std::chrono::duration<double>(span).count()
                               : 1.0;
      self->emitProgress(ConnectionTestPhase::measuringCombined,
                         0.82 + 0.16 * std::clamp(share, 0.0, 1.0));
      const auto over = co_await ended.waitFor(kReportInterval);
      if (over) co_return;
    }
  };
  auto progressLoop = combinedProgress(this, endSignal, start, length);

  // Both directions at once load the UI thread twice as hard as a single phase: run in-process
  // at hundreds of Mbit/s, its event loop falls behind and delays the probes' replies, so the
  // latency under combined load read several milliseconds too high. With a pool the combined
  // streams run there as well, and only the probes stay on the UI thread.
  TransferPool* pool = nullptr;
  try {
    pool = co_await transferPool();
  } catch (...) {
    pool = nullptr;
  }
  StartStream startDown;
  StartStream startUp;
  quint64 bytesSubscription = 0;
  quint64 chunkSubscription = 0;
  if (pool != nullptr) {
    // Streams stop by phase end: the uploads get an end one microsecond later, so a byte limit
    // reached in one direction stops only that direction's streams.
    const std::int64_t downEnd = toMicros(end);
    const std::int64_t upEnd = downEnd + 1;
    downCounter->onLimit = [pool, downEnd] { pool->stopStreams(downEnd); };
    upCounter->onLimit = [pool, upEnd] { pool->stopStreams(upEnd); };
    bytesSubscription =
        pool->byteDeltas.add([downCounter](std::int64_t n) { downCounter->add(n); });
    chunkSubscription = pool->uploadChunks.add(
        [upCounter](const UploadChunk& chunk) { upCounter->addSpan(chunk.bytes, chunk.duration); });
    startDown = [pool, downEnd] { return pool->startStream(poolDownloadRequest(downEnd)); };
    startUp = [pool, upEnd] { return pool->startStream(poolUploadRequest(upEnd)); };
  } else {
    // Zero bytes both ways: the combined phase only loads the line.
    const auto payload = std::make_shared<const UploadPayload>(
        UploadPayload{QByteArray(kUploadBlockBytes, '\0'), kUploadPayloadBytes});
    const std::int64_t requestBytes = config.downloadRequestBytes;
    startDown = [this, downCounter, end, requestBytes] {
      AsyncSignal<> done;
      signalWhenDone(downloadStream(downCounter, end, requestBytes, {}), done);
      return done;
    };
    startUp = [this, upCounter, end, payload] {
      AsyncSignal<> done;
      signalWhenDone(uploadStream(upCounter, end, payload, {}), done);
      return done;
    };
  }
  const AsyncSignal<> downDone;
  const AsyncSignal<> upDone;
  signalWhenDone(runAdaptiveStreams(config.adaptive, downCounter, end,
                                    config.effectiveDownloadStreams(), startDown),
                 downDone);
  signalWhenDone(
      runAdaptiveStreams(config.adaptive, upCounter, end, config.effectiveUploadStreams(), startUp),
      upDone);
  co_await downDone.wait();
  co_await upDone.wait();
  if (pool != nullptr) {
    pool->byteDeltas.remove(bytesSubscription);
    pool->uploadChunks.remove(chunkSubscription);
  }

  endSignal.fire();
  co_await std::move(progressLoop);
  std::vector<double> samples = co_await std::move(probeLoop);
  if (downCounter->bytesReceived() > 0 && upCounter->bytesReceived() > 0 && !samples.empty()) {
    co_return samples;
  }
  throw ConnectionTestException::combinedNotMeasured();
}

}  // namespace lanternwick
