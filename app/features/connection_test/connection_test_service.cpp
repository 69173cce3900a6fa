/*
 * Runs a whole connection test and assembles its result. The run coroutine takes the phases
 * strictly one after another: locating, idle latency, download, upload, combined load. The link
 * and network readers start early and are awaited only after the last measurement. Phase changes
 * pass through events_, which builds each event, and then to the listeners. The counters in
 * runCounters_ stay after a run so that its byte totals can still be asked for, and the next run
 * clears them; runs must therefore not overlap. A failed measurement ends in a failed event,
 * followed by a ConnectionTestException.
 */
#include "app/features/connection_test/connection_test_service.h"

#include "app/features/connection_test/connection_test_service_internals.h"

#include <QtGlobal>

namespace lanternwick {

using namespace connection_test_internal;

// The clock is looked up in options_, because the parameter has already been moved from; options_
// must therefore stay declared before clock_. Probes get an HTTP client of their own, with its own
// connection limit, so they do not compete with the transfers for a connection slot.
ConnectionTestService::ConnectionTestService(ConnectionTestServiceOptions options)
    : options_(std::move(options)),
      clock_(options_.clock != nullptr ? *options_.clock : SystemClock::instance()),
      transferClient_(std::make_unique<HttpClient>(
          HttpClientOptions{kTransferConnectionsPerHost, kTransferIdleTimeout})),
      probeClient_(std::make_unique<HttpClient>(
          HttpClientOptions{kProbeConnectionsPerHost, kProbeIdleTimeout})) {}

ConnectionTestService::~ConnectionTestService() = default;

namespace {

// A listener that throws (a screen failing while it rebuilds) is logged; the test goes on.
ConnectionTestService::ProgressListener guardedProgressListener(
    ConnectionTestService::ProgressListener listener) {
  // Caught here, a listener's exception cannot unwind through emitProgress into run, which would
  // take it for a failed measurement, or replace the real error while the failed event is being
  // sent.
  return [listener = std::move(listener)](const ConnectionTestProgress& event) {
    try {
      listener(event);
    } catch (const std::exception& error) {
      qWarning("A connection test progress listener failed: %s", error.what());
    } catch (...) {
      qWarning("A connection test progress listener failed with an unknown error");
    }
  };
}

}  // namespace

quint64 ConnectionTestService::addProgressListener(ProgressListener listener) {
  return listeners_.add(guardedProgressListener(std::move(listener)));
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
  // One counter at its limit is enough; with no counters the answer is false.
  return std::any_of(runCounters_.begin(), runCounters_.end(),
                     [](const auto& counter) { return counter->limitReached(); });
}

int ConnectionTestService::poolWorkers() const {
  return pool_ ? pool_->workerCount() : 0;
}

void ConnectionTestService::enterPhase(ConnectionTestPhase phase) {
  // A share of 0 puts the bar at the start of the phase's stretch, for example 0.2 for the
  // download.
  emitProgress(phase, phaseProgress(phase, 0));
}

void ConnectionTestService::emitProgress(ConnectionTestPhase phase, double progress,
                                         std::optional<double> currentMbps,
                                         std::optional<double> latencyMs) {
  const ConnectionTestProgress event = events_.publish(phase, progress, currentMbps, latencyMs);
  listeners_.notify(event);
}

QString ConnectionTestService::nonce() {
  // The counter is appended as digits, not added, so two calls within the same microsecond still
  // differ. The time comes from the system clock directly, so a clock set in the options has no
  // influence on it.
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
  // Lives in the coroutine's frame, so the caller's listener is removed however the run ends: by
  // result, by exception or by destruction of the coroutine. It stands outside the try block so
  // that the listener still receives the failed event. An id of 0 means that no listener was
  // given.
  struct RunListener {
    ListenerList<const ConnectionTestProgress&>& list;
    quint64 id = 0;
    ~RunListener() {
      if (id != 0) list.remove(id);
    }
  } runListener{listeners_,
                onProgress ? listeners_.add(guardedProgressListener(std::move(onProgress))) : 0};

  runCounters_.clear();
  webSocketUnanswered_ = false;
  std::exception_ptr failure;
  try {
    // Has to be the first event of the run: publishing this phase is what clears the samples,
    // baseline and rates of the previous test.
    enterPhase(ConnectionTestPhase::locating);

    // The readers run beside the measurement; the result waits for them only at the end.
    AsyncSignal<std::optional<ConnectionLinkDetail>> link;
    if (options_.enricher.readLinkDetail) {
      readLinkInto(options_.enricher.readLinkDetail, link);
    } else {
      // Without a reader the signal is fired at once, so the wait at the end does not sit out its
      // time limit.
      link.fire(std::nullopt);
    }
    std::optional<AsyncSignal<ConnectionNetworkIdentity>> firstIdentity;
    // Fixed when the read starts, so the time the test takes counts against the limit. The wait at
    // the end gets only what is left of it.
    const auto firstIdentityDeadline = SteadyClock::now() + options_.contextReadLimit;
    if (options_.enricher.readNetworkIdentity) firstIdentity = startNetworkRead();

    // A failed request yields an empty context instead of an exception, so it does not end the
    // test; the idle series below decides whether the server counts as reachable.
    ConnectionContext context = co_await fetchContext();

    enterPhase(ConnectionTestPhase::measuringLatency);
    const LatencySeries idle = co_await measureIdleLatency();
    if (idle.samples.empty()) throw ConnectionTestException::serverUnreachable();

    enterPhase(ConnectionTestPhase::measuringDownload);
    const ThroughputResult download = co_await measureDownload(config);
    // Stored before the next phase is entered, so the first upload event already carries the
    // download rate.
    events_.rememberDownloadMbps(download.measuredMbps);

    enterPhase(ConnectionTestPhase::measuringUpload);
    const ThroughputResult upload = co_await measureUpload(config);
    events_.rememberUploadMbps(upload.measuredMbps);

    // Both load phases must have latency samples, and this is checked before the combined phase
    // spends more time and data. An empty combined series, by contrast, does not fail the test.
    if (download.samples.empty() || upload.samples.empty()) {
      throw ConnectionTestException::loadedLatencyNotMeasured();
    }

    enterPhase(ConnectionTestPhase::measuringCombined);
    const std::vector<double> combined = co_await measureCombined(config);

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
    // The download's baseline wins, then the upload's, then the idle mean. With no download
    // baseline, an upload baseline of 14 ms and an idle mean of 12 ms, the result is 14.
    result.idleBaselineMs =
        download.baselineMs.value_or(upload.baselineMs.value_or(mean(idle.samples)));
    result.idleSamplesMs = idle.samples;
    result.loadedDownSamplesMs = download.samples;
    result.loadedUpSamplesMs = upload.samples;

    // Link details first, then the network identity on top of them.
    const auto linkDetail = co_await link.waitFor(options_.contextReadLimit);
    // Two layers of optional: the outer one is empty when the wait ran out, the inner one when
    // there was no detail to give. Either way the context stays as it was.
    if (linkDetail && *linkDetail) context = context.withLink(linkFieldsOf(**linkDetail));
    if (firstIdentity) {
      const auto first = co_await firstIdentity->waitFor(remainingUntil(firstIdentityDeadline));
      // Started only now, after the load phases, so that the two reads bracket the test and a
      // change of network in between shows up as a difference. This read gets the full limit to
      // itself.
      const AsyncSignal<ConnectionNetworkIdentity> secondRead = startNetworkRead();
      const auto second = co_await secondRead.waitFor(options_.contextReadLimit);
      const ConnectionNetworkIdentity a = first.value_or(ConnectionNetworkIdentity{});
      const ConnectionNetworkIdentity b = second.value_or(ConnectionNetworkIdentity{});
      // Fingerprint and interface type must both agree. Two reads that both say "unknown" do not
      // count as a match, even with equal fingerprints.
      if (a.isKnown() && b.isKnown() && a.fingerprint == b.fingerprint &&
          a.interfaceType == b.interfaceType && a.interfaceType != "unknown") {
        context = context.withNetwork(a.fingerprint, a.interfaceType);
      } else {
        // The network changed during the test, or is not known: it carries no identity.
        context = context.withNetwork();
      }
    }
    result.context = std::move(context);
    // "Complete" once the result stands: the readers above may take a while yet, and the
    // screens must not say the test completed while it still runs.
    enterPhase(ConnectionTestPhase::complete);
    co_return result;
  } catch (...) {
    failure = std::current_exception();
  }
  // Sent before the exception leaves, so listeners hear of the failure before the caller does. The
  // bar goes back to 0.
  emitProgress(ConnectionTestPhase::failed, 0.0);
  try {
    std::rethrow_exception(failure);
  } catch (const ConnectionTestException&) {
    // The service's own exceptions pass unchanged, and others are wrapped below, so a caller has
    // one exception type to handle for a failed measurement.
    throw;
  } catch (const std::exception& error) {
    throw ConnectionTestException::otherFailure(error.what());
  } catch (...) {
    throw ConnectionTestException::otherFailure("unknown error");
  }
}

AsyncSignal<ConnectionNetworkIdentity> ConnectionTestService::startNetworkRead() {
  // The reader must be set: run checks this before the first read and reaches the second only when
  // there was a first. The signal is handed back for the caller to await when it needs the answer.
  AsyncSignal<ConnectionNetworkIdentity> out;
  readIdentityInto(options_.enricher.readNetworkIdentity, out);
  return out;
}

QCoro::Task<bool> ConnectionTestService::testServerGone() {
  HttpRequest request;
  request.url = endpoint(QStringLiteral("/__geo"), {});
  request.timeout = kGoneCheckTimeout;
  // An error status must not throw here, since the catch below takes any exception as "gone". A
  // 503 still proves that something answers, so it gives false; a time-out or a refused connection
  // gives true.
  request.throwOnHttpError = false;
  try {
    auto asking = transferClient_->send(std::move(request));
    co_await std::move(asking);
    co_return false;  // any answer: the server is there
  } catch (...) {
  }
  co_return true;
}

QCoro::Task<ConnectionContext> ConnectionTestService::fetchContext() {
  HttpRequest request;
  request.url = endpoint(QStringLiteral("/__geo"), {});
  request.headers.emplace_back("Accept-Encoding", "identity");
  request.timeout = kGeoTimeout;
  request.throwOnHttpError = false;
  // Shared with the sink, which moves into the client along with the request, so both values live
  // as long as the sink does, even if this coroutine is destroyed first.
  auto body = std::make_shared<QByteArray>();
  auto oversized = std::make_shared<bool>(false);
  request.downloadSink = [body, oversized](int, QByteArrayView chunk) {
    // Checked before appending, so the body never grows past the limit; a reply of exactly the
    // limit is still accepted. The flag makes sure that a cut-off reply is dropped below instead
    // of being parsed.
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
    // The request asks for an uncompressed reply, but a server or proxy may compress it all the
    // same.
    if (encoding == "gzip" || encoding == "deflate") {
      // In zlib's convention, adding 16 to the window bits selects the gzip wrapper, while the
      // plain value expects the zlib wrapper that HTTP calls "deflate".
      const auto decoded = inflateBody(text, encoding == "gzip" ? 16 + MAX_WBITS : MAX_WBITS);
      if (!decoded) co_return ConnectionContext{};
      text = *decoded;
    }
    const auto json = parseJsonTolerant(text.toStdString());
    // Valid JSON that is not an object, such as a list, is treated like a parse failure.
    if (!json || !json->is_object()) co_return ConnectionContext{};
    co_return ConnectionContext::fromJson(*json);
  } catch (...) {
    // Where the test runs is a nicety: any fault leaves the context empty.
  }
  co_return ConnectionContext{};
}

}  // namespace lanternwick
