#pragma once

#include <QCoroTask>

#include <chrono>
#include <string>

namespace lanternwick {

enum class EchoOutcome { success, failed, unparseable, unavailable };

// One echo: its outcome and, for a success, the round trip (0 otherwise).
struct EchoResult {
  EchoOutcome outcome = EchoOutcome::failed;
  double roundTripMs = 0;
};

// One ICMP echo to a target. Never throws: every fault is one of the outcomes.
class EchoProbe {
 public:
  virtual ~EchoProbe() = default;
  virtual QCoro::Task<EchoResult> probe(std::string target) = 0;
};

// Elsewhere: an echo over a datagram ICMP socket (a raw one when the system allows no datagram
// socket for this user), sent and awaited on a worker thread so the UI thread never blocks.
// Targets are IPv4 literals or names that resolve to IPv4.
class SocketEchoProbe final : public EchoProbe {
 public:
  explicit SocketEchoProbe(
      std::chrono::milliseconds replyTimeout = std::chrono::milliseconds(2000));
  QCoro::Task<EchoResult> probe(std::string target) override;

 private:
  std::chrono::milliseconds replyTimeout_;
};

}  // namespace lanternwick
