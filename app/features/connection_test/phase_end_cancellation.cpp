#include "app/features/connection_test/phase_end_cancellation.h"

#include <algorithm>
#include <utility>

namespace lanternwick {

PhaseEndCancellation::PhaseEndCancellation(std::chrono::microseconds untilPhaseEnd,
                                           std::optional<CancellationToken> alsoOn)
    : alsoOn_(std::move(alsoOn)) {
  if (alsoOn_) {
    alsoOnSubscription_ = alsoOn_->subscribe([token = token_] { token.cancel(); });
    if (alsoOnSubscription_ == 0) token_.cancel();
  }
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    if (token_.isCancelled()) return;
    ended_ = true;
    token_.cancel();
  });
  // Rounded up: the request must not end before the phase does, while its bytes still count.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
      std::max(untilPhaseEnd, std::chrono::microseconds(0)));
  timer_.start(wait);
}

PhaseEndCancellation::~PhaseEndCancellation() {
  timer_.stop();
  if (alsoOn_ && alsoOnSubscription_ != 0) alsoOn_->unsubscribe(alsoOnSubscription_);
}

}  // namespace lanternwick
