/*
 * Listens to the path monitor and passes each run change on as a rate-limited upload and a
 * notification, and wraps starting and stopping in usage events. Uploads run detached, so they
 * hold copies of what they need and a shared flag that tells them whether the controller still
 * exists. The free functions need no controller: they derive the worst loss, the JSON summary and
 * the recent evidence lines from their arguments alone.
 */
#include "app/features/path_monitor/path_monitor_controller.h"

#include "app/core/background_work.h"
#include "app/core/rounding.h"
#include "app/core/text.h"
#include "app/features/path_monitor/private_hop_address.h"

namespace lanternwick {
namespace {

// A private address and a missing one both become null, so a reader of the summary cannot tell
// that something was held back.
Json pathShareableAddress(const std::optional<std::string>& address) {
  if (!address || isPrivateHopAddress(*address)) return nullptr;
  return *address;
}

Json pathSummaryTime(const std::optional<DateTime>& time) {
  return time ? Json(formatIso8601(time->toUtc())) : Json(nullptr);
}

Json pathSummaryNumber(const std::optional<double>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

PathMonitorController::PathMonitorController(Dependencies dependencies)
    : deps_(std::move(dependencies)) {
  if (!deps_.clock) deps_.clock = &SystemClock::instance();
  // The callback captures this, so the registration must not outlive the controller; the
  // destructor removes it through the same monitor pointer, which therefore has to stay valid
  // until then.
  listener_ =
      deps_.monitor->addListener([this](std::shared_ptr<const PathRun> run) { onRunChanged(run); });
}

// Suspended tasks hold their own share of the flag and read it when they resume, which lets them
// skip the members of a controller that is gone.
PathMonitorController::~PathMonitorController() {
  *alive_ = false;
  deps_.monitor->removeListener(listener_);
}

void PathMonitorController::onRunChanged(const std::shared_ptr<const PathRun>& run) {
  // An ended run passes the interval check whatever the time, so its final state is not held back
  // by an update sent seconds earlier.
  reportPathRun(*run, run->endedAt.has_value());
  if (deps_.notify) deps_.notify();
}

void PathMonitorController::reportPathRun(const PathRun& run, bool force) {
  const DateTime now = DateTime::utc(deps_.clock->now());
  // After a report at 12:00:00 a change at 12:00:59 is dropped, not queued, and one at 12:01:00
  // passes.
  if (!force && lastUploadAt_ && now.instant - lastUploadAt_->instant < kUploadInterval) return;
  lastUploadAt_ = now;
  // Runs leave the machine only while the user shares results.
  if (!deps_.upload || !deps_.sharingAllowed || !deps_.sharingAllowed()) return;
  auto alive = alive_;
  auto notify = deps_.notify;
  // Captures nothing on purpose: a coroutine keeps its parameters in its own frame, while captures
  // would vanish with this local lambda when the function returns. The run is passed by value
  // because the active one goes on changing during the upload.
  auto send = [](std::function<QCoro::Task<void>(PathRun)> upload, PathRun copy,
                 std::shared_ptr<bool> alive, std::function<void()> notify) -> QCoro::Task<void> {
    // A failed upload is not retried; a later report carries the newer state of the run.
    try {
      auto sending = upload(std::move(copy));
      co_await std::move(sending);
    } catch (const std::exception&) {
    }
    if (*alive && notify) notify();
  };
  startDetached(send(deps_.upload, run, alive, notify));
}

QCoro::Task<void> PathMonitorController::startPathMonitor(std::string target) {
  const std::string trimmed = text::trimmed(target, text::kBlanksAndLineEnds);
  if (trimmed.empty()) co_return;
  auto alive = alive_;
  // Sent before the monitor has looked at the target, so attempts that end in a start error are
  // counted too.
  if (deps_.sendEvent) deps_.sendEvent("path_monitor.started", Json::object());
  auto starting = deps_.monitor->start(trimmed);
  co_await std::move(starting);
  if (*alive && deps_.notify) deps_.notify();
}

QCoro::Task<void> PathMonitorController::stopPathMonitor() {
  auto alive = alive_;
  // Taken before stop(), after which the monitor has no active run to ask.
  const auto run = deps_.monitor->active();
  auto stopping = deps_.monitor->stop();
  co_await std::move(stopping);
  if (!*alive) co_return;
  if (run && deps_.sendEvent) {
    const auto end =
        run->endedAt ? run->endedAt->instant : DateTime::utc(deps_.clock->now()).instant;
    Json properties = Json::object();
    properties["hops"] = run->hops.size();
    properties["durationSeconds"] =
        std::chrono::duration_cast<std::chrono::seconds>(end - run->startedAt.instant).count();
    properties["routeChanges"] = run->routeChanges;
    const auto rise = run->firstRiseTtl();
    properties["firstRiseTtl"] = rise ? Json(*rise) : Json(nullptr);
    // A run without any measurable hop reports 0 here, while the upload summary sends null for it.
    properties["worstLossPercent"] =
        roundHalfAwayFromZero(pathRunWorstLossPercent(*run).value_or(0.0));
    deps_.sendEvent("path_monitor.stopped", std::move(properties));
  }
  if (deps_.notify) deps_.notify();
}

std::optional<double> pathRunWorstLossPercent(const PathRun& run) {
  std::optional<double> worst;
  for (const auto& series : run.hops) {
    // A hop with no address has not been heard, so its silence would otherwise show up as 100
    // percent loss and hide the real figure.
    if (!series.hop.address) continue;
    const HopStats stats = series.recent();
    if (stats.sent == 0) continue;
    // Multiplying by 100.0 first keeps the division out of integers: 30 sent and 27 answered gives
    // 10.0.
    const double loss = (stats.sent - stats.answered) * 100.0 / stats.sent;
    if (!worst || loss > *worst) worst = loss;
  }
  return worst;
}

Json pathRunUploadSummary(const PathRun& run) {
  Json summary = Json::object();
  summary["id"] = run.id;
  summary["target"] = pathShareableAddress(run.target);
  summary["startedAt"] = formatIso8601(run.startedAt.toUtc());
  summary["endedAt"] = pathSummaryTime(run.endedAt);
  summary["routeChanges"] = run.routeChanges;
  const auto rise = run.firstRiseTtl();
  summary["firstRiseTtl"] = rise ? Json(*rise) : Json(nullptr);
  summary["worstLossPercent"] = pathSummaryNumber(pathRunWorstLossPercent(run));
  Json hops = Json::array();
  for (const auto& series : run.hops) {
    const HopStats stats = series.recent();
    Json hop = Json::object();
    hop["ttl"] = series.hop.ttl;
    hop["address"] = pathShareableAddress(series.hop.address);
    hop["sent"] = stats.sent;
    hop["answered"] = stats.answered;
    hop["medianMs"] = pathSummaryNumber(stats.median);
    hop["jitterMs"] = pathSummaryNumber(stats.jitter);
    hop["maxMs"] = pathSummaryNumber(stats.max);
    Json buckets = Json::array();
    for (const auto& bucket : series.buckets) {
      Json b = Json::object();
      b["start"] = formatIso8601(bucket.start.toUtc());
      b["sent"] = bucket.stats.sent;
      b["answered"] = bucket.stats.answered;
      b["median"] = pathSummaryNumber(bucket.stats.median);
      b["max"] = pathSummaryNumber(bucket.stats.max);
      buckets.push_back(std::move(b));
    }
    hop["buckets"] = std::move(buckets);
    hops.push_back(std::move(hop));
  }
  summary["hops"] = std::move(hops);
  Json protocols = Json::array();
  for (const auto& series : run.protocols) {
    // Computed over all samples the series still holds, unlike the hops above, which use their
    // recent statistics.
    const HopStats stats = HopStats::of(series.samples);
    Json p = Json::object();
    p["transport"] = probeTransportName(series.transport);
    p["endpoint"] = series.endpoint;
    p["sent"] = stats.sent;
    p["answered"] = stats.answered;
    p["medianMs"] = pathSummaryNumber(stats.median);
    protocols.push_back(std::move(p));
  }
  summary["protocols"] = std::move(protocols);
  Json annotations = Json::array();
  for (const auto& annotation : run.annotations) {
    Json a = Json::object();
    a["at"] = formatIso8601(annotation.at.toUtc());
    a["kind"] = annotation.kind;
    a["until"] = pathSummaryTime(annotation.until);
    annotations.push_back(std::move(a));
  }
  summary["annotations"] = std::move(annotations);
  return summary;
}

std::vector<std::string> pathEvidenceForAi(const std::vector<PathEvidenceSource>& sources,
                                           DateTime now) {
  const auto cutoff = now.instant - std::chrono::seconds(1800);
  std::vector<std::string> lines;
  for (const auto& source : sources) {
    // A source without a time is left out, as its age is unknown. At 12:00:00 a source from
    // exactly 11:30:00 is dropped and one from 11:30:01 is kept.
    if (!source.at || source.at->instant <= cutoff) continue;
    lines.insert(lines.end(), source.lines.begin(), source.lines.end());
  }
  return lines;
}

}  // namespace lanternwick
