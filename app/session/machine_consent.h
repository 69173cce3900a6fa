#pragma once

#include "app/core/clock.h"

#include <QCoroTask>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lanternwick {

// The user's yes or no to one kind of reading of this computer's system state.
enum class MachineConsent { undecided, granted, denied };

// "undecided", "granted" or "denied".
std::string_view machineConsentName(MachineConsent consent);

// What a consent is for; each names its file in the application-support folder.
enum class MachineCapability {
  systemEventLog,      // "system-event-log-consent.json"
  networkStackStatus,  // "network-stack-status-consent.json"
};

std::string_view machineConsentFileName(MachineCapability capability);

// One capability's consent: {"consent": <name>, "decidedAt": <UTC ISO-8601>}, written in place.
// Read once per process, then the cached value is the truth. Anything but exactly "granted" or
// "denied", or any failure, reads as undecided.
class FileMachineConsentStore {
 public:
  FileMachineConsentStore(std::filesystem::path appSupportDirectory, MachineCapability capability,
                          const Clock& clock = SystemClock::instance());

  QCoro::Task<MachineConsent> read();
  // Caches the consent first; a failed write is ignored and the cached value stays in force.
  QCoro::Task<void> write(MachineConsent consent);

  MachineCapability capability() const { return capability_; }
  std::filesystem::path filePath() const;

 private:
  MachineConsent readNow() const;

  std::filesystem::path directory_;
  MachineCapability capability_;
  const Clock& clock_;
  std::optional<MachineConsent> cached_;
};

}  // namespace lanternwick
