#pragma once

// The limits, pacing and small helpers shared by the connection test service's files.

#include "app/features/connection_test/connection_test_service.h"

#include "app/core/date_time.h"
#include "app/core/tolerant_json_reader.h"
#include "app/features/connection_test/connection_test_probe.h"
#include "app/features/connection_test/connection_test_transfer_pool.h"
#include "app/features/connection_test/upload_chunk_cut.h"
#include "app/net/http_client.h"
#include "app/net/http_failure.h"
#include "app/net/upload_meter.h"

#include <QThread>
#include <QTimer>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <numeric>
#include <optional>
#include <random>
#include <stdexcept>
#include <utility>

namespace lanternwick::connection_test_internal {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// Two per upload stream: its next chunk goes out on a second connection while the last one
// waits for its reply.
inline constexpr int kTransferConnectionsPerHost = 68;
inline constexpr std::chrono::seconds kTransferIdleTimeout{15};
inline constexpr int kProbeConnectionsPerHost = 4;
inline constexpr std::chrono::seconds kProbeIdleTimeout{30};

inline constexpr milliseconds kGeoTimeout{6'000};
// How long a failed load phase waits for the test server to answer at all before it says that
// the connection dropped.
inline constexpr milliseconds kGoneCheckTimeout{3'000};
// A load phase whose bytes stopped this long before its end (and for a quarter of it at
// least) lost its line: a busy machine's pauses between transfers are far shorter.
inline constexpr milliseconds kSilentLineAfter{2'000};
// A context reply is a few hundred bytes; anything near these sizes is not one.
inline constexpr qsizetype kMaxGeoReplyBytes = 256 * 1024;
inline constexpr std::size_t kMaxGeoDecodedBytes = 1024 * 1024;

inline constexpr milliseconds kProbeLimit{2'000};
inline constexpr int kIdleWarmupProbes = 2;
inline constexpr int kIdleProbes = 20;
inline constexpr milliseconds kIdleProbeGap{50};
inline constexpr int kBaselinePings = 5;
inline constexpr std::size_t kMinBaselineSamples = 3;
inline constexpr milliseconds kProbeGrid{120};
inline constexpr int kMaxProbesInFlight = 4;

inline constexpr milliseconds kRampStep{1'250};
inline constexpr double kRampGrowth = 1.05;
inline constexpr int kFirstBatch = 4;
inline constexpr milliseconds kReportInterval{200};
inline constexpr milliseconds kUploadMeterInterval{50};
inline constexpr milliseconds kPhasePause{300};
inline constexpr microseconds kInstantRateWindow{500'000};
inline constexpr milliseconds kDownloadResponseTimeout{5'000};
inline constexpr milliseconds kStreamGrace{3'000};
inline constexpr double kPoolFallbackShare = 0.3;

inline constexpr std::int64_t kPoolDownloadRequestBytes = 26'214'400;
inline constexpr std::int64_t kUploadPayloadBytes = 4'194'304;
inline constexpr std::int64_t kFirstUploadChunkBytes = 524'288;
inline constexpr std::int64_t kMinUploadChunkBytes = 262'144;
inline constexpr double kTargetChunkSeconds = 1.0;
inline constexpr unsigned kUploadPayloadSeed = 42;

inline std::int64_t toMicros(SteadyClock::time_point t) {
  return std::chrono::duration_cast<microseconds>(t.time_since_epoch()).count();
}

inline milliseconds remainingUntil(SteadyClock::time_point end) {
  return std::max(milliseconds(0),
                  std::chrono::duration_cast<milliseconds>(end - SteadyClock::now()));
}

inline double mean(const std::vector<double>& values) {
  if (values.empty()) return 0;
  return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

inline double meanAbsoluteDeviation(const std::vector<double>& values) {
  if (values.size() < 2) return 0;
  const double m = mean(values);
  double sum = 0;
  for (double v : values) sum += std::fabs(v - m);
  return sum / static_cast<double>(values.size());
}

// Inflates a gzip (windowBits 16 + 15) or zlib (15) stream; none when it is broken or larger
// than the cap.
inline std::optional<QByteArray> inflateBody(const QByteArray& input, int windowBits) {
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

inline ConnectionContext::LinkFields linkFieldsOf(const ConnectionLinkDetail& link) {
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
inline QCoro::Task<void> signalWhenDone(QCoro::Task<void> task, AsyncSignal<> done,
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
inline std::function<AsyncSignal<>()> countedDirectStreams(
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

inline QCoro::Task<void> readLinkInto(std::function<QCoro::Task<ConnectionLinkDetail>()> reader,
                                      AsyncSignal<std::optional<ConnectionLinkDetail>> out) {
  try {
    auto task = reader();
    out.fire(co_await std::move(task));
  } catch (...) {
    out.fire(std::nullopt);
  }
}

inline QCoro::Task<void> readIdentityInto(
    std::function<QCoro::Task<ConnectionNetworkIdentity>()> reader,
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

inline QCoro::Task<void> httpProbeInto(HttpClient& client, QUrl url,
                                       AsyncSignal<HttpProbeOutcome> out) {
  HttpProbeOutcome outcome;
  try {
    outcome.value = co_await probeOverHttp(client, std::move(url));
  } catch (const ProbeTimeout&) {
    outcome.timedOut = true;
  } catch (...) {
  }
  out.fire(outcome);
}

// Counts a pool's uploads into a phase's counter while it lives: the bytes as they cross the
// link, and of finished chunks the bytes that were not counted so (all of a chunk where the
// system does not tell what has crossed), over the chunk's span. At the phase end it has the
// pool end the chunks still crossing the link, as `uploadCutMinimumAge` allows.
class PoolUploadCounting {
 public:
  PoolUploadCounting(TransferStreams& pool, std::shared_ptr<ByteCounter> counter,
                     std::optional<std::int64_t> phaseEndMicros = std::nullopt)
      : pool_(pool) {
    deltas_ = pool.uploadByteDeltas.add([counter](std::int64_t n) {
      if (n >= 0) {
        counter->add(n);
      } else {
        counter->retract(-n);
      }
    });
    chunks_ = pool.uploadChunks.add([counter](const UploadChunk& chunk) {
      counter->markUploadAccepted();
      if (chunk.uncounted > 0) counter->addSpan(chunk.uncounted, chunk.duration);
    });
    deaths_ = pool.streamDeaths.add([counter](const std::string&) { counter->markUploadFailed(); });
    if (phaseEndMicros) {
      phaseEnd_.setSingleShot(true);
      phaseEnd_.setTimerType(Qt::PreciseTimer);
      QObject::connect(&phaseEnd_, &QTimer::timeout, [this, counter, end = *phaseEndMicros] {
        const auto age = uploadCutMinimumAge(counter->uploadAccepted(), counter->uploadFailed());
        if (age) pool_.cutUploads(end, age->count());
      });
      const std::int64_t left = std::max<std::int64_t>(0, *phaseEndMicros - monotonicMicrosNow());
      phaseEnd_.start(std::chrono::duration_cast<milliseconds>(microseconds(left)));
    }
  }
  ~PoolUploadCounting() {
    phaseEnd_.stop();
    pool_.uploadByteDeltas.remove(deltas_);
    pool_.uploadChunks.remove(chunks_);
    pool_.streamDeaths.remove(deaths_);
  }
  PoolUploadCounting(const PoolUploadCounting&) = delete;
  PoolUploadCounting& operator=(const PoolUploadCounting&) = delete;

 private:
  TransferStreams& pool_;
  quint64 deltas_ = 0;
  quint64 chunks_ = 0;
  quint64 deaths_ = 0;
  QTimer phaseEnd_;
};

// Moves what has crossed the link of one upload request into the counter; `reported` keeps
// what was counted of it so far.
inline void countUploadAcross(UploadMeter& meter, ByteCounter& counter, std::int64_t& reported) {
  if (!meter.fromSocket()) return;
  const std::int64_t across = meter.bodyBytesAcross();
  if (across > reported) counter.add(across - reported);
  reported = std::max(reported, across);
}

// Counts what crosses the link of one in-process upload request every 50 ms until `sent`
// fires, and once more then.
inline QCoro::Task<void> countUploadWhileSent(std::shared_ptr<UploadMeter> meter,
                                              std::shared_ptr<ByteCounter> counter,
                                              AsyncSignal<> sent,
                                              std::shared_ptr<std::int64_t> reported) {
  while (true) {
    const auto over = co_await sent.waitFor(kUploadMeterInterval);
    countUploadAcross(*meter, *counter, *reported);
    if (over) co_return;
  }
}

// The repeated block of the in-process upload payload: the same bytes in every test.
inline QByteArray seededPayload() {
  QByteArray payload(kUploadBlockBytes, Qt::Uninitialized);
  std::mt19937 generator(kUploadPayloadSeed);
  for (char& byte : payload) byte = static_cast<char>(generator() & 0xFF);
  return payload;
}

// One pooled download stream that runs until the phase ends (or its bytes are fetched).
inline TransferStreamRequest poolDownloadRequest(std::int64_t phaseEndMicros) {
  TransferStreamRequest request;
  request.bytes = kPoolDownloadRequestBytes;
  request.phaseEndMicros = phaseEndMicros;
  return request;
}

// One pooled upload stream, sized chunk by chunk like the in-process uploads.
inline TransferStreamRequest poolUploadRequest(std::int64_t phaseEndMicros,
                                               bool zeroPayload = false) {
  TransferStreamRequest request;
  request.upload = true;
  request.zeroPayload = zeroPayload;
  request.bytes = kUploadPayloadBytes;
  request.phaseEndMicros = phaseEndMicros;
  request.warmupChunkBytes = kFirstUploadChunkBytes;
  request.minChunkBytes = kMinUploadChunkBytes;
  request.targetChunkSeconds = kTargetChunkSeconds;
  return request;
}

}  // namespace lanternwick::connection_test_internal
