/*
 * Turns a socket's acknowledged byte count into a body figure that only rises: attaching sets the
 * starting count, handing over sets the ceiling, a read or a detach refreshes the figure, and
 * finishing freezes it.
 */
#include "app/net/upload_meter.h"

#include "app/net/tcp_acknowledged_bytes.h"
#include "app/net/tcp_send_progress.h"

#include <algorithm>
#include <utility>

namespace lanternwick {

std::int64_t UploadMeter::bodyBytesAcross() {
  if (socket_ && !finished_) {
    if (const auto acknowledged = tcpBytesAcknowledged(*socket_)) {
      // The request's head is acknowledged before its body: a few hundred bytes counted early
      // at most, and never more than was handed over.
      across_ = bodyBytesAcrossFrom(across_, *acknowledged, acknowledgedBefore_, handed_);
    }
  }
  return across_;
}

void UploadMeter::transportAttach(std::intptr_t socket, std::int64_t acknowledgedBefore) {
  if (finished_) return;
  if (!tcpBytesAcknowledged(socket)) {
    socket_.reset();
    return;
  }
  socket_ = socket;
  fromSocket_ = true;
  acknowledgedBefore_ = acknowledgedBefore;
}

void UploadMeter::notifyWhenHanded(std::int64_t bodyBytes, std::function<void()> handedOver) {
  handOverAt_ = bodyBytes;
  handedOver_ = std::move(handedOver);
  // The callback is moved out before it runs, so it fires once even when a resend passes the same
  // offset again.
  if (handedOver_ && handed_ >= handOverAt_) std::exchange(handedOver_, {})();
}

void UploadMeter::transportHanded(std::int64_t bodyOffset) {
  handed_ = bodyOffset;
  if (handedOver_ && handed_ >= handOverAt_) std::exchange(handedOver_, {})();
}

void UploadMeter::transportDetach() {
  // A last reading while the socket is still attached; afterwards the figure can no longer follow
  // it.
  bodyBytesAcross();
  socket_.reset();
}

void UploadMeter::transportFinish(std::optional<std::int64_t> bodyBytes) {
  if (finished_) return;
  transportDetach();
  if (bodyBytes) across_ = std::max(across_, *bodyBytes);
  finished_ = true;
}

}  // namespace lanternwick
