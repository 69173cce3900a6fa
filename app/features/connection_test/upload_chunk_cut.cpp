#include "app/features/connection_test/upload_chunk_cut.h"

#include "app/net/upload_meter.h"

#include <algorithm>
#include <utility>

namespace lanternwick {

UploadChunkCut::UploadChunkCut(std::shared_ptr<UploadMeter> meter, std::int64_t bodyBytes,
                               std::chrono::microseconds untilPhaseEnd,
                               std::function<bool()> serverAccepted,
                               std::optional<CancellationToken> alsoOn)
    : meter_(std::move(meter)),
      bodyBytes_(bodyBytes),
      serverAccepted_(std::move(serverAccepted)),
      alsoOn_(std::move(alsoOn)) {
  if (alsoOn_) {
    alsoOnSubscription_ = alsoOn_->subscribe([token = token_] { token.cancel(); });
    if (alsoOnSubscription_ == 0) token_.cancel();
  }
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, [this] { onPhaseEnd(); });
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::max(untilPhaseEnd, std::chrono::microseconds(0)));
  timer_.start(millis);
}

UploadChunkCut::~UploadChunkCut() {
  timer_.stop();
  if (alsoOn_ && alsoOnSubscription_ != 0) alsoOn_->unsubscribe(alsoOnSubscription_);
}

void UploadChunkCut::onPhaseEnd() {
  if (!meter_ || meter_->finished() || !meter_->fromSocket()) return;
  if (!serverAccepted_ || !serverAccepted_()) return;
  if (meter_->bodyBytesAcross() >= bodyBytes_) return;
  cut_ = true;
  token_.cancel();
}

}  // namespace lanternwick
