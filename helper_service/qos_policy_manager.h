#pragma once

#include "helper_service/helper_log.h"
#include "helper_service/owned_policy_list.h"
#include "helper_service/powershell_runner.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace lanternwick {

// The decoded "qos_set" request.
struct PolicyRequest {
  std::string name;
  std::string executable;
  std::string protocol = "Both";
  std::int32_t precedence = 20;
  std::int32_t dscp = -1;
  std::int64_t uploadBitsPerSecond = -1;
  std::int32_t dstPortStart = 0;
  std::int32_t dstPortEnd = 0;
};

// Creates, lists and removes Windows QoS policies through PowerShell, keeps the list of the
// ones it created, and removes the upload limiter's ("lanternwick-shaper-…") when the
// application stops renewing their lease. Error texts are empty on success; with a failure, `code`
// (when given) receives its stable code, which the program words in its own language. A policy
// counts as set only when the store, read back in the same run, lists it.
class QosPolicyManager {
 public:
  using TickClock = std::function<std::uint64_t()>;  // milliseconds, monotonic

  QosPolicyManager(OwnedPolicyList& owned, PowerShellRunner& powerShell, HelperLog& log,
                   TickClock ticks);

  std::string listPolicies(std::string& policiesJson, std::string* code = nullptr);
  std::string setPolicy(const PolicyRequest& request, std::string* code = nullptr);
  static std::string validate(const PolicyRequest& request);
  std::string removePolicy(const std::string& name, std::string* code = nullptr);
  void removeAllOwned();
  void checkLease();
  void renewLease();

  static bool isValidPolicyName(const std::string& name);
  static bool isShaperPolicyName(const std::string& name);
  static std::string removePolicyScript(const std::string& name);
  static const char* listScript();
  // The read-back that ends every set script: prints the policy's name from the store.
  static std::string confirmPolicyScript(const std::string& name);
  static bool confirmsPolicy(const std::string& output, const std::string& name);

  static constexpr std::uint64_t kLeaseMs = 15000;

 private:
  std::string buildSetScript(const PolicyRequest& request) const;

  OwnedPolicyList& owned_;
  PowerShellRunner& powerShell_;
  HelperLog& log_;
  TickClock ticks_;
  std::mutex mutex_;
  std::atomic<std::uint64_t> deadline_{0};
};

}  // namespace lanternwick
