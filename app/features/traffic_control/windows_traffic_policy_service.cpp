/*
 * Replaces and removes the application's own QoS policies, either through the helper or through
 * PowerShell. replace reads the journal and the live policies, refuses on any conflict, journals
 * old and new policies together, and only then removes, creates and confirms them one at a time.
 * restore removes what the journal lists and empties it afterwards. Both hold changing_ for their
 * whole run, and both rely on inspect and trafficPolicyMatches to decide whether a live policy is
 * still the recorded one.
 */
#include "app/features/traffic_control/windows_traffic_policy_service.h"

#include "app/core/text.h"
#include "app/features/traffic_control/traffic_failure.h"

#include <algorithm>
#include <set>

namespace lanternwick {

using namespace std::chrono_literals;

namespace {

// Missing and null both become empty text, which replace treats as a policy without a program
// condition. Other kinds are compared by their JSON text.
std::string policyText(const Json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// Text that looks like a number gives none, so it can never match an expected value. Floats are
// truncated: 20.0 becomes 20.
std::optional<std::int64_t> policyInt(const Json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || !it->is_number()) return std::nullopt;
  return it->is_number_float() ? static_cast<std::int64_t>(it->get<double>())
                               : it->get<std::int64_t>();
}

std::vector<Json> policyRecordsNamed(const std::vector<Json>& records, const std::string& name) {
  std::vector<Json> out;
  const std::string wanted = text::asciiLower(name);
  for (const auto& r : records) {
    if (text::asciiLower(policyText(r, "name")) == wanted) out.push_back(r);
  }
  return out;
}

constexpr const char* kJournalUnreadable = "The traffic recovery journal cannot be read.";

// The policies the journal's text lists; throws a format failure when it is not a journal.
std::vector<OwnedTrafficPolicy> journalPolicies(const std::string& text) {
  const auto parsed = parseJsonTolerant(text);
  if (!parsed || !parsed->is_object()) throw TrafficFailure::format(kJournalUnreadable);
  const auto version = parsed->find("version");
  const auto policies = parsed->find("policies");
  // Any mismatch throws instead of yielding an empty list, since an empty list would tell replace
  // and restore that nothing needs removing.
  if (version == parsed->end() || *version != Json(1) || policies == parsed->end() ||
      !policies->is_array()) {
    throw TrafficFailure::format(kJournalUnreadable);
  }
  std::vector<OwnedTrafficPolicy> out;
  // An exception from one entry rejects the whole journal, so no recorded policy is dropped
  // unnoticed.
  for (const auto& element : *policies) out.push_back(OwnedTrafficPolicy::fromJson(element));
  return out;
}

// Gives journal_ a yes-or-no form of the same reader that pendingRecovery uses, so both agree on
// what counts as a journal.
bool isWholeJournal(const std::string& text) {
  try {
    journalPolicies(text);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// An unset DSCP is expected as -1 and an unset upload limit as 0. The fixed numbers must stay in
// step with what create requests, otherwise a policy just created would fail its confirmation. A
// record lacking a field gives none and does not match. The recorded executable is not lowered
// here, so it must already be lower case.
bool trafficPolicyMatches(const OwnedTrafficPolicy& p, const Json& r) {
  return text::asciiLower(policyText(r, "name")) == text::asciiLower(p.name) &&
         text::asciiLower(policyText(r, "executable")) == p.executable &&
         policyInt(r, "dscp") == std::optional<std::int64_t>(p.dscp.value_or(-1)) &&
         policyInt(r, "uploadBitsPerSecond") ==
             std::optional<std::int64_t>(p.uploadBitsPerSecond.value_or(0)) &&
         policyInt(r, "precedence") == std::optional<std::int64_t>(20) &&
         policyInt(r, "protocol") == std::optional<std::int64_t>(0) &&
         policyInt(r, "network") == std::optional<std::int64_t>(7);
}

// The helper and the runner are kept as references and must outlive this service.
WindowsTrafficPolicyService::WindowsTrafficPolicyService(TrafficHelperPort& helper,
                                                         DesktopCommandRunner& runner,
                                                         std::filesystem::path journalFile,
                                                         PolicyNameSource randomHex)
    : helper_(helper),
      runner_(runner),
      journal_(std::move(journalFile), isWholeJournal),
      randomHex_(std::move(randomHex)) {}

// Asked anew before each operation, so the route can change in the middle of a replace; the steps
// must therefore behave alike on both routes.
QCoro::Task<bool> WindowsTrafficPolicyService::viaHelper() {
  const auto status = co_await helper_.status();
  co_return status && status->enabled;
}

// The script is inserted as program text without escaping, so callers must pass only fixed text,
// generated names, validated executable names and numbers.
QCoro::Task<std::string> WindowsTrafficPolicyService::run(std::string script) {
  // 'Stop' makes cmdlet errors reach the catch block, which turns them into exit code 1, the one
  // sign of failure checked below. The encoding is set to UTF-8 without a byte order mark so that
  // the output can be parsed as JSON.
  std::vector<std::string> args = {
      "-NoProfile",
      "-NonInteractive",
      "-WindowStyle",
      "Hidden",
      "-Command",
      "$ErrorActionPreference='Stop';[Console]::OutputEncoding=[System.Text.UTF8Encoding]::new("
      "$false);try { " +
          script + " } catch { [Console]::Error.WriteLine($_);exit 1 }"};
  const auto result = co_await runner_.run("powershell.exe", std::move(args), 20s);
  if (result.exitCode != 0) {
    throw TrafficFailure::state(
        "Windows could not complete the QoS operation. Administrator permission or a supported "
        "Windows edition may be required.");
  }
  co_return result.stdoutText;
}

QCoro::Task<std::vector<Json>> WindowsTrafficPolicyService::inspect() {
  std::vector<Json> records;
  if (co_await viaHelper()) {
    const auto listed = co_await helper_.listPolicies();
    if (!listed)
      throw TrafficFailure::state("Lanternwick Helper could not read the traffic policies.");
    // Lowers the names as the PowerShell script does, so records from both routes look the same to
    // callers.
    for (const auto& entry : *listed) {
      Json copy = entry;
      copy["name"] = text::asciiLower(policyText(entry, "name"));
      records.push_back(std::move(copy));
    }
    co_return records;
  }
  const std::string out = co_await run(
      "@(Get-NetQosPolicy -PolicyStore ActiveStore -ErrorAction Stop | ForEach-Object { "
      "@{name=([string]$_.Name).ToLowerInvariant(); executable=$_.AppPathNameMatchCondition; "
      "dscp=[int]$_.DSCPAction; uploadBitsPerSecond=[long]$_.ThrottleRateAction; "
      "precedence=[int]$_.Precedence; protocol=[int]$_.IPProtocolMatchCondition; "
      "network=[int]$_.NetworkProfile} }) | ConvertTo-Json -Depth 4 -Compress");
  // An empty list piped into ConvertTo-Json prints nothing, so blank output means no policies and
  // is not an error.
  const auto trimmed = out.find_first_not_of(" \t\r\n");
  if (trimmed == std::string::npos) co_return records;
  const auto parsed = parseJsonTolerant(out);
  if (!parsed) {
    throw TrafficFailure::state(
        "Windows could not complete the QoS operation. Administrator permission or a supported "
        "Windows edition may be required.");
  }
  // The pipeline unrolls a list of one, so a single policy arrives as a bare object and is wrapped
  // again here.
  const Json list = parsed->is_array() ? *parsed : Json::array({*parsed});
  for (const auto& entry : list) {
    if (entry.is_object()) records.push_back(entry);
  }
  co_return records;
}

// Only a missing file means nothing to recover. One that exists but cannot be read throws, which
// stops replace and restore before they change a policy.
QCoro::Task<std::vector<OwnedTrafficPolicy>> WindowsTrafficPolicyService::pendingRecovery() {
  const auto text = journal_.readBytes();
  if (text.missing()) co_return std::vector<OwnedTrafficPolicy>{};
  if (!text) throw TrafficFailure::format(kJournalUnreadable);
  co_return journalPolicies(*text);
}

// Rewrites the whole journal instead of appending; an empty list still leaves a valid document
// with version and policies.
void WindowsTrafficPolicyService::save(const std::vector<OwnedTrafficPolicy>& policies) {
  Json doc = Json::object();
  doc["version"] = 1;
  Json list = Json::array();
  for (const auto& p : policies) list.push_back(p.toJson());
  doc["policies"] = std::move(list);
  const std::string text = doc.dump();
  // Landed and read back before Windows is touched: the journal is what a crash leaves.
  const auto written = journal_.writeBlocking(text);
  const auto back = journal_.readBytes();
  if (!written || !back || *back != text) {
    throw TrafficFailure::state("Could not verify the traffic recovery journal.");
  }
}

// The policy is taken by value because a coroutine can outlive the caller's argument once it
// suspends.
QCoro::Task<void> WindowsTrafficPolicyService::create(OwnedTrafficPolicy p) {
  if (co_await viaHelper()) {
    HelperPolicyRequest request;
    request.name = p.name;
    // Must equal the precedence in the script below and in trafficPolicyMatches.
    request.precedence = 20;
    request.executable = p.executable;
    request.dscp = p.dscp;
    request.uploadBitsPerSecond = p.uploadBitsPerSecond;
    const auto refused = co_await helper_.setPolicy(std::move(request));
    if (refused) throw TrafficFailure::state(refused->message, refused->code);
    co_return;
  }
  // An unset value leaves the whole parameter out; a DSCP of 46 becomes "-DSCPAction 46".
  const std::string d = p.dscp ? "-DSCPAction " + std::to_string(*p.dscp) : std::string();
  const std::string t = p.uploadBitsPerSecond ? "-ThrottleRateActionBitsPerSecond " +
                                                    std::to_string(*p.uploadBitsPerSecond)
                                              : std::string();
  co_await run("New-NetQosPolicy -Name '" + p.name +
               "' -PolicyStore ActiveStore -NetworkProfile All -Precedence 20 "
               "-IPProtocolMatchCondition Both -AppPathNameMatchCondition '" +
               p.executable + "' " + d + " " + t + " -ErrorAction Stop | Out-Null");
}

// Removes by name alone; removeOwned has to establish first that the live policy is the recorded
// one.
QCoro::Task<void> WindowsTrafficPolicyService::removeOne(std::string name) {
  if (co_await viaHelper()) {
    const auto refused = co_await helper_.removePolicy(name);
    if (refused) throw TrafficFailure::state(refused->message, refused->code);
    co_return;
  }
  co_await run("Remove-NetQosPolicy -Name '" + name +
               "' -PolicyStore ActiveStore -Confirm:$false -ErrorAction Stop");
}

// Goes on after a failure so that one stuck policy does not keep the others in place, and throws a
// single joined message at the end. Callers may therefore empty the journal only when this returns
// normally.
QCoro::Task<void> WindowsTrafficPolicyService::removeOwned(
    std::vector<OwnedTrafficPolicy> policies) {
  std::vector<std::string> failures;
  for (const auto& policy : policies) {
    try {
      const auto before = policyRecordsNamed(co_await inspect(), policy.name);
      // Already gone counts as done. This makes a repeated restore possible and lets the cleanup
      // in replace pass policies that were never created.
      if (before.empty()) continue;
      if (before.size() != 1 || !trafficPolicyMatches(policy, before.front())) {
        throw TrafficFailure::state(
            "A recorded policy was edited externally; it was left untouched.");
      }
      co_await removeOne(policy.name);
      // Looks again, since a command that reports success is not taken as proof of removal.
      if (!policyRecordsNamed(co_await inspect(), policy.name).empty()) {
        throw TrafficFailure::state("A traffic policy could not be removed.");
      }
    } catch (const std::exception& e) {
      failures.push_back(trafficDisplayText(e));
    }
  }
  if (failures.empty()) co_return;
  std::string joined;
  for (const auto& f : failures) joined += (joined.empty() ? "" : "; ") + f;
  throw TrafficFailure::state("Some traffic policies could not be restored: " + joined);
}

QCoro::Task<void> WindowsTrafficPolicyService::replace(std::vector<TrafficPolicySpec> specs,
                                                       bool optIn) {
  if (!optIn) {
    throw TrafficFailure::state(
        "Application traffic changes require explicit opt-in and a build that permits system "
        "writes.");
  }
  if (changing_) throw TrafficFailure::state("Another traffic change is in progress.");
  std::set<std::string> executables;
  for (const auto& s : specs) executables.insert(s.executable);
  // The set is smaller than the list when an executable appears twice.
  if (specs.size() > 32 || executables.size() != specs.size()) {
    throw TrafficFailure::invalidArgument("Use at most 32 unique application policies.");
  }
  // No suspension lies between testing the flag and setting it, so a second call resumed on the
  // same thread finds it set. Release clears it on return, on an exception and when the coroutine
  // is destroyed.
  changing_ = true;
  struct Release {
    bool* flag;
    ~Release() { *flag = false; }
  } release{&changing_};

  const auto recorded = co_await pendingRecovery();
  const auto existing = co_await inspect();
  std::set<std::string> recordedNames;
  for (const auto& r : recorded) recordedNames.insert(text::asciiLower(r.name));
  // Checked for all recorded policies before anything is changed, so an outside edit stops the
  // replace with the system as it was.
  for (const auto& r : recorded) {
    const auto same = policyRecordsNamed(existing, r.name);
    if (same.size() > 1 || (same.size() == 1 && !trafficPolicyMatches(r, same.front()))) {
      throw TrafficFailure::state(
          "A recorded traffic policy was changed outside Lanternwick. Review it before "
          "continuing.");
    }
  }
  // Recorded policies are skipped because they are about to be removed. Any other policy blocks
  // the change if it names no program, holds a wildcard or ends in the same file name:
  // "c:\apps\game.exe" conflicts with "game.exe".
  for (const auto& spec : specs) {
    for (const auto& record : existing) {
      if (recordedNames.contains(text::asciiLower(policyText(record, "name")))) continue;
      const std::string path = text::asciiLower(policyText(record, "executable"));
      const auto slash = path.find_last_of("/\\");
      const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
      if (path.empty() || path.find_first_of("*?") != std::string::npos ||
          last == spec.executable) {
        throw TrafficFailure::state("An existing QoS policy may cover " + spec.executable +
                                    ". Lanternwick will not override it.");
      }
    }
  }
  std::vector<OwnedTrafficPolicy> fresh;
  for (const auto& spec : specs) fresh.emplace_back("lanternwick-adaptive-" + randomHex_(), spec);
  // With two recorded and three fresh policies the journal lists five, so whichever of them exist
  // after an interruption, restore can find them.
  std::vector<OwnedTrafficPolicy> all = recorded;
  all.insert(all.end(), fresh.begin(), fresh.end());
  save(all);

  // Carries the message out of the handler, because co_await is not allowed inside a catch block
  // and the cleanup needs it.
  std::optional<std::string> failure;
  try {
    // The old policies go first, so an old and a new one for the same program do not stand side by
    // side.
    co_await removeOwned(recorded);
    for (const auto& p : fresh) {
      co_await create(p);
      const auto records = policyRecordsNamed(co_await inspect(), p.name);
      if (records.size() != 1 || !trafficPolicyMatches(p, records.front())) {
        throw TrafficFailure::state("Windows did not confirm the requested application policy.");
      }
    }
    // The journal shrinks to the new policies only after each was confirmed. If this write fails,
    // the cleanup below removes them too.
    save(fresh);
    co_return;
  } catch (const std::exception& e) {
    failure = trafficDisplayText(e);
  }
  // Rethrowing keeps the original kind, which the display text already carries.
  try {
    // Ends with no owned policies; the earlier ones are not recreated. If a removal fails, the
    // journal is not emptied and a later restore can try again.
    co_await removeOwned(all);
    save({});
  } catch (const std::exception& cleanup) {
    throw TrafficFailure::state("Traffic changes failed and cleanup needs attention: " +
                                trafficDisplayText(cleanup));
  }
  throw std::runtime_error(*failure);
}

QCoro::Task<void> WindowsTrafficPolicyService::restore() {
  if (changing_) throw TrafficFailure::state("Another traffic change is in progress.");
  changing_ = true;
  struct Release {
    bool* flag;
    ~Release() { *flag = false; }
  } release{&changing_};
  const auto recorded = co_await pendingRecovery();
  co_await removeOwned(recorded);
  // Reached only when each recorded policy is gone; emptying the journal earlier would lose track
  // of those still active.
  save({});
}

}  // namespace lanternwick
