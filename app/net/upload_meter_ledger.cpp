/*
 * Keeps, per socket descriptor, the acknowledged count from which the next request's meter starts,
 * so that bytes of earlier requests are not taken for its body.
 */
#include "app/net/upload_meter_ledger.h"

#include "app/net/tcp_send_progress.h"
#include "app/net/upload_meter.h"

#include <cstdint>

namespace lanternwick {

void UploadMeterLedger::connectionOpened(qintptr socket, UploadMeter* meter) {
  acknowledgedAtRest_[socket] = 0;
  if (meter != nullptr) meter->transportAttach(static_cast<std::intptr_t>(socket), 0);
}

void UploadMeterLedger::connectionTaken(qintptr socket, UploadMeter* meter) {
  const auto atRest = acknowledgedAtRest_.find(socket);
  // A socket has no entry when its count could not be read as its last request ended; the meter
  // then stays unattached.
  if (meter != nullptr && atRest != acknowledgedAtRest_.end()) {
    meter->transportAttach(static_cast<std::intptr_t>(socket), atRest->second);
  }
}

void UploadMeterLedger::requestEnding(std::optional<qintptr> socket, UploadMeter* meter) {
  if (meter != nullptr) meter->transportDetach();
  if (!socket) return;
  const auto acknowledged = tcpBytesAcknowledged(static_cast<std::intptr_t>(*socket));
  if (acknowledged) {
    acknowledgedAtRest_[*socket] = *acknowledged;
  } else {
    acknowledgedAtRest_.erase(*socket);
  }
}

}  // namespace lanternwick
