#pragma once

#include "app/core/clock.h"
#include "app/core/store_file.h"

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

// One capability's consent: {"consent": <name>, "decidedAt": <UTC ISO-8601>}, replaced atomically
// (a file that is not a JSON object kept aside first, nothing written through a link or over a
// folder at the name). Read once per process, then the cached value is the truth. Anything but
// exactly "granted" or "denied", or any failure, reads as undecided.
class FileMachineConsentStore {
 public:
  FileMachineConsentStore(std::filesystem::path appSupportDirectory, MachineCapability capability,
                          const Clock& clock = SystemClock::instance());

  QCoro::Task<MachineConsent> read();
  // Caches the consent first; a failed write is ignored and the cached value stays in force.
  QCoro::Task<void> write(MachineConsent consent);

  MachineCapability capability() const { return capability_; }
  const std::filesystem::path& filePath() const { return file_.path(); }
  // Why the file gave no decision when it was read (none when it held an object).
  std::optional<ReadFailure> readFailure() const { return readFailure_; }

 private:
  MachineConsent readNow();

  MachineCapability capability_;
  StoreFile file_;
  const Clock& clock_;
  std::optional<MachineConsent> cached_;
  std::optional<ReadFailure> readFailure_;
};

}  // namespace lanternwick
