/*
 * Weighs, when the phase ends, whether an upload request should be cancelled. Arming records the
 * phase end and starts a one-shot timer; when it fires, the age limit is compared with the
 * request's age, then the meter is consulted. A cut is final.
 */
#include "app/features/connection_test/upload_chunk_cut.h"

#include "app/net/upload_meter.h"

#include <algorithm>
#include <utility>

namespace lanternwick {

UploadChunkCut::UploadChunkCut(std::shared_ptr<UploadMeter> meter, std::int64_t bodyBytes,
                               std::optional<CancellationToken> alsoOn)
    : meter_(std::move(meter)), bodyBytes_(bodyBytes), cancellation_(std::move(alsoOn)) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    if (!minimumAge_) return;
    // The limit is asked for only now, so replies that came after arming still count.
    if (const MinimumAge age = minimumAge_()) cutIfStillCrossing(*age);
  });
}

UploadChunkCut::~UploadChunkCut() {
  timer_.stop();
}

void UploadChunkCut::armForPhaseEnd(std::chrono::microseconds untilPhaseEnd,
                                    std::function<MinimumAge()> minimumAge) {
  minimumAge_ = std::move(minimumAge);
  phaseEnd_ = std::chrono::steady_clock::now() + untilPhaseEnd;
  // Rounds down to whole milliseconds, so 1500 µs waits 1 ms; a phase end already past waits 0.
  timer_.start(std::chrono::duration_cast<std::chrono::milliseconds>(
      std::max(untilPhaseEnd, std::chrono::microseconds(0))));
}

bool UploadChunkCut::cutIfStillCrossing(std::chrono::microseconds minimumAge) {
  if (cut_) return true;
  if (ageAt(phaseEnd_.value_or(std::chrono::steady_clock::now())) < minimumAge) return false;
  if (!meter_ || meter_->finished() || !meter_->fromSocket()) return false;
  if (meter_->bodyBytesAcross() >= bodyBytes_) return false;
  // Set before cancelling, so code the cancellation runs at once already sees cutAtPhaseEnd() as
  // true.
  cut_ = true;
  token().cancel();
  return true;
}

UploadChunkCut::MinimumAge uploadCutMinimumAge(bool accepted, bool failed) {
  if (accepted) return std::chrono::microseconds(0);
  if (failed) return std::nullopt;
  return std::chrono::seconds(1);
}

}  // namespace lanternwick
