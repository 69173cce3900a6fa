#include "helper_service/qos_policy_manager.h"

#include <regex>

namespace lanternwick {
namespace {

const std::regex& namePattern() {
  static const std::regex re("^lanternwick-[a-z]{1,16}-[0-9a-f]{32}$");
  return re;
}

const std::regex& executablePattern() {
  static const std::regex re("^[a-zA-Z0-9][a-zA-Z0-9 ._-]{0,95}\\.exe$", std::regex::icase);
  return re;
}

// Every value inside a script goes through here. Names and program names are validated
// already, so a refusal here is a second line of defence.
std::string quoted(const std::string& value) {
  bool ok = false;
  std::string q = powerShellQuoted(value, ok);
  return ok ? q : std::string("''");
}

}  // namespace

QosPolicyManager::QosPolicyManager(OwnedPolicyList& owned, PowerShellRunner& powerShell,
                                   HelperLog& log, TickClock ticks)
    : owned_(owned), powerShell_(powerShell), log_(log), ticks_(std::move(ticks)) {}

bool QosPolicyManager::isValidPolicyName(const std::string& name) {
  return std::regex_match(name, namePattern());
}

bool QosPolicyManager::isShaperPolicyName(const std::string& name) {
  return name.rfind("lanternwick-shaper-", 0) == 0;
}

std::string QosPolicyManager::removePolicyScript(const std::string& name) {
  return "Remove-NetQosPolicy -Name " + quoted(name) +
         " -PolicyStore ActiveStore -Confirm:$false -ErrorAction SilentlyContinue";
}

const char* QosPolicyManager::listScript() {
  return "$p = @(Get-NetQosPolicy -PolicyStore ActiveStore -ErrorAction Stop | ForEach-Object { "
         "[ordered]@{name=([string]$_.Name); executable=[string]$_.AppPathNameMatchCondition; "
         "dscp=[int]$_.DSCPAction; uploadBitsPerSecond=[long]$_.ThrottleRateAction; "
         "precedence=[int]$_.Precedence; protocol=[int]$_.IPProtocolMatchCondition; "
         "network=[int]$_.NetworkProfile; dstPortStart=[int]$_.IPDstPortStartMatchCondition; "
         "dstPortEnd=[int]$_.IPDstPortEndMatchCondition} }); "
         "ConvertTo-Json -InputObject $p -Depth 4 -Compress";
}

namespace {

// The failure's text, with its code for the caller that asked for it.
std::string refusal(std::string* code, const char* failureCode, std::string message) {
  if (code != nullptr) *code = failureCode;
  return message;
}

}  // namespace

std::string QosPolicyManager::listPolicies(std::string& policiesJson, std::string* failureCode) {
  std::string output;
  const int code = powerShell_.run(listScript(), output);
  if (code != 0)
    return refusal(failureCode, "list_failed",
                   output.empty() ? "Could not read policies." : output);
  policiesJson = output.empty() ? "[]" : output;
  return {};
}

std::string QosPolicyManager::validate(const PolicyRequest& r) {
  if (!isValidPolicyName(r.name)) return "Policy names must be lanternwick-<word>-<32 hex>.";
  if (!r.executable.empty() && (!std::regex_match(r.executable, executablePattern()) ||
                                r.executable.find("..") != std::string::npos)) {
    return "Enter an executable name such as game.exe; paths and wildcards are not supported.";
  }
  if (r.protocol != "Both" && r.protocol != "TCP" && r.protocol != "UDP") {
    return "Protocol must be Both, TCP or UDP.";
  }
  if (r.precedence < 0 || r.precedence > 255) return "Precedence must be 0-255.";
  if (r.dscp != -1 && (r.dscp < 0 || r.dscp > 63)) return "DSCP must be 0-63.";
  if (r.uploadBitsPerSecond != -1 &&
      (r.uploadBitsPerSecond < 64000 || r.uploadBitsPerSecond > 100000000000LL)) {
    return "Upload limit must be 64 kbit/s to 100 Gbit/s.";
  }
  if (r.dscp == -1 && r.uploadBitsPerSecond == -1) return "A policy needs DSCP or an upload limit.";
  if (r.dstPortStart == 0 && r.dstPortEnd == 0) return {};
  if (r.protocol == "Both") return "Port ranges need protocol TCP or UDP.";
  if (!(1 <= r.dstPortStart && r.dstPortStart <= r.dstPortEnd && r.dstPortEnd <= 65535)) {
    return "Ports must be a range within 1-65535.";
  }
  return {};
}

std::string QosPolicyManager::buildSetScript(const PolicyRequest& r) const {
  std::string s = "$ErrorActionPreference='Stop'; ";
  s += removePolicyScript(r.name) + "; ";
  s += "New-NetQosPolicy -Name " + quoted(r.name) +
       " -PolicyStore ActiveStore -NetworkProfile All -Precedence " + std::to_string(r.precedence) +
       " -IPProtocolMatchCondition " + r.protocol;
  if (!r.executable.empty()) s += " -AppPathNameMatchCondition " + quoted(r.executable);
  if (r.dstPortStart != 0) {
    s += " -IPDstPortStartMatchCondition " + std::to_string(r.dstPortStart) +
         " -IPDstPortEndMatchCondition " + std::to_string(r.dstPortEnd);
  }
  if (r.dscp != -1) s += " -DSCPAction " + std::to_string(r.dscp);
  if (r.uploadBitsPerSecond != -1) {
    s += " -ThrottleRateActionBitsPerSecond " + std::to_string(r.uploadBitsPerSecond);
  }
  s += " | Out-Null; ";
  s += confirmPolicyScript(r.name);
  return s;
}

std::string QosPolicyManager::confirmPolicyScript(const std::string& name) {
  return "(Get-NetQosPolicy -Name " + quoted(name) +
         " -PolicyStore ActiveStore -ErrorAction Stop).Name";
}

bool QosPolicyManager::confirmsPolicy(const std::string& output, const std::string& name) {
  // The name, read back from the store, is the script's last line: nothing else counts, so a
  // PowerShell that ends with code 0 without running anything is not taken for success.
  std::string last = output;
  while (!last.empty() && (last.back() == '\r' || last.back() == '\n' || last.back() == ' ')) {
    last.pop_back();
  }
  const auto newline = last.find_last_of('\n');
  if (newline != std::string::npos) last.erase(0, newline + 1);
  return last == name;
}

std::string QosPolicyManager::setPolicy(const PolicyRequest& request, std::string* failureCode) {
  if (std::string error = validate(request); !error.empty())
    return refusal(failureCode, "bad_request", error);
  const bool shaper = isShaperPolicyName(request.name);
  if (shaper) renewLease();
  std::lock_guard lock(mutex_);
  std::set<std::string> names = owned_.load();
  const bool added = names.insert(request.name).second;
  // The name is on record before the policy exists, so a crash from here on still leads to its
  // removal at the next start. Without that record, nothing is created.
  if (added && !(owned_.save(names) && owned_.load().count(request.name) == 1)) {
    log_.write("Could not record policy " + request.name + "; not created.");
    return refusal(failureCode, "not_saved", "Could not record the policy, so it was not created.");
  }
  std::string output;
  const int code = powerShell_.run(buildSetScript(request), output);
  if (code != 0) {
    log_.write("New-NetQosPolicy failed for " + request.name + ": " + output);
    return refusal(failureCode, "windows_refused",
                   output.empty() ? "Windows refused the policy." : output);
  }
  if (!confirmsPolicy(output, request.name)) {
    log_.write("New-NetQosPolicy ended without an error for " + request.name +
               ", but Windows does not list the policy; not set. Output: " +
               (output.empty() ? std::string("none") : output));
    return refusal(failureCode, "not_confirmed",
                   "Windows did not confirm the policy, so it is not in place.");
  }
  // The lease runs from the moment the policy exists, not from when the request queued for the
  // lock behind another PowerShell run.
  if (shaper) renewLease();
  if (added) log_.write("Policy set: " + request.name);
  return {};
}

std::string QosPolicyManager::removePolicy(const std::string& name, std::string* failureCode) {
  if (!isValidPolicyName(name))
    return refusal(failureCode, "not_owned", "Only Lanternwick's own policies can be removed.");
  std::lock_guard lock(mutex_);
  std::string output;
  powerShell_.run(removePolicyScript(name), output);
  std::set<std::string> names = owned_.load();
  names.erase(name);
  owned_.save(names);
  log_.write("Policy removed: " + name);
  return {};
}

void QosPolicyManager::removeAllOwned() {
  std::lock_guard lock(mutex_);
  const std::set<std::string> names = owned_.load();
  if (names.empty()) return;
  std::string script;
  for (const auto& n : names) script += removePolicyScript(n) + "; ";
  std::string output;
  powerShell_.run(script, output);
  owned_.save({});
  log_.write("Removed " + std::to_string(names.size()) + " policies left from an earlier run.");
}

void QosPolicyManager::renewLease() {
  deadline_.store(ticks_() + kLeaseMs);
}

void QosPolicyManager::checkLease() {
  std::uint64_t deadline = deadline_.load();
  if (deadline != 0) {
    if (ticks_() < deadline) return;
    // Once per lapse; a renewal between the test and the reset is kept.
    if (!deadline_.compare_exchange_strong(deadline, 0)) return;
  }
  std::lock_guard lock(mutex_);
  // A renewal that arrived while this waited for the lock keeps the policies.
  if (deadline_.load() != 0) return;
  std::set<std::string> names = owned_.load();
  std::string script;
  std::size_t removed = 0;
  for (auto it = names.begin(); it != names.end();) {
    if (isShaperPolicyName(*it)) {
      script += removePolicyScript(*it) + "; ";
      ++removed;
      it = names.erase(it);
    } else {
      ++it;
    }
  }
  // With no lease running, a shaper policy has outlived its lease (or never had one): it goes
  // as well. Nothing to remove is the usual case and does nothing.
  if (removed == 0) return;
  std::string output;
  powerShell_.run(script, output);
  owned_.save(names);
  log_.write("The app stopped renewing the upload limit; removed " + std::to_string(removed) +
             " policies.");
}

}  // namespace lanternwick
