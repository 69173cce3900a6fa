#pragma once

#include "app/features/monitoring/incident_models.h"
#include "app/platform/desktop_command_runner.h"

#include <QCoroTask>

#include <string>
#include <vector>

namespace lanternwick {

// One entry of the Application or System log (Critical and Error entries).
struct EventLogEntry {
  std::string source;
  int eventId = 0;
  std::string level;
  DateTime timestamp;
  std::string message;
};

// Reads the network-related events Windows logged in the last two hours (DHCP, DNS, Wi-Fi,
// adapter drivers) through Get-WinEvent and classifies them. Never fails.
class WindowsNetworkEventService {
 public:
  explicit WindowsNetworkEventService(DesktopCommandRunner& runner) : runner_(runner) {}
  virtual ~WindowsNetworkEventService() = default;

  virtual QCoro::Task<std::vector<NetworkEvent>> collect();
  static std::vector<NetworkEvent> parseEvents(const std::string& text);
  // The PowerShell script that reads one log (providers: empty for all).
  static std::string queryScript(const std::string& log, const std::vector<std::string>& providers);
  static NetworkEventKind classify(const std::string& provider, int eventId);

 private:
  DesktopCommandRunner& runner_;
};

// Consecutive results on different networks.
struct NetworkChangeNotice {
  DateTime at;
  std::optional<std::string> fromInterface;
  std::optional<std::string> toInterface;
  std::string summary() const;
};

std::vector<NetworkChangeNotice> detectNetworkChanges(
    const std::vector<ConnectionTestResult>& results);

// The plain-text block of recent Windows events given to the AI doctor.
std::string buildSystemEventEvidence(const std::vector<NetworkEvent>& events, const DateTime& now,
                                     const std::vector<EventLogEntry>& entries);

}  // namespace lanternwick
