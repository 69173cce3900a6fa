// The assistance panel's UDP peer tool: the local-only text over a capture and one echo per peer.
#include "app/features/gaming/udp_peer_report.h"

#include "support/run_task.h"
#include "support/scripted_command_runner.h"

#include "app/core/signal_wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

const GameEndpoint kPeerV4{"99.83.10.4", 3074, EndpointProtocol::udp};
const GameEndpoint kPeerV6{"2606:4700::1", 27015, EndpointProtocol::udp};
// Begins with the full stop that closes the body's last line, so each body below ends without one,
// as in "Incomplete: false".
const std::string kPeerTail =
    ". One ICMP echo per peer; this is not game protocol latency. Peers may include voice or "
    "telemetry services. No endpoints are attached or uploaded. Results are discarded on closing.";

TEST(UdpPeerReport, OneLinePerPeerInCaptureOrder) {
  // The echoes are matched to the result's endpoints by position: the first echo belongs to the
  // first peer.
  struct Case {
    const char* name;
    WindowsUdpDiscoveryResult result;
    std::vector<EchoResult> echoes;
    std::string body;
  };
  // Each result lists its endpoints, the incomplete flag and the events per endpoint, in that
  // order. In the second case 23.46 ms is shown as 23.5, and the 0 ms of a lost echo is never
  // printed as a time.
  const std::vector<Case> cases{
      {"no peers",
       {},
       {},
       "No public UDP peers observed during the 10-second capture.\nIncomplete: false"},
      {"an answer to one decimal, a lost echo named, an IPv6 peer in brackets",
       {{kPeerV4, kPeerV6}, true, {{kPeerV4, 40}, {kPeerV6, 2}}},
       {{EchoOutcome::success, 23.46}, {EchoOutcome::failed, 0}},
       "UDP 99.83.10.4:3074: ICMP 23.5 ms\n"
       "UDP [2606:4700::1]:27015: ICMP failed; no UDP probe sent\nIncomplete: true"},
      {"no ping tool",
       {{kPeerV4}, false, {{kPeerV4, 1}}},
       {{EchoOutcome::unavailable, 0}},
       "UDP 99.83.10.4:3074: ICMP unavailable; no UDP probe sent\nIncomplete: false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(udpPeerReportText(4321, c.result, c.echoes),
              "Local-only UDP observations for PID 4321\n" + c.body + kPeerTail);
  }
}

// Plays the elevated capture: a fixed result, or a refused elevation.
class PeerToolDiscovery final : public WindowsUdpDiscovery {
 public:
  explicit PeerToolDiscovery(test::ScriptedCommandRunner& runner) : WindowsUdpDiscovery(runner) {}
  QCoro::Task<WindowsUdpDiscoveryResult> capture(std::int64_t processId) override {
    // Noted before the refusal, so asked also holds the captures that failed.
    asked.push_back(processId);
    if (refused) throw UdpDiscoveryFailed("The elevation was refused.");
    WindowsUdpDiscoveryResult copy = result;
    co_return copy;
  }
  WindowsUdpDiscoveryResult result;
  bool refused = false;
  std::vector<std::int64_t> asked;
};

// Answers each peer after a pause, counting how many echoes are out at once.
class PeerToolEcho final : public EchoProbe {
 public:
  // The pause keeps an echo out while the others start. Two peers pinged together bring the peak
  // to 2; pinged one after the other, they would leave it at 1.
  QCoro::Task<EchoResult> probe(std::string target) override {
    ++inFlight;
    mostInFlight = std::max(mostInFlight, inFlight);
    auto pause = lanternwick::sleepFor(20ms);
    co_await std::move(pause);
    --inFlight;
    const auto found = answers.find(target);
    // A target with no scripted answer counts as a lost echo, not as a missing ping tool.
    co_return found == answers.end() ? EchoResult{EchoOutcome::failed, 0} : found->second;
  }
  std::map<std::string, EchoResult> answers;
  int inFlight = 0, mostInFlight = 0;
};

TEST(UdpPeerReport, TheToolPingsEveryCapturedPeerAtOnce) {
  test::ScriptedCommandRunner runner;
  auto discovery = std::make_shared<PeerToolDiscovery>(runner);
  discovery->result = {{kPeerV4, kPeerV6}, false, {{kPeerV4, 40}, {kPeerV6, 2}}};
  auto echo = std::make_shared<PeerToolEcho>();
  // Keyed by the bare address, since that is what an echo is sent to. The IPv6 peer is left out on
  // purpose and so reads as failed.
  echo->answers[kPeerV4.address] = {EchoOutcome::success, 31};
  const std::string text = test::runTask(findUdpPeers(discovery, echo, 4321));
  EXPECT_EQ(discovery->asked, std::vector<std::int64_t>{4321});
  EXPECT_EQ(echo->mostInFlight, 2);
  EXPECT_NE(text.find("UDP 99.83.10.4:3074: ICMP 31.0 ms\nUDP [2606:4700::1]:27015: ICMP failed"),
            std::string::npos)
      << text;

  // A refused capture has to reach the caller as the same exception rather than as a report
  // without peers.
  discovery->refused = true;
  EXPECT_THROW(test::runTask(findUdpPeers(discovery, echo, 4321)), UdpDiscoveryFailed);
  // Both the capture and the echo are played here, so any command recorded by the runner would
  // have come from the tool itself.
  EXPECT_TRUE(runner.calls.empty());
}

}  // namespace
}  // namespace lanternwick
