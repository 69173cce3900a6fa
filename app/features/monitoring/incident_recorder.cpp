/*
 * Keeps at most one incident open while at least one alert kind is degraded, and closes it when
 * the last kind recovers. Samples go to a short rolling context while nothing is open and into the
 * incident otherwise, so a result recorded before the alert that opens an incident becomes its
 * context. Listeners are told through zero-delay timers.
 */
#include "app/features/monitoring/incident_recorder.h"

#include <QTimer>

namespace lanternwick {

IncidentRecorder::IncidentRecorder(const Clock& clock)
    : clock_(clock),
      counter_(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch())
                   .count()) {}

// Queued notifications hold a reference to a listener list in this object; clearing the flag makes
// them do nothing once it is gone.
IncidentRecorder::~IncidentRecorder() {
  *alive_ = false;
}

std::string IncidentRecorder::nextId() {
  for (const auto& incident : incidents_) {
    const std::string prefix = "incident-";
    if (incident->id.rfind(prefix, 0) != 0) continue;
    try {
      std::size_t used = 0;
      const auto number = std::stoll(incident->id.substr(prefix.size()), &used);
      // Only a suffix that is a number throughout counts: for "incident-12x" stoll uses 2 of 3
      // characters, so the id is ignored. Text it cannot convert throws and is skipped too.
      if (used == incident->id.size() - prefix.size())
        counter_ = std::max<std::int64_t>(counter_, number);
    } catch (...) {
    }
  }
  return "incident-" + std::to_string(++counter_);
}

void IncidentRecorder::publish(const ListenerList<std::shared_ptr<const Incident>>& to,
                               std::shared_ptr<const Incident> incident) {
  const std::weak_ptr<bool> guard = alive_;
  QTimer::singleShot(0, [guard, &to, incident] {
    const auto live = guard.lock();
    if (live && *live) to.notify(incident);
  });
}

void IncidentRecorder::handleAlert(const MonitorAlert& alert,
                                   const std::optional<ConnectionBaseline>& baseline) {
  if (alert.state != MonitorAlertState::degraded) {
    degraded_.erase(alert.kind);
    // Recovery of one kind leaves the incident open while another is still degraded.
    if (degraded_.empty()) close();
    return;
  }
  degraded_.insert(alert.kind);
  if (open_) {
    open_->addKind(alert.kind);
    return;
  }
  const DateTime at = now();
  // The limit is inclusive: an alert exactly 900 s after the end reopens the last incident, which
  // keeps its id and samples.
  if (!incidents_.empty() && incidents_.back()->endedAt &&
      at.instant - incidents_.back()->endedAt->instant <= kReopenWindow) {
    open_ = incidents_.back();
    open_->endedAt.reset();
    open_->addKind(alert.kind);
    return;  // no "opened" for a reopened incident
  }
  auto incident = std::make_shared<Incident>();
  incident->id = nextId();
  incident->startedAt = alert.at;
  incident->kinds = {alert.kind};
  incident->contextBefore.assign(context_.begin(), context_.end());
  incident->baseline = baseline;
  incidents_.push_back(incident);
  while (incidents_.size() > kMaxIncidents) incidents_.erase(incidents_.begin());
  open_ = incident;
  publish(opened_, incident);
}

void IncidentRecorder::close() {
  if (!open_) return;
  open_->endedAt = now();
  context_.clear();
  const auto& during = open_->samplesDuring;
  const std::size_t from =
      during.size() > Incident::kContextSize ? during.size() - Incident::kContextSize : 0;
  // The last samples of this incident become the context of the next: with 12 samples, from is 7
  // and the final five are kept.
  context_.assign(during.begin() + static_cast<std::ptrdiff_t>(from), during.end());
  auto closed = open_;
  open_.reset();
  publish(closed_, closed);
}

void IncidentRecorder::recordSample(const ConnectionTestResult& result) {
  if (!open_) {
    context_.push_back(result);
    while (context_.size() > Incident::kContextSize) context_.pop_front();
    return;
  }
  // At the limit the earliest samples stay and later ones are dropped, with truncated recording
  // the loss.
  if (open_->samplesDuring.size() < Incident::kMaxSamples) {
    open_->samplesDuring.push_back(result);
  } else {
    open_->truncated = true;
  }
}

void IncidentRecorder::attachSystemEvents(const std::vector<NetworkEvent>& events) {
  if (!open_) return;
  std::set<std::string> keys;
  for (const auto& event : open_->systemEvents) keys.insert(event.key());
  for (const auto& event : events) {
    // The insert result is false for a known key, which also catches repeats within the same
    // batch.
    if (keys.insert(event.key()).second) open_->systemEvents.push_back(event);
  }
}

void IncidentRecorder::restoreIncidents(std::vector<Incident> incidents) {
  const DateTime at = now();
  incidents_.clear();
  // Keeps the newest entries at the end of the list: of 53, the first 3 are skipped.
  const std::size_t from = incidents.size() > kMaxIncidents ? incidents.size() - kMaxIncidents : 0;
  for (std::size_t i = from; i < incidents.size(); ++i) {
    auto incident = std::make_shared<Incident>(std::move(incidents[i]));
    if (!incident->endedAt) {
      // The real end is unknown, so the time of restoring is used. An alert within the reopen
      // window can then continue this incident.
      incident->endedAt = at;
      incident->truncated = true;
    }
    incidents_.push_back(std::move(incident));
  }
}

std::vector<std::shared_ptr<const Incident>> IncidentRecorder::incidents() const {
  return {incidents_.begin(), incidents_.end()};
}

}  // namespace lanternwick
