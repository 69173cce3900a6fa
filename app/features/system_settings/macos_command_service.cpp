/*
 * Builds the commands that read, change and put back macOS network settings, and runs the reading
 * ones. Each operation of a fixed catalog turns a target, the default route's interface with its
 * network service, into command specs. The service finds the operation by id and resolves the
 * target, which it keeps for later calls. Reads go to the command runner with a time limit, while
 * the specs of a change or restore end in runLocalFix, which throws before running anything.
 */
#include "app/features/system_settings/macos_command_service.h"

#include "app/core/text.h"

#include <algorithm>
#include <regex>

namespace lanternwick {
namespace {

constexpr std::chrono::milliseconds kMacosReadLimit{10'000};

// An interface name as macOS prints it; anything else never reaches a command.
bool macCmdIsDevice(const std::string& device) {
  // all_of is true for an empty range, so an empty name needs its own test. "en0" passes, "en-0"
  // does not.
  return !device.empty() && device.size() <= 15 &&
         std::all_of(device.begin(), device.end(), [](char ch) {
           return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
         });
}

// Empties the directory service cache, then signals mDNSResponder to drop its own. As an action it
// overrides neither detect nor restore, so no earlier value is read or put back.
class MacosFlushDnsOperation final : public MacosLocalOperation {
 public:
  MacosFlushDnsOperation() : MacosLocalOperation("macos-flush-dns", MacosOperationKind::action) {}
  std::vector<MacosProcessSpec> apply(const MacosNetworkTarget&) const override {
    return {{"/usr/bin/dscacheutil", {"-flushcache"}, true},
            {"/usr/bin/killall", {"-HUP", "mDNSResponder"}, true}};
  }
};

class MacosRenewDhcpOperation final : public MacosLocalOperation {
 public:
  MacosRenewDhcpOperation() : MacosLocalOperation("macos-renew-dhcp", MacosOperationKind::action) {}
  std::vector<MacosProcessSpec> apply(const MacosNetworkTarget& target) const override {
    if (!macCmdIsDevice(target.device)) throw UnsafeMacosValue(id());
    return {{"/usr/sbin/ipconfig", {"set", target.device, "DHCP"}, true}};
  }
};

// What parseDetect returns, addresses joined by single spaces or "MISSING", is the form
// macosDnsServersCommand takes, so a captured value can go back to restore unchanged.
class MacosDnsServersOperation final : public MacosLocalOperation {
 public:
  MacosDnsServersOperation()
      : MacosLocalOperation("macos-dns-servers", MacosOperationKind::setting) {}
  std::optional<MacosProcessSpec> detect(const MacosNetworkTarget& target) const override {
    return MacosProcessSpec{kMacosNetworkSetup, {"-getdnsservers", target.service}, false};
  }
  std::string parseDetect(const std::string& output) const override {
    return parseMacosDnsServers(output);
  }
  std::vector<MacosProcessSpec> apply(const MacosNetworkTarget& target) const override {
    return {macosDnsServersCommand(target.service, kMacosDnsServersProposal)};
  }
  std::vector<MacosProcessSpec> restore(const MacosNetworkTarget& target,
                                        const std::string& value) const override {
    return {macosDnsServersCommand(target.service, value)};
  }
};

class MacosDelayedAckOperation final : public MacosLocalOperation {
 public:
  MacosDelayedAckOperation()
      : MacosLocalOperation("macos-delayed-ack", MacosOperationKind::setting) {}
  std::optional<MacosProcessSpec> detect(const MacosNetworkTarget&) const override {
    // With -n sysctl prints the value without its name, so the inherited parseDetect, which just
    // trims, is enough.
    return MacosProcessSpec{"/usr/sbin/sysctl", {"-n", "net.inet.tcp.delayed_ack"}, false};
  }
  std::vector<MacosProcessSpec> apply(const MacosNetworkTarget&) const override {
    return {{"/usr/sbin/sysctl", {"-w", "net.inet.tcp.delayed_ack=0"}, true}};
  }
  std::vector<MacosProcessSpec> restore(const MacosNetworkTarget&,
                                        const std::string& value) const override {
    // Accepts a single digit from 0 to 3; "MISSING" or "12" throws before a command is built.
    if (value.size() != 1 || value[0] < '0' || value[0] > '3') throw UnsafeMacosValue(id());
    return {{"/usr/sbin/sysctl", {"-w", "net.inet.tcp.delayed_ack=" + value}, true}};
  }
};

}  // namespace

std::string MacosLocalOperation::parseDetect(const std::string& output) const {
  return text::trimmed(output, text::kBlanksAndLineEnds);
}

const std::vector<std::unique_ptr<MacosLocalOperation>>& macosOptimizerCatalog() {
  // Built once and kept until the program ends, so pointers to its operations stay valid while a
  // coroutine is suspended. The list is filled with push_back because an initializer list cannot
  // hand over move-only elements.
  static const auto catalog = [] {
    std::vector<std::unique_ptr<MacosLocalOperation>> list;
    list.push_back(std::make_unique<MacosFlushDnsOperation>());
    list.push_back(std::make_unique<MacosRenewDhcpOperation>());
    list.push_back(std::make_unique<MacosDnsServersOperation>());
    list.push_back(std::make_unique<MacosDelayedAckOperation>());
    return list;
  }();
  return catalog;
}

const MacosLocalOperation* macosOperation(const std::string& id) {
  for (const auto& operation : macosOptimizerCatalog()) {
    if (operation->id() == id) return operation.get();
  }
  return nullptr;
}

const std::vector<std::string>& macosHostFixIds() {
  // Each id must also be in the catalog, because buildMacosHostSettingsPayload uses the operation
  // it finds without a null test.
  static const std::vector<std::string> ids{"macos-flush-dns", "macos-renew-dhcp",
                                            "macos-dns-servers"};
  return ids;
}

Json buildMacosHostSettingsPayload(const std::map<std::string, std::string>& macosSettings) {
  Json list = Json::array();
  for (const auto& id : macosHostFixIds()) {
    const MacosLocalOperation* operation = macosOperation(id);
    // An action has no value to read and stays "available". A setting absent from the map, as when
    // no target was found or its command could not start, is "unknown".
    std::string state = "available";
    if (operation->kind() == MacosOperationKind::setting) {
      const auto value = macosSettings.find(id);
      state = value == macosSettings.end() ? "unknown"
              : value->second == "MISSING" ? "missing"
                                           : "optimal";
    }
    list.push_back(Json{{"id", id}, {"state", state}});
  }
  return list;
}

QCoro::Task<std::string> readMacosCommand(DesktopCommandRunner& runner, std::string executable,
                                          std::vector<std::string> arguments) {
  const DesktopCommandResult result =
      co_await runner.run(std::move(executable), std::move(arguments), kMacosReadLimit);
  if (result.exitCode != 0) throw MacosFixError("Could not read macOS network settings.");
  std::string text = result.stdoutText;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  co_return text;
}

MacosCommandService::MacosCommandService(DesktopCommandRunner& runner, bool onMacos)
    : runner_(runner), onMacos_(onMacos) {}

QCoro::Task<std::optional<MacosNetworkTarget>> MacosCommandService::resolveTarget(bool refresh) {
  if (!onMacos_) co_return std::nullopt;
  if (target_ && !refresh) co_return std::optional<MacosNetworkTarget>(target_);
  // Dropped before the reads, so a failed refresh leaves no old target behind and the next call
  // tries again.
  target_.reset();
  try {
    // The interface of the default route, then the service that owns it.
    std::vector<std::string> routeArguments{"-n", "get", "default"};
    const std::string route =
        co_await readMacosCommand(runner_, "/sbin/route", std::move(routeArguments));
    static const std::regex interfaceLine(R"(interface:\s*([A-Za-z0-9]+))");
    std::smatch match;
    if (!std::regex_search(route, match, interfaceLine)) co_return std::nullopt;
    const std::string device = match[1].str();
    std::vector<std::string> orderArguments{"-listnetworkserviceorder"};
    const std::string order =
        co_await readMacosCommand(runner_, kMacosNetworkSetup, std::move(orderArguments));
    const auto devices = parseMacosServiceDevices(order);
    const auto service = devices.find(device);
    // The service name becomes a networksetup argument later, so one outside the accepted
    // characters gives no target.
    if (service == devices.end() || !isValidMacosServiceName(service->second))
      co_return std::nullopt;
    target_ = MacosNetworkTarget{device, service->second};
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  co_return std::optional<MacosNetworkTarget>(target_);
}

QCoro::Task<std::map<std::string, std::string>> MacosCommandService::detectSettings() {
  std::map<std::string, std::string> values;
  const auto target = co_await resolveTarget(false);
  if (!target) co_return values;
  for (const auto& operation : macosOptimizerCatalog()) {
    const auto spec = operation->detect(*target);
    if (!spec) continue;
    try {
      const DesktopCommandResult result =
          co_await runner_.run(spec->executable, spec->arguments, kMacosReadLimit);
      // A command that ran but failed counts as "MISSING", unlike one that could not start, which
      // gets no entry.
      values[operation->id()] =
          result.exitCode != 0 ? std::string("MISSING") : operation->parseDetect(result.stdoutText);
    } catch (const std::exception&) {
      // A command that cannot start leaves its setting out.
    }
  }
  co_return values;
}

// Tests the id before the platform, so an unknown id gets the same message on any system.
const MacosLocalOperation& MacosCommandService::refuseUnlessRunnable(const std::string& id) const {
  const MacosLocalOperation* operation = macosOperation(id);
  if (!operation) throw MacosFixError("Unknown macOS operation: " + id);
  if (!onMacos_) throw MacosFixError("macOS operations require macOS.");
  return *operation;
}

QCoro::Task<void> MacosCommandService::apply(std::string id) {
  const MacosLocalOperation& operation = refuseUnlessRunnable(id);
  const auto target = co_await resolveTarget(false);
  if (!target) throw MacosFixError("No supported default network service was found.");
  // The specs are built before runLocalFix is called, so a value the operation refuses raises
  // UnsafeMacosValue, not the beta message.
  co_await runLocalFix(operation.apply(*target));
}

QCoro::Task<std::optional<std::string>> MacosCommandService::capture(std::string id) {
  const MacosLocalOperation& operation = refuseUnlessRunnable(id);
  // None tells the caller there is no value to put back; an action gets it without a target being
  // looked up.
  if (operation.kind() == MacosOperationKind::action) co_return std::nullopt;
  const auto target = co_await resolveTarget(false);
  if (!target) throw MacosFixError("No supported default network service was found.");
  const auto spec = operation.detect(*target);
  if (!spec) co_return std::nullopt;
  // Unlike in detectSettings, an exception from the runner is not caught: it fails the capture, so
  // it cannot pass for a setting without a value.
  const DesktopCommandResult result =
      co_await runner_.run(spec->executable, spec->arguments, kMacosReadLimit);
  co_return std::optional<std::string>(
      result.exitCode != 0 ? std::string("MISSING") : operation.parseDetect(result.stdoutText));
}

QCoro::Task<void> MacosCommandService::restore(std::string id, std::string value) {
  // Comes before the id test, so on another system even an unknown id returns quietly. That is why
  // refuseUnlessRunnable, which would throw there, is not used.
  if (!onMacos_) co_return;
  const MacosLocalOperation* operation = macosOperation(id);
  if (!operation) throw MacosFixError("Unknown macOS operation: " + id);
  const auto target = co_await resolveTarget(false);
  if (!target) throw MacosFixError("No supported default network service was found.");
  co_await runLocalFix(operation->restore(*target, value));
}

QCoro::Task<void> MacosCommandService::runLocalFix(std::vector<MacosProcessSpec>) {
  throw MacosFixError(kMacosBetaMessage);
  // Never reached, but it makes the function a coroutine: the exception is held in the task and
  // surfaces when that is awaited.
  co_return;
}

}  // namespace lanternwick
