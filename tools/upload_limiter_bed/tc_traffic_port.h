#pragma once

#include "app/features/traffic_control/traffic_helper_port.h"

#include <QCoroTask>

#include <cstdint>
#include <deque>
#include <map>
#include <string>

namespace lanternwick {

// The helper's policy commands as Linux can carry them out for one machine: the whole-machine
// throttle becomes a tbf on the client's egress device, and an exemption narrowed to a protocol
// and ports (the program's own probe) passes by it; other per-program policies are kept on record
// only (Linux matches no traffic by program here). Traffic is the device's sent bytes, second by
// second, reported as one program. For the bed only.
class TcTrafficPort final : public TrafficHelperPort {
 public:
  explicit TcTrafficPort(std::string device);
  ~TcTrafficPort() override;

  // Reads the device's counter; call once per second.
  void sample();
  std::int64_t lastSecondBytes() const { return perSecond_.empty() ? 0 : perSecond_.back(); }

  QCoro::Task<std::optional<HelperStatus>> status() override;
  QCoro::Task<bool> renewLease() override;
  QCoro::Task<std::optional<std::vector<ProgramTraffic>>> traffic(int seconds) override;
  QCoro::Task<std::optional<HelperFailure>> setPolicy(HelperPolicyRequest policy) override;
  QCoro::Task<std::optional<HelperFailure>> removePolicy(std::string name) override;
  QCoro::Task<std::optional<std::vector<nlohmann::ordered_json>>> listPolicies() override;

 private:
  bool tc(const std::vector<std::string>& arguments);
  void applyExemptions();
  std::int64_t txBytes() const;

  std::string device_;
  std::string throttleName_;
  std::map<std::string, HelperPolicyRequest> policies_;
  std::deque<std::int64_t> perSecond_;
  std::int64_t lastCounter_ = -1;
};

}  // namespace lanternwick
