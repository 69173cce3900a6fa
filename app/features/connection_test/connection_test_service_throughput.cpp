// The throughput phases of a test: download, upload and combined load.
#include "app/features/connection_test/connection_test_service.h"

#include "app/features/connection_test/connection_test_service_internals.h"
#include "app/features/connection_test/connection_test_upload_chunks.h"
#include "app/features/connection_test/phase_end_cancellation.h"
#include "app/features/connection_test/upload_chunk_cut.h"

namespace lanternwick {

using namespace connection_test_internal;

namespace {

// The pool streams of one direction of the combined phase, and whether all of them ended
// before the phase did.
struct CombinedPoolStreams {
  // Raised just before each pool stream is started. Once `ended` catches up with it before the
  // phase end, `allEnded` fires. With 2 streams started and both refused early, the second ending
  // makes 2 >= 2 and wakes the waiter.
  int started = 0;
  int ended = 0;
  AsyncSignal<> allEnded;
};

// Runs once per pool stream and waits for that stream's own signal. An ending at or after
// `phaseEnd` is the normal one, so it does not fire `allEnded`. The parameters are taken by value
// because the coroutine outlives the lambda call that starts it.
QCoro::Task<void> combinedWatchPoolStream(std::shared_ptr<CombinedPoolStreams> streams,
                                          AsyncSignal<> done, SteadyClock::time_point phaseEnd) {
  co_await done.wait();
  if (++streams->ended >= streams->started && SteadyClock::now() < phaseEnd) {
    streams->allEnded.fire();
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Throughput.

std::shared_ptr<ByteCounter> ConnectionTestService::phaseCounter(const ConnectionTestConfig& config,
                                                                 milliseconds phaseLength) {
  auto counter = std::make_shared<ByteCounter>(
      config.byteLimit, config.warmupFor(std::chrono::duration_cast<microseconds>(phaseLength)),
      std::chrono::duration_cast<microseconds>(config.warmup), ByteCounter::Elapsed{},
      std::chrono::duration_cast<microseconds>(phaseLength));
  // The run and the phase share one counter, so it stays alive through `runCounters_` after the
  // phase has let go of its own handle.
  runCounters_.push_back(counter);
  return counter;
}

// Gives the pool shared by the phases, or null when transfers are to run in-process. `pool_` keeps
// ownership and the caller gets a plain pointer. Start-up is attempted once: callers arriving
// during the attempt wait on its signal, and callers arriving after a failed one pass the same
// wait and get null.
QCoro::Task<TransferPool*> ConnectionTestService::transferPool() {
  if (pool_) co_return pool_.get();
  if (poolAttempt_) {
    const AsyncSignal<bool> attempt = *poolAttempt_;
    co_await attempt.wait();
    co_return pool_.get();
  }
  const int processors = options_.processorCount.value_or(QThread::idealThreadCount());
  // 8 or more processors give 4 workers, 4 to 7 give 2, and 3 or fewer give no pool. The last case
  // returns before `poolAttempt_` is set, so nothing is recorded as an attempt.
  const int size = processors > 7 ? 4 : (processors > 3 ? 2 : 0);
  if (size == 0) co_return nullptr;
  // The attempt is kept: a pool that failed to start is not tried again.
  const AsyncSignal<bool> attempt;
  // Set before the first suspension below, so a second caller that gets in while the pool is
  // starting finds the attempt and does not start another pool.
  poolAttempt_ = attempt;
  try {
    if (options_.spawnTransferPool) {
      pool_ = co_await options_.spawnTransferPool(size);
    } else {
      TransferPoolOptions poolOptions;
      poolOptions.workerBaseUrl = options_.workerBaseUrl;
      pool_ = co_await TransferPool::spawn(size, poolOptions);
    }
  } catch (...) {
    pool_.reset();
  }
  // Fired after success and failure alike. Without it on the failure path, callers waiting on the
  // attempt would never resume.
  attempt.fire(pool_ != nullptr);
  co_return pool_.get();
}

// Starts streams through `startOne`, whose returned signal tells when that stream has ended, and
// finishes once every stream it launched is over. Without `adaptive` the full number starts at
// once. With it, a first batch starts and the number doubles at each step for as long as the
// measured rate keeps growing enough.
QCoro::Task<void> ConnectionTestService::runAdaptiveStreams(bool adaptive,
                                                            std::shared_ptr<ByteCounter> counter,
                                                            PhaseEnd phaseEnd, int wanted,
                                                            StartStream startOne,
                                                            std::function<bool()> stopRamping) {
  struct Group {
    // `running` can fall to 0 in the middle of the ramp, when the streams so far have ended but
    // more may still be launched. `allEnded` therefore fires only when `rampDone` is set as well.
    int running = 0;
    bool rampDone = false;
    AsyncSignal<> allEnded;
  };
  auto group = std::make_shared<Group>();
  // The group comes in as a parameter, so each tracking coroutine owns a share of it and does not
  // depend on the caller's frame.
  auto track = [](std::shared_ptr<Group> g, AsyncSignal<> done) -> QCoro::Task<void> {
    co_await done.wait();
    if (--g->running == 0 && g->rampDone) g->allEnded.fire();
  };
  auto launch = [&] {
    // Counted before tracking begins, so a stream that has already ended takes the count from 1 to
    // 0 and not below zero.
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
      // The whole-window rate is the fallback. Once the counter has a ramp mark, the rate is taken
      // from the bytes and time since that mark, which leaves the slower beginning out of the
      // comparison between steps.
      double rate = counter->wholeWindowMbps();
      if (const auto markAt = counter->rampMarkAt()) {
        const auto since = counter->elapsed() - *markAt;
        const auto bytes = counter->bytesReceived() - counter->rampMarkBytes();
        if (since.count() > 0 && bytes > 0)
          rate = megabitsPerSecond(static_cast<double>(bytes), since);
      }
      // The first step has no previous rate to beat, so it can stop the ramp only through the
      // checks above. Later steps end it when the added streams did not lift the rate by the
      // factor `kRampGrowth`.
      if (previousRate && *previousRate > 0 && rate < kRampGrowth * *previousRate) break;
      if (rate > 0) {
        // Doubling counts the streams still running and is capped by the target: with a target of
        // 6 and 2 running, the steps go to 4 and then to 6. A rate of 0 launches nothing and
        // leaves `previousRate` alone, so the loop simply looks again after the next step.
        const int want = std::min(target, group->running * 2);
        while (group->running < want) launch();
        previousRate = rate;
      }
    }
  }
  // Must be set before the check below: from here on the last stream to end fires the signal. If
  // all had ended earlier, nobody would fire it, so the wait is skipped when none is running.
  group->rampDone = true;
  if (group->running > 0) co_await group->allEnded.wait();
}

// Runs one direction through the pool and changes to in-process streams if the pool has moved no
// byte while time is left. With `checkAt` the decision falls at that moment at the latest; without
// it, it waits until the pool streams are over.
QCoro::Task<void> ConnectionTestService::runPooledWithFallback(
    bool adaptive, std::shared_ptr<ByteCounter> counter, PhaseEnd phaseEnd,
    std::optional<PhaseEnd> checkAt, int wanted, StartStream startPooled, StartStream startDirect) {
  auto streams = std::make_shared<CombinedPoolStreams>();
  auto fellBack = std::make_shared<bool>(false);
  // The started count goes up before the stream is launched and watched, so a stream that fails at
  // once is compared with a count that already includes it.
  StartStream countedPooled = [streams, startPooled = std::move(startPooled), phaseEnd] {
    ++streams->started;
    AsyncSignal<> done = startPooled();
    combinedWatchPoolStream(streams, done, phaseEnd);
    return done;
  };
  // The pooled ramp asks this after each step. Once the fallback has begun it adds no further pool
  // streams beside the in-process ones.
  std::function<bool()> stopRamping = [fellBack] { return *fellBack; };
  const AsyncSignal<> rampDone;
  // `allEnded` is handed over here as well, because the per-stream watchers stay quiet for streams
  // that end with the phase. The wait without a check time below needs a signal in that case too.
  signalWhenDone(
      runAdaptiveStreams(adaptive, counter, phaseEnd, wanted, countedPooled, stopRamping), rampDone,
      streams->allEnded);
  if (checkAt) {
    co_await streams->allEnded.waitFor(remainingUntil(*checkAt));
  } else {
    co_await streams->allEnded.wait();
  }
  if (counter->bytesReceived() == 0 && SteadyClock::now() < phaseEnd) {
    *fellBack = true;
    co_await runAdaptiveStreams(adaptive, counter, phaseEnd, wanted, startDirect);
  }
  // The pooled ramp is waited for even after a fallback, so its streams are over before the caller
  // reads the counter and drops its subscriptions.
  co_await rampDone.wait();
}

// Emits progress every `kReportInterval` until `endSignal` fires, then returns the highest
// whole-window rate it saw. The result is empty without a counter, or when the phase ends before
// the first interval has passed.
QCoro::Task<std::optional<double>> ConnectionTestService::reportProgress(
    std::shared_ptr<ByteCounter> counter, AsyncSignal<> endSignal, ConnectionTestPhase phase,
    milliseconds phaseLength) {
  const auto start = SteadyClock::now();
  const auto elapsedShare = [start, phaseLength] {
    // A phase of no length counts as complete at once, which avoids dividing by zero.
    return phaseLength.count() > 0
               ? std::chrono::duration<double>(SteadyClock::now() - start).count() /
                     std::chrono::duration<double>(phaseLength).count()
               : 1.0;
  };
  if (!counter) {
    // Both directions at once: the bar moves with the time alone.
    while (true) {
      emitProgress(phase, phaseProgress(phase, elapsedShare()));
      const auto over = co_await endSignal.waitFor(kReportInterval);
      if (over) co_return std::nullopt;
    }
  }
  // Rate windows are measured on the counter's own clock, while the progress bar uses `start`. The
  // two must not be mixed in one subtraction.
  microseconds samplePoint = counter->elapsed();
  std::int64_t lastBytes = 0;
  double current = 0;
  std::optional<double> peak;
  while (true) {
    const auto ended = co_await endSignal.waitFor(kReportInterval);
    if (ended) break;
    const microseconds now = counter->elapsed();
    if (std::chrono::duration_cast<milliseconds>(now - samplePoint) >=
        std::chrono::duration_cast<milliseconds>(kInstantRateWindow)) {
      const double instant = megabitsPerSecond(
          static_cast<double>(counter->bytesReceived() - lastBytes), now - samplePoint);
      // The first closed window is taken as it stands, and later ones are smoothed: a current rate
      // of 100 followed by a window at 50 gives 0.6 * 100 + 0.4 * 50 = 80. After a silence has set
      // `current` to 0, the next window is again taken whole.
      current = current == 0 ? instant : 0.6 * current + 0.4 * instant;
      samplePoint = now;
      lastBytes = counter->bytesReceived();
    }
    // Nothing has crossed for two rate windows: the line is silent, and the rate says so
    // rather than fading out of an average.
    const bool silent = now - counter->lastByteAt() >= 2 * kInstantRateWindow;
    if (silent) current = 0;
    std::optional<double> rate = current;
    if (!silent && current == 0) {
      // No rate window has closed since the bytes began: the rate so far while bytes cross,
      // else no figure yet. A nought here read as a silent line while the bytes flowed.
      const std::int64_t bytes = counter->bytesReceived() - lastBytes;
      rate = bytes > 0 && now > samplePoint ? std::optional<double>(megabitsPerSecond(
                                                  static_cast<double>(bytes), now - samplePoint))
                                            : std::nullopt;
    }
    // The peak comes from the whole-window rate and not from the smoothed figure shown to the
    // user, so one short burst in a single window does not become the peak.
    const double whole = counter->wholeWindowMbps();
    if (whole > 0 && (!peak || whole > *peak)) peak = whole;
    emitProgress(phase, phaseProgress(phase, elapsedShare()), rate);
  }
  co_return peak;
}

// Sends one download after another until the phase ends or the byte limit is reached. The first
// failed request ends the stream with no retry. `onStreamDeath` may be empty and hears of the
// failure only if it was not caused by the phase ending.
QCoro::Task<void> ConnectionTestService::downloadStream(
    std::shared_ptr<ByteCounter> counter, PhaseEnd phaseEnd, std::int64_t requestBytes,
    std::function<void(const std::string&)> onStreamDeath) {
  while (SteadyClock::now() < phaseEnd && !counter->limitReached()) {
    HttpRequest request;
    request.url = endpoint(QStringLiteral("/__down"),
                           QStringLiteral("bytes=%1&t=").arg(requestBytes) + nonce());
    request.responseTimeout = kDownloadResponseTimeout;
    // The request's own time-out lies `kStreamGrace` beyond the phase end, so the cancellation set
    // up next is due first and an ordinary phase end is not mistaken for a time-out.
    request.timeout = remainingUntil(phaseEnd) + kStreamGrace;
    // Made anew for every request with the time left at that point. It must stay in scope until
    // the send has finished, as it is asked afterwards whether it was what ended the request.
    PhaseEndCancellation endOfPhase(
        std::chrono::duration_cast<microseconds>(phaseEnd - SteadyClock::now()));
    request.cancellation = endOfPhase.token();
    request.expectedBodyBytes = requestBytes;
    // Only an error's body is kept; the worker's are a line of text.
    request.maxBodyBytes = kAcknowledgementMaxBodyBytes;
    // The chunk is counted before the check, so the one that reaches the byte limit or arrives
    // just past the end is still handed to the counter. The sink holds the counter by shared
    // ownership and touches nothing in this frame.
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
      if (!endOfPhase.endedAtPhaseEnd() && !abandonedAfterPhase(error, toMicros(phaseEnd)) &&
          onStreamDeath) {
        onStreamDeath(streamDeathReason(error));
      }
      co_return;
    }
  }
}

// Leaves the sequence and size of the chunks to `runUploadChunks` and supplies what it needs: the
// plan, a way to send one chunk, and a failure handler. The handler drops errors that merely
// follow from the phase ending and passes the others on as a stream death.
QCoro::Task<void> ConnectionTestService::uploadStream(
    std::shared_ptr<ByteCounter> counter, PhaseEnd phaseEnd,
    std::shared_ptr<const UploadPayload> payload,
    std::function<void(const std::string&)> onStreamDeath) {
  UploadChunkPlan plan;
  plan.payloadLength = payload->length;
  plan.warmupChunkBytes = kFirstUploadChunkBytes;
  plan.minChunkBytes = kMinUploadChunkBytes;
  plan.targetChunkSeconds = kTargetChunkSeconds;
  // Worked out at each call, so chunk sizing sees the time really left. The value turns negative
  // once the phase end has passed.
  plan.remainingSeconds = [phaseEnd] {
    return std::chrono::duration<double>(phaseEnd - SteadyClock::now()).count();
  };
  plan.keepGoing = [counter] { return !counter->limitReached(); };
  UploadChunkSender send = [this, counter, phaseEnd, payload](std::int64_t bytes,
                                                              std::shared_ptr<UploadMeter> meter) {
    return uploadChunk(counter, phaseEnd, payload, bytes, std::move(meter));
  };
  std::function<void(std::exception_ptr)> onFailure =
      [phaseEnd, onStreamDeath = std::move(onStreamDeath)](std::exception_ptr error) {
        if (!abandonedAfterPhase(error, toMicros(phaseEnd)) && onStreamDeath) {
          onStreamDeath(streamDeathReason(error));
        }
      };
  auto chunks = runUploadChunks(std::move(plan), std::move(send), std::move(onFailure));
  co_await std::move(chunks);
}

// Sends one chunk as a POST and settles its bytes with the counter. Bytes are counted while they
// are being sent, then the outcome decides what happens to them: kept on success or a cut at the
// phase end, taken back when the server refused the chunk.
QCoro::Task<UploadChunkOutcome> ConnectionTestService::uploadChunk(
    std::shared_ptr<ByteCounter> counter, PhaseEnd phaseEnd,
    std::shared_ptr<const UploadPayload> payload, std::int64_t bytes,
    std::shared_ptr<UploadMeter> meter) {
  const auto started = SteadyClock::now();
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = endpoint(QStringLiteral("/__up"), QStringLiteral("t=") + nonce());
  request.headers.emplace_back("content-type", "application/octet-stream");
  // The shared block, never copied whole per request.
  request.repeatedBody = RepeatedBody{payload->block, bytes};
  request.maxBodyBytes = kAcknowledgementMaxBodyBytes;
  request.timeout = remainingUntil(phaseEnd) + kStreamGrace;
  // What crosses the link is counted while the chunk is in flight: a chunk that takes longer
  // than the phase on a slow uplink still counts for what it moved, and the rate is steady.
  request.uploadMeter = meter;
  UploadChunkCut cut(meter, bytes);
  // A function rather than a value, so that the minimum age reflects whether uploads have been
  // accepted or have failed by the time it is asked for, not when this chunk began.
  std::function<UploadChunkCut::MinimumAge()> minimumAge = [counter] {
    return uploadCutMinimumAge(counter->uploadAccepted(), counter->uploadFailed());
  };
  cut.armForPhaseEnd(std::chrono::duration_cast<microseconds>(remainingUntil(phaseEnd)),
                     std::move(minimumAge));
  request.cancellation = cut.token();
  // Shared with the counting task, which records here how much of this chunk it has already given
  // to the counter. The retraction and the final top-up below both depend on it.
  auto reported = std::make_shared<std::int64_t>(0);
  const AsyncSignal<> sent;
  auto counting = countUploadWhileSent(meter, counter, sent, reported);
  std::exception_ptr error;
  try {
    co_await transferClient_->send(std::move(request));
  } catch (...) {
    error = std::current_exception();
  }
  // The order matters: the signal tells the counting task to finish, and only after awaiting it is
  // `*reported` final. It is fired after a failed send too, or the await below would not end.
  sent.fire();
  co_await std::move(counting);
  // A chunk cut because the phase ended is no failure. Its counted bytes stay, and it marks the
  // upload neither accepted nor failed, which `measureUpload` relies on when it judges a slow
  // uplink.
  if (error && cut.cutAtPhaseEnd() && !refusedByServer(error)) {
    co_return UploadChunkOutcome{nullptr, true};
  }
  if (error) {
    // Bytes of a refused chunk are taken back, since the server did not accept them. After other
    // errors, such as a lost connection, what was counted stays, but the upload is marked as
    // failed.
    counter->markUploadFailed();
    if (refusedByServer(error)) counter->retract(*reported);
    co_return UploadChunkOutcome{error};
  }
  counter->markUploadAccepted();
  // The span covers the whole request. For a chunk of 1,000,000 bytes of which 600,000 were
  // already reported, the remaining 400,000 are added over it; with none reported, the full chunk
  // is.
  const auto took = std::chrono::duration_cast<microseconds>(SteadyClock::now() - started);
  // Where the system does not tell what crossed, the whole chunk counts over its span.
  if (bytes > *reported) counter->addSpan(bytes - *reported, took);
  co_return UploadChunkOutcome{};
}

// Starts the phase's clock together with its two background loops, the latency probes and the
// progress reports. Both run until `endSignal` fires, so every phase begun here has to go through
// `endThroughputPhase`, including one whose transfers failed.
ConnectionTestService::ThroughputPhase ConnectionTestService::beginThroughputPhase(
    LoadProbe probe, const ConnectionTestConfig& config, ConnectionTestPhase phase,
    milliseconds length) {
  ThroughputPhase started;
  // The phase must own the probe before the loop starts, because the loop gets only a plain
  // pointer to the socket. Moving the phase out on return leaves the socket itself where it is.
  started.probe = std::move(probe);
  started.counter = phaseCounter(config, length);
  started.start = SteadyClock::now();
  started.end = started.start + length;
  started.diagnostics = std::make_shared<PhaseDiagnostics>();
  started.probeLoop =
      probeUnderLoad(started.endSignal, started.probe.socket.get(), phase, started.end);
  // The combined phase has a second counter for uploads that the reporter does not know, so it is
  // given none and shows time alone.
  const bool oneDirection = phase != ConnectionTestPhase::measuringCombined;
  started.reporter =
      reportProgress(oneDirection ? started.counter : nullptr, started.endSignal, phase, length);
  return started;
}

// Stops both loops and waits for them. The probe loop also waits for its probes in flight and
// closes the socket, so the phase may be destroyed afterwards. `reportedPeak` may be null when the
// caller has no use for it.
QCoro::Task<std::vector<double>> ConnectionTestService::endThroughputPhase(
    ThroughputPhase& phase, std::optional<double>* reportedPeak) {
  phase.endSignal.fire();
  std::vector<double> samples = co_await std::move(phase.probeLoop);
  const std::optional<double> peak = co_await std::move(phase.reporter);
  if (reportedPeak != nullptr) *reportedPeak = peak;
  co_return samples;
}

QCoro::Task<ConnectionTestService::ThroughputResult> ConnectionTestService::finishThroughputPhase(
    ThroughputPhase& phase, std::exception_ptr failure) {
  // Read before the loops are awaited, so the figure belongs to the end of the transfers and not
  // to the moment the last probe came back.
  const double measuredMbps = phase.counter->measuredMbps();
  ThroughputResult result;
  std::optional<double> reportedPeak;
  auto ended = endThroughputPhase(phase, &reportedPeak);
  result.samples = co_await std::move(ended);
  // Both loops have ended before a transfer failure propagates, so neither outlives the phase.
  if (failure) std::rethrow_exception(failure);

  result.measuredMbps = measuredMbps;
  // The peak is never below the measured rate: 95 measured with a reported peak of 90 gives 95,
  // and without a reported peak the measured rate stands in.
  result.peakMbps = std::max(measuredMbps, reportedPeak.value_or(measuredMbps));
  result.baselineMs = phase.probe.baselineMs;
  phase.diagnostics->tooLittleData = phase.counter->tooLittleToMeasure();
  // Silence is judged against a quarter of the phase or `kSilentLineAfter`, whichever is longer;
  // for a phase of 20 seconds the quarter is 5 seconds. A reached byte limit is excluded, since
  // the transfers then stopped on purpose.
  const auto length = std::chrono::duration_cast<microseconds>(phase.end - phase.start);
  phase.diagnostics->lineWentSilent =
      phase.counter->bytesReceived() > 0 && !phase.counter->limitReached() &&
      phase.counter->silentFor() >= std::max<microseconds>(length / 4, kSilentLineAfter);
  // A phase whose line went silent has measured a beginning, not a rate.
  if (phase.diagnostics->lineWentSilent) phase.diagnostics->tooLittleData = true;
  co_return result;
}

// Takes the idle baseline, then loads the line with downloads through the pool or in-process, and
// returns the result only if enough data arrived. A transfer failure is held in `failure` until
// the subscriptions are removed and the loops have ended.
QCoro::Task<ConnectionTestService::ThroughputResult> ConnectionTestService::measureDownload(
    ConnectionTestConfig config) {
  LoadProbe probe = co_await openLoadProbe();
  if (probe.baselineMs) {
    events_.rememberBaselineIfAbsent(*probe.baselineMs);
  }
  // The pool's threads start before the phase's clock does: on a busy machine their start took
  // longer than a short phase, which then ended before a stream began, with nothing counted and
  // too late to fall back.
  TransferPool* const poolBeforePhase = co_await transferPool();
  static_cast<void>(poolBeforePhase);
  const milliseconds length = config.downloadDuration;
  ThroughputPhase phase = beginThroughputPhase(std::move(probe), config,
                                               ConnectionTestPhase::measuringDownload, length);
  const std::shared_ptr<ByteCounter> counter = phase.counter;
  const std::shared_ptr<PhaseDiagnostics> diagnostics = phase.diagnostics;
  const auto phaseStart = phase.start;
  const PhaseEnd end = phase.end;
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
      // The pool finds the streams to stop by their phase end, so the same `endMicros` must be
      // given here and in the stream requests below.
      counter->onLimit = [pool, endMicros] { pool->stopStreams(endMicros); };
      // Subscribed before any pool stream starts, so that no early bytes are missed.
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
      // Wakes when the pooled streams are over or at the check time, whichever comes first. The
      // check time leaves part of the phase for in-process streams if the pool has delivered
      // nothing.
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
  // Done on the failure path too. The deltas carry only a byte count and no phase, so a
  // subscription left behind would add a later phase's bytes to this counter.
  if (pool != nullptr) {
    pool->byteDeltas.remove(bytesSubscription);
    pool->streamDeaths.remove(deathSubscription);
  }
  auto finished = finishThroughputPhase(phase, failure);
  ThroughputResult result = co_await std::move(finished);
  if (counter->bytesReceived() > 0 && !diagnostics->tooLittleData) co_return result;
  // Reached when too little was measured. Asking whether the test server is gone separates a
  // dropped connection from a download that could not be measured.
  if (co_await testServerGone()) {
    throw ConnectionTestException::connectionDropped(ConnectionTestPhase::measuringDownload);
  }
  throw ConnectionTestException::downloadNotMeasured(*diagnostics, counter->bytesReceived() > 0,
                                                     counter->bytesReceived());
}

QCoro::Task<ConnectionTestService::ThroughputResult> ConnectionTestService::measureUpload(
    ConnectionTestConfig config) {
  co_await sleepPrecisely(kPhasePause);
  LoadProbe probe = co_await openLoadProbe();
  ThroughputPhase phase = beginThroughputPhase(
      std::move(probe), config, ConnectionTestPhase::measuringUpload, config.uploadDuration);
  const std::shared_ptr<ByteCounter> counter = phase.counter;
  const std::shared_ptr<PhaseDiagnostics> diagnostics = phase.diagnostics;
  const PhaseEnd end = phase.end;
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
  std::optional<PoolUploadCounting> uploadCounting;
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
      // Fires when every started pool stream has died, and is also handed to `signalWhenDone` with
      // the pooled ramp. Uploads decide on the fallback at this signal and not at a fixed check
      // time as downloads do.
      const AsyncSignal<> poolSettled;
      auto poolDeaths = std::make_shared<int>(0);
      uploadCounting.emplace(*pool, counter, endMicros);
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
        // Raised before the stream starts, because the death handler compares its own count with
        // it. With 2 started, the second death settles the pool even if the ramp had meant to add
        // more.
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
  // Counting of pool uploads ends before the figures are read, and on the failure path as well.
  uploadCounting.reset();
  if (pool != nullptr) pool->streamDeaths.remove(deathSubscription);
  auto finished = finishThroughputPhase(phase, failure);
  ThroughputResult result = co_await std::move(finished);
  // Bytes that crossed the link count without a reply from the server only while they kept
  // crossing to the end (a slow uplink, whose chunks are cut at the phase end and fail nothing).
  // A server that reads every body and never answers confirms nothing: its bytes stop once each
  // stream's chunk is across, or its chunks time out, and what the socket buffers took then is
  // no measurement.
  const auto flowedUntil = std::chrono::duration_cast<microseconds>(config.uploadDuration) * 3 / 4;
  // One accepted chunk is enough. Otherwise no chunk may have failed and the last byte must have
  // crossed in the final quarter: in a phase of 8 seconds, at 6 seconds or later.
  const bool confirmed = counter->uploadAccepted() ||
                         (!counter->uploadFailed() && counter->lastByteAt() >= flowedUntil);
  if (counter->bytesReceived() > 0 && !diagnostics->tooLittleData && confirmed) co_return result;
  if (co_await testServerGone()) {
    throw ConnectionTestException::connectionDropped(ConnectionTestPhase::measuringUpload);
  }
  throw ConnectionTestException::uploadNotMeasured(*diagnostics, counter->bytesReceived() > 0,
                                                   counter->bytesReceived());
}

// Loads both directions at once and returns the latencies probed meanwhile; the transfer rates are
// not part of the result. The counters serve to prove that both directions really carried data.
QCoro::Task<std::vector<double>> ConnectionTestService::measureCombined(
    ConnectionTestConfig config) {
  co_await sleepPrecisely(kPhasePause);
  LoadProbe probe = co_await openLoadProbe();
  const milliseconds length = config.effectiveCombinedDuration();
  // `beginThroughputPhase` creates a single counter, which serves the downloads here, so the
  // uploads need their own.
  auto upCounter = phaseCounter(config, length);
  ThroughputPhase phase = beginThroughputPhase(std::move(probe), config,
                                               ConnectionTestPhase::measuringCombined, length);
  const std::shared_ptr<ByteCounter> downCounter = phase.counter;
  const auto start = phase.start;
  const PhaseEnd end = phase.end;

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
  // Zero bytes both ways: the combined phase only loads the line.
  const auto payload = std::make_shared<const UploadPayload>(
      UploadPayload{QByteArray(kUploadBlockBytes, '\0'), kUploadPayloadBytes});
  const std::int64_t requestBytes = config.downloadRequestBytes;
  StartStream directDown = [this, downCounter, end, requestBytes] {
    AsyncSignal<> done;
    signalWhenDone(downloadStream(downCounter, end, requestBytes, {}), done);
    return done;
  };
  StartStream directUp = [this, upCounter, end, payload] {
    AsyncSignal<> done;
    signalWhenDone(uploadStream(upCounter, end, payload, {}), done);
    return done;
  };
  const int downStreams = config.effectiveDownloadStreams();
  const int upStreams = config.effectiveUploadStreams();
  const AsyncSignal<> downDone;
  const AsyncSignal<> upDone;
  quint64 bytesSubscription = 0;
  std::optional<PoolUploadCounting> uploadCounting;
  if (pool != nullptr) {
    // Streams stop by phase end: the uploads get an end one microsecond later, so a byte limit
    // reached in one direction stops only that direction's streams.
    const std::int64_t downEnd = toMicros(end);
    const std::int64_t upEnd = downEnd + 1;
    downCounter->onLimit = [pool, downEnd] { pool->stopStreams(downEnd); };
    upCounter->onLimit = [pool, upEnd] { pool->stopStreams(upEnd); };
    bytesSubscription =
        pool->byteDeltas.add([downCounter](std::int64_t n) { downCounter->add(n); });
    uploadCounting.emplace(*pool, upCounter, upEnd);
    StartStream pooledDown = [pool, downEnd] {
      return pool->startStream(poolDownloadRequest(downEnd));
    };
    StartStream pooledUp = [pool, upEnd] {
      return pool->startStream(poolUploadRequest(upEnd, true));
    };
    // Pool streams that die (refused by the worker) leave their direction to in-process
    // streams, as in the download and upload phases.
    const std::optional<PhaseEnd> downCheckAt =
        start + std::chrono::duration_cast<milliseconds>(length * kPoolFallbackShare);
    signalWhenDone(runPooledWithFallback(config.adaptive, downCounter, end, downCheckAt,
                                         downStreams, pooledDown, directDown),
                   downDone);
    signalWhenDone(runPooledWithFallback(config.adaptive, upCounter, end, std::nullopt, upStreams,
                                         pooledUp, directUp),
                   upDone);
  } else {
    signalWhenDone(runAdaptiveStreams(config.adaptive, downCounter, end, downStreams, directDown),
                   downDone);
    signalWhenDone(runAdaptiveStreams(config.adaptive, upCounter, end, upStreams, directUp),
                   upDone);
  }
  // The waits may come in either order, as both directions must be over before the subscriptions
  // go and the probes are stopped.
  co_await downDone.wait();
  co_await upDone.wait();
  uploadCounting.reset();
  if (pool != nullptr) pool->byteDeltas.remove(bytesSubscription);

  auto ended = endThroughputPhase(phase, nullptr);
  std::vector<double> samples = co_await std::move(ended);
  // A byte limit stops both directions, which is no silence of the line.
  const bool limited = downCounter->limitReached() || upCounter->limitReached();
  const auto silent = [length, limited](const ByteCounter& counter) {
    return counter.bytesReceived() > 0 && !limited &&
           counter.silentFor() >=
               std::max<microseconds>(std::chrono::duration_cast<microseconds>(length) / 4,
                                      kSilentLineAfter);
  };
  // The latencies count only if both directions moved bytes, neither fell silent and at least one
  // probe gave a sample. Otherwise the line was not under the combined load that the figures
  // claim.
  if (downCounter->bytesReceived() > 0 && upCounter->bytesReceived() > 0 && !samples.empty() &&
      !silent(*downCounter) && !silent(*upCounter)) {
    co_return samples;
  }
  if (co_await testServerGone()) {
    throw ConnectionTestException::connectionDropped(ConnectionTestPhase::measuringCombined);
  }
  // What failed goes with the error report: which direction moved nothing or fell silent, or
  // whether the latency probes got no answer under the load.
  const auto directionFigures = [&silent](const ByteCounter& counter) {
    return Json{{"bytesReceived", counter.bytesReceived()},
                {"silentMs", std::chrono::duration_cast<milliseconds>(counter.silentFor()).count()},
                {"silent", silent(counter)},
                {"limitReached", counter.limitReached()},
                {"uploadAccepted", counter.uploadAccepted()}};
  };
  throw ConnectionTestException::combinedNotMeasured(
      Json{{"transport", pool != nullptr ? "pool" : "direct"},
           {"latencySamples", samples.size()},
           {"download", directionFigures(*downCounter)},
           {"upload", directionFigures(*upCounter)}});
}

}  // namespace lanternwick
