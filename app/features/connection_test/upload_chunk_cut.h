#pragma once

#include "app/net/cancellation_token.h"

#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace lanternwick {

class UploadMeter;

// Ends an upload chunk's request at the phase end when its body is still crossing the link and
// the system tells what crossed. On a slow uplink every chunk is still under way then, and
// waiting for them kept the phase running until their grace time-out (3 s past its end) while
// the link emptied and the rate read low. Only once the server has accepted a chunk of the phase:
// a server that reads each body before refusing it looks like a slow link until its reply, and
// the refusal must still take back what its chunks counted. A chunk whose body has wholly crossed
// is left to its reply, which says whether the server accepted it, and so is a chunk whose bytes
// only its reply can count.
//
// Give `token()` to the request as its cancellation; `alsoOn` (such as a shutdown) cancels it
// too. Lives on the thread whose event loop runs the request, for as long as the request.
class UploadChunkCut {
 public:
  UploadChunkCut(std::shared_ptr<UploadMeter> meter, std::int64_t bodyBytes,
                 std::optional<CancellationToken> alsoOn = std::nullopt);
  ~UploadChunkCut();
  UploadChunkCut(const UploadChunkCut&) = delete;
  UploadChunkCut& operator=(const UploadChunkCut&) = delete;

  // At `untilPhaseEnd` from now, cuts the request if `serverAccepted` then says the server has
  // accepted a chunk of the phase.
  void armForPhaseEnd(std::chrono::microseconds untilPhaseEnd,
                      std::function<bool()> serverAccepted);
  // Ends the request if its body is still crossing the link (and the system tells what
  // crossed); whether it did.
  bool cutIfStillCrossing();

  const CancellationToken& token() const { return token_; }
  // The request was ended at the phase end: what crossed counts and nothing failed.
  bool cutAtPhaseEnd() const { return cut_; }

 private:
  std::shared_ptr<UploadMeter> meter_;
  std::int64_t bodyBytes_;
  CancellationToken token_;
  std::optional<CancellationToken> alsoOn_;
  quint64 alsoOnSubscription_ = 0;
  std::function<bool()> serverAccepted_;
  QTimer timer_;
  bool cut_ = false;
};

}  // namespace lanternwick
