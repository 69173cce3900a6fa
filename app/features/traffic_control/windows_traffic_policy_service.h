#pragma once

#include "app/core/store_file.h"
#include "app/features/traffic_control/traffic_helper_port.h"
#include "app/features/traffic_control/traffic_policy.h"
#include "app/features/traffic_control/upload_shaper.h"
#include "app/platform/desktop_command_runner.h"

#include <QCoroTask>

#include <filesystem>
#include <string>
#include <vector>

namespace lanternwick {

// Creates and removes the per-program QoS policies of the traffic priorities, and only those it
// created ("lanternwick-adaptive-<32 hex>"). Journal first: before Windows is touched the
// recovery journal lists every owned policy that may exist once the change is done or half
// done, written, read back and compared; so a crash at any point leaves a journal from which
// `restore` removes whatever exists. The journal is replaced atomically, never through a link; a
// journal that cannot be read stops every change (nothing is written over it), and a file the
// journal's reader would refuse is kept aside before a write replaces it. A recorded policy is
// removed only when Windows shows exactly one of that name with the recorded settings. Works
// through the helper when it answers and is on, else through the NetQos cmdlets; only generated
// names, validated executable names and integers enter a request or a script.
class WindowsTrafficPolicyService {
 public:
  WindowsTrafficPolicyService(TrafficHelperPort& helper, DesktopCommandRunner& runner,
                              std::filesystem::path journalFile,
                              PolicyNameSource randomHex = secureRandomHex32);
  virtual ~WindowsTrafficPolicyService() = default;

  virtual QCoro::Task<void> replace(std::vector<TrafficPolicySpec> specs, bool optIn);
  virtual QCoro::Task<void> restore();
  virtual QCoro::Task<std::vector<OwnedTrafficPolicy>> pendingRecovery();
  virtual QCoro::Task<std::vector<Json>> inspect();

  const std::filesystem::path& journalFile() const { return journal_.path(); }

 private:
  QCoro::Task<void> removeOwned(std::vector<OwnedTrafficPolicy> policies);
  QCoro::Task<void> create(OwnedTrafficPolicy policy);
  QCoro::Task<void> removeOne(std::string name);
  QCoro::Task<bool> viaHelper();
  QCoro::Task<std::string> run(std::string script);
  void save(const std::vector<OwnedTrafficPolicy>& policies);

  TrafficHelperPort& helper_;
  DesktopCommandRunner& runner_;
  StoreFile journal_;
  PolicyNameSource randomHex_;
  bool changing_ = false;
};

// Whether an inspected record is exactly the owned policy as created here.
bool trafficPolicyMatches(const OwnedTrafficPolicy& policy, const Json& record);

}  // namespace lanternwick
