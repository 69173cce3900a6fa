#include "app/session/machine_consent.h"

#include "app/core/atomic_file_writer.h"
#include "app/core/date_time.h"
#include "app/core/json_fields.h"

#include <system_error>

namespace lanternwick {
namespace {

constexpr std::size_t kConsentFileCap = 64 * 1024;

}  // namespace

std::string_view machineConsentName(MachineConsent consent) {
  switch (consent) {
    case MachineConsent::granted:
      return "granted";
    case MachineConsent::denied:
      return "denied";
    case MachineConsent::undecided:
      break;
  }
  return "undecided";
}

std::string_view machineConsentFileName(MachineCapability capability) {
  switch (capability) {
    case MachineCapability::networkStackStatus:
      return "network-stack-status-consent.json";
    case MachineCapability::systemEventLog:
      break;
  }
  return "system-event-log-consent.json";
}

FileMachineConsentStore::FileMachineConsentStore(std::filesystem::path appSupportDirectory,
                                                 MachineCapability capability, const Clock& clock)
    : directory_(std::move(appSupportDirectory)), capability_(capability), clock_(clock) {}

std::filesystem::path FileMachineConsentStore::filePath() const {
  return directory_ / std::string(machineConsentFileName(capability_));
}

MachineConsent FileMachineConsentStore::readNow() const {
  std::error_code ignored;
  std::filesystem::create_directories(directory_, ignored);
  const auto json = readJsonObjectFileTolerant(filePath(), kConsentFileCap);
  if (!json) return MachineConsent::undecided;
  const auto consent = json_fields::optString(*json, "consent");
  if (consent == "granted") return MachineConsent::granted;
  if (consent == "denied") return MachineConsent::denied;
  return MachineConsent::undecided;
}

QCoro::Task<MachineConsent> FileMachineConsentStore::read() {
  if (!cached_) cached_ = readNow();
  co_return *cached_;
}

QCoro::Task<void> FileMachineConsentStore::write(MachineConsent consent) {
  cached_ = consent;
  Json file = Json::object();
  file["consent"] = std::string(machineConsentName(consent));
  file["decidedAt"] = formatUtcIso8601(clock_.now());
  writeFileDirectly(filePath(), file.dump());
  co_return;
}

}  // namespace lanternwick
