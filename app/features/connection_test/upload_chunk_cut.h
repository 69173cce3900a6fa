#pragma once

#include "app/net/linked_cancellation.h"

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
// the link emptied and the rate read low. A server that reads each body before refusing it looks
// like a slow link until its reply, and a refusal must still take back what its chunks counted:
// see `uploadCutMinimumAge` for which chunks are ended. A chunk whose body has wholly crossed is
// left to its reply, which says whether the server accepted it, and so is a chunk whose bytes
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

  using MinimumAge = std::optional<std::chrono::microseconds>;

  // At `untilPhaseEnd` from now, cuts the request if it is at least as old as `minimumAge` then
  // says (none: not at all).
  void armForPhaseEnd(std::chrono::microseconds untilPhaseEnd,
                      std::function<MinimumAge()> minimumAge);
  // Ends the request if it had run at least `minimumAge` at the phase end (now, when no phase
  // end was armed) and its body is still crossing the link (and the system tells what crossed);
  // whether it did. The age is judged at the phase end, not when the cut gets round to it: on a
  // busy machine the timer fires late, and a chunk that was young at the end must not pass for
  // one that ran long on a slow link.
  bool cutIfStillCrossing(std::chrono::microseconds minimumAge = std::chrono::microseconds(0));

  // How long the request had run at `when`.
  std::chrono::microseconds ageAt(std::chrono::steady_clock::time_point when) const {
    return std::chrono::duration_cast<std::chrono::microseconds>(when - started_);
  }
  const CancellationToken& token() const { return cancellation_.token(); }
  // The request was ended at the phase end: what crossed counts and nothing failed.
  bool cutAtPhaseEnd() const { return cut_; }

 private:
  std::shared_ptr<UploadMeter> meter_;
  std::int64_t bodyBytes_;
  LinkedCancellation cancellation_;
  std::function<MinimumAge()> minimumAge_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> phaseEnd_;
  QTimer timer_;
  bool cut_ = false;
};

// How long a chunk still crossing the link at the phase end must have run to be ended there:
// any chunk once the server has accepted one of the phase; none once a stream of the phase has
// failed (a refusal may be on its way) and none was accepted; else a chunk that has run for a
// second or more, as on a slow link, while a younger one (a fast link, where a refusal is due
// within moments) is left to its reply.
UploadChunkCut::MinimumAge uploadCutMinimumAge(bool accepted, bool failed);

}  // namespace lanternwick
