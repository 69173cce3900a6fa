// The half of the pipe server that does not depend on the system: what happens to a client once
// the system connected it.
#include "helper_service/pipe_server.h"

#include <algorithm>
#include <thread>

namespace lanternwick {

const wchar_t* PipeServer::securityDescriptorSddl() {
  // 0x12019b is FILE_GENERIC_READ | FILE_GENERIC_WRITE without FILE_CREATE_PIPE_INSTANCE (0x4):
  // with plain GW an interactive user could create instances of the name and pose as the helper.
  return L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x12019b;;;IU)";
}

std::chrono::milliseconds PipeServer::roomWait() const {
  return std::min(config_.retryBusy,
                  std::max(config_.giveWayAfter / 4, std::chrono::milliseconds(5)));
}

void PipeServer::admit(std::shared_ptr<AcceptedClient> client, ConnectionSlots& slots) {
  // Checked here, on the server thread, before a thread or a slot is spent on it; a refused
  // client holds nothing.
  if (client->standingAtConnect() != PeerStanding::program) {
    client->refuse(notAllowedReplyLine());
    return;
  }
  // The slot's way to end the connection keeps the client, so it never reaches one closed.
  auto slot = slots.join(client->peerId(), [client] { client->end(); });
  if (!slot) {
    client->refuse(tooManyConnectionsReplyLine());
    return;
  }
  {
    std::lock_guard lock(connectionsMutex_);
    ++connections_;
  }
  const auto ended = [this, &slots, slot] {
    slots.leave(slot);
    std::lock_guard lock(connectionsMutex_);
    --connections_;
    connectionsChanged_.notify_all();
  };
  try {
    std::thread([this, client, slot, ended]() mutable {
      serveConnection(*client, handler_, connectionLimitsOf(config_), &slot->progress);
      // The slot's end function holds the client too: it is closed once the slot is gone.
      client.reset();
      ended();
    }).detach();
  } catch (...) {
    // Out of threads: this client is dropped, the server goes on.
    ended();
  }
}

void PipeServer::waitForConnections() {
  // Connection threads see the stop in their next wait.
  std::unique_lock lock(connectionsMutex_);
  connectionsChanged_.wait(lock, [this] { return connections_ == 0; });
}

}  // namespace lanternwick
