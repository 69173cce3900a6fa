#include "app/features/connection_test/phase_end_cancellation.h"

#include <algorithm>
#include <utility>

namespace lanternwick {

PhaseEndCancellation::PhaseEndCancellation(std::chrono::microseconds untilPhaseEnd,
                                           std::optional<CancellationToken> alsoOn)
    : cancellation_(std::move(alsoOn)) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    if (token().isCancelled()) return;
    ended_ = true;
    token().cancel();
  });
  // Rounded up: the request must not end before the phase does, while its bytes still count.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
      std::max(untilPhaseEnd, std::chrono::microseconds(0)));
  timer_.start(wait);
}

PhaseEndCancellation::~PhaseEndCancellation() {
  timer_.stop();
}

}  // namespace lanternwick
