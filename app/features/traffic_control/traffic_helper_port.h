#pragma once

#include "app/features/helper_client/helper_traffic_models.h"
#include "app/features/helper_client/windows_helper_client.h"

#include <QCoroTask>
#include "app/core/json.h"

#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// What traffic control asks of the privileged helper: its status, per-program traffic, the
// lease that bounds the shaper's policies, and QoS policy commands. The application's
// implementation is the helper client; a measurement bed may put another backend behind it.
class TrafficHelperPort {
 public:
  virtual ~TrafficHelperPort() = default;
  virtual QCoro::Task<std::optional<HelperStatus>> status() = 0;
  virtual QCoro::Task<bool> renewLease() = 0;
  virtual QCoro::Task<std::optional<std::vector<ProgramTraffic>>> traffic(int seconds) = 0;
  // Nothing on success, else the refusal with its code.
  virtual QCoro::Task<std::optional<HelperFailure>> setPolicy(HelperPolicyRequest policy) = 0;
  virtual QCoro::Task<std::optional<HelperFailure>> removePolicy(std::string name) = 0;
  virtual QCoro::Task<std::optional<std::vector<nlohmann::ordered_json>>> listPolicies() = 0;
};

// The port over the application's helper client.
class HelperClientTrafficPort final : public TrafficHelperPort {
 public:
  explicit HelperClientTrafficPort(WindowsHelperClient& client) : client_(client) {}
  QCoro::Task<std::optional<HelperStatus>> status() override { return client_.status(); }
  QCoro::Task<bool> renewLease() override { return client_.renewLease(); }
  QCoro::Task<std::optional<std::vector<ProgramTraffic>>> traffic(int seconds) override {
    return client_.traffic(seconds);
  }
  QCoro::Task<std::optional<HelperFailure>> setPolicy(HelperPolicyRequest policy) override {
    return client_.setPolicy(std::move(policy));
  }
  QCoro::Task<std::optional<HelperFailure>> removePolicy(std::string name) override {
    return client_.removePolicy(std::move(name));
  }
  QCoro::Task<std::optional<std::vector<nlohmann::ordered_json>>> listPolicies() override {
    return client_.listPolicies();
  }

 private:
  WindowsHelperClient& client_;
};

}  // namespace lanternwick
