// The AI doctor members: the evidence the AI doctor reads, forwards to its controller part, and
// the host through which that part reaches the rest of the application.
#include "app/session/app_controller.h"

#include "app/features/ai_doctor/windows_crash_discovery.h"
#include "app/features/diagnostics/windows_evidence_service.h"
#include "app/features/gaming/udp_peer_report.h"
#include "app/features/monitoring/icmp_echo_probe.h"

#include "lanternwick/build_settings.h"

#include <QUrl>

#include "app/features/system_settings/ai_host_fixes.h"
#include "app/l10n/app_strings.h"

namespace lanternwick {
AiDoctorHost AppController::aiDoctorHost() {
  AiDoctorHost host;
  host.notify = [this] { _safeNotify(); };
  host.event = [this](std::string name, Json properties) {
    sendEvent(std::move(name), std::move(properties));
  };
  host.reportError = [this](std::exception_ptr error, Json context) {
    reportError(std::move(error), std::move(context));
  };
  // The return type has to be spelled out: left to deduction, the lambda would return a copy of
  // the whole history instead of a reference to the controller's own list.
  host.history = [this]() -> const std::vector<ConnectionTestResult>& {
    return connectionHistory();
  };
  // Like the other callbacks here, this captures the controller and no data, so a call sees the
  // state of that moment and the host must not be used after the controller is gone.
  host.pathEvidence = [this] { return pathEvidenceForAi(); };
  // The state of the settings the AI may propose, on the systems whose settings it may change.
  host.hostSettings = [this] {
    if (optimization_->onMacos())
      return buildMacosHostSettingsPayload(optimization_->macosSettings());
    // On a system that is neither macOS nor Windows the answer is an empty array, not null, so the
    // reader finds the same kind of value with no entries in it.
    if (!platform().windows()) return Json::array();
    return buildHostSettingsPayload(optimization_->detectedSettings(),
                                    optimization_->recommendations());
  };
  host.setLastError = [this](std::optional<std::string> text) { setLastError(std::move(text)); };
  return host;
}

namespace {

// The crash timeline's dump list comes from the same search the AI doctor's dump tool runs.
class AiDoctorCrashDumpFinder final : public CrashDumpFinder {
 public:
  QCoro::Task<CrashDumpSearch> discover(DateTime now) override {
    // The two clocks' durations may differ in unit, so the time since the epoch is converted
    // explicitly; a finer fraction than the system clock holds is cut off.
    const std::chrono::system_clock::time_point at(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            now.instant.time_since_epoch()));
    auto search = WindowsCrashDiscovery::discover(at);
    const CrashDiscoveryResult found = co_await std::move(search);
    CrashDumpSearch result;
    for (const auto& dump : found.dumps) {
      FoundCrashDump entry;
      entry.path = dump.path;
      entry.locationLabel = dump.location;
      entry.modifiedAt = DateTime::local(dump.modified);
      entry.sizeBytes = static_cast<std::int64_t>(dump.size);
      entry.userProcessSummary = dump.canSummarize;
      result.dumps.push_back(std::move(entry));
    }
    // Both marks travel with the list so that a short or empty one can be told from a complete
    // search: some places could not be read, or the search stopped before its end.
    result.unreadableLocations = found.unreadableLocations;
    result.stoppedEarly = found.truncated;
    co_return result;
  }
};

}  // namespace

std::unique_ptr<WindowsEvidenceService> AppController::makeWindowsEvidenceService() {
  // The service gets the bare host name: scheme, port and path of the base URL are dropped, and a
  // URL without a host gives an empty string.
  const std::string domain =
      QUrl(QString::fromUtf8(build_settings::kWebsiteBaseUrl)).host().toStdString();
  return std::make_unique<WindowsEvidenceService>(
      factory_->runner(), std::make_shared<AiDoctorCrashDumpFinder>(), evidenceRedactor_, domain);
}

std::function<QCoro::Task<std::string>(std::uint32_t)> AppController::makeWindowsUdpPeerTool() {
  std::shared_ptr<WindowsUdpDiscovery> discovery = factory_->windowsUdpDiscovery();
  // One probe, built with a five second limit, serves the calls made through the returned
  // function. The closure holds shared ownership of the probe and the discovery and does not
  // capture the controller, so both live as long as the closure does.
  auto echo = std::make_shared<IcmpEchoProbe>(factory_->runner(), std::chrono::seconds(5));
  return [discovery, echo](std::uint32_t pid) { return findUdpPeers(discovery, echo, pid); };
}

std::string AppController::redactMachineEvidence(const std::string& text) const {
  return evidenceRedactor_->redact(text);
}

QCoro::Task<void> AppController::requestCopilotAnalysis(std::optional<std::string> question,
                                                        std::string source) {
  // This is no coroutine of its own: it hands back the inner task, with both arguments already
  // moved into that call.
  return aiDoctor_->requestCopilotAnalysis(std::move(question), std::move(source));
}

}  // namespace lanternwick
