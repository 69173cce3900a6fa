/*
 * Keeps the user's decision for one capability in a small JSON file and in memory. The first
 * read() loads the file through readNow(); after that, or after any write(), the cached value
 * answers and the file is not read again. A damaged or unknown entry becomes undecided, so it can
 * never pass for a grant.
 */
#include "app/session/machine_consent.h"

#include "app/core/date_time.h"
#include "app/core/json_fields.h"

#include <QDebug>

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

// The clock is held by reference and must outlive the store.
FileMachineConsentStore::FileMachineConsentStore(std::filesystem::path appSupportDirectory,
                                                 MachineCapability capability, const Clock& clock)
    : capability_(capability),
      file_(std::move(appSupportDirectory) / std::string(machineConsentFileName(capability)), {},
            kConsentFileCap),
      clock_(clock) {}

MachineConsent FileMachineConsentStore::readNow() {
  const auto json = file_.readJsonObject();
  // Set on each file read and cleared on success. An object with a missing or unknown "consent"
  // therefore gives undecided with no failure, which tells it apart from a file that could not be
  // read.
  readFailure_ = json ? std::nullopt : std::optional<ReadFailure>(json.failure());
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
  // Cached before the write is awaited, so a read() that runs in the meantime already returns the
  // new decision.
  cached_ = consent;
  Json body = Json::object();
  body["consent"] = std::string(machineConsentName(consent));
  body["decidedAt"] = formatUtcIso8601(clock_.now());
  // The decision holds for this run even when the file cannot be written.
  const auto outcome = co_await file_.write(body.dump());
  if (!outcome) {
    qWarning().noquote() << "The consent could not be saved:"
                         << QString::fromStdString(outcome.error);
  }
}

}  // namespace lanternwick
