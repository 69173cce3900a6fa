#pragma once

#include "app/features/helper_client/helper_traffic_models.h"
#include "app/features/helper_client/helper_transport.h"

#include <QCoroTask>
#include "app/core/json.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// A "qos_set" request; the helper validates it.
struct HelperPolicyRequest {
  std::string name;
  int precedence = 20;
  std::optional<std::string> executable;
  std::string protocol = "Both";
  std::optional<int> dscp;
  std::optional<std::int64_t> uploadBitsPerSecond;
  std::optional<int> dstPortStart;
  std::optional<int> dstPortEnd;
};

// The application's client of the privileged helper service. No operation fails towards its
// caller: a helper that is absent, stopped, refuses this program, is slow or answers nonsense
// gives "no answer", which readers turn into nothing, switches into false and commands into
// "Lanternwick Helper is not running.".
// A command the helper refused: its stable code when it gives one ("adapter_missing",
// "not_running" when nothing answered; empty from helpers that predate codes) and its sentence.
struct HelperFailure {
  std::string code;
  std::string message;
  friend bool operator==(const HelperFailure&, const HelperFailure&) = default;
};

class WindowsHelperClient {
 public:
  WindowsHelperClient(std::shared_ptr<HelperTransport> transport, bool enabled = true,
                      std::chrono::milliseconds answerTimeout = std::chrono::seconds(40));

  QCoro::Task<std::optional<HelperStatus>> status();
  QCoro::Task<bool> setEnabled(bool enabled);
  // Whether this client talks to the helper at all (off where the platform has none).
  bool active() const { return enabled_; }
  QCoro::Task<bool> renewLease();
  QCoro::Task<std::optional<std::vector<ProgramTraffic>>> traffic(int seconds);
  QCoro::Task<std::optional<std::vector<HelperEndpoint>>> endpoints(int pid);
  // Commands: nothing on success, else the refusal with its code.
  QCoro::Task<std::optional<HelperFailure>> setPolicy(HelperPolicyRequest policy);
  QCoro::Task<std::optional<HelperFailure>> removePolicy(std::string name);
  QCoro::Task<std::optional<std::vector<nlohmann::ordered_json>>> listPolicies();
  QCoro::Task<std::optional<HelperFailure>> setInterfaceMetric(int index);
  QCoro::Task<std::optional<HelperFailure>> restoreInterfaceMetrics();
  QCoro::Task<std::optional<std::vector<std::int64_t>>> changedInterfaceMetrics();

  static constexpr const char* kNotRunning = "Lanternwick Helper is not running.";

 private:
  QCoro::Task<std::optional<nlohmann::ordered_json>> _request(nlohmann::ordered_json request);
  QCoro::Task<bool> switchRequest(nlohmann::ordered_json request);
  QCoro::Task<std::optional<HelperFailure>> commandFailure(nlohmann::ordered_json request);

  std::shared_ptr<HelperTransport> transport_;
  bool enabled_;
  std::chrono::milliseconds answerTimeout_;
};

}  // namespace lanternwick
