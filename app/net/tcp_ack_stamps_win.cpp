#include "app/net/tcp_ack_stamps.h"

namespace lanternwick {

// Windows stamps no TCP send or acknowledgement for the program (its time stamping covers UDP
// receipts only): the probe times its round trips itself, on a thread of raised priority.
std::unique_ptr<TcpAckStamps> TcpAckStamps::start(std::intptr_t) {
  return nullptr;
}

}  // namespace lanternwick
