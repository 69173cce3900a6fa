#pragma once

#include "app/net/linked_cancellation.h"

#include <QTimer>

#include <chrono>
#include <optional>

namespace lanternwick {

// Ends a download request at its phase's end. A download stream otherwise stops only when its
// next bytes arrive after the end; on a slow, full uplink its acknowledgements wait in (or are
// dropped from) the uplink's queue, a stream can sit in a retransmission time-out with nothing
// arriving for a second or more, and the phase stood that long after its load had ended.
//
// Give `token()` to the request as its cancellation; `alsoOn` (such as a shutdown) cancels it
// too. Lives on the thread whose event loop runs the request, for as long as the request.
class PhaseEndCancellation {
 public:
  PhaseEndCancellation(std::chrono::microseconds untilPhaseEnd,
                       std::optional<CancellationToken> alsoOn = std::nullopt);
  ~PhaseEndCancellation();
  PhaseEndCancellation(const PhaseEndCancellation&) = delete;
  PhaseEndCancellation& operator=(const PhaseEndCancellation&) = delete;

  const CancellationToken& token() const { return cancellation_.token(); }
  // The request was ended because its phase was over: the stream simply ends, nothing failed.
  bool endedAtPhaseEnd() const { return ended_; }

 private:
  LinkedCancellation cancellation_;
  QTimer timer_;
  bool ended_ = false;
};

}  // namespace lanternwick
