#pragma once

#include "app/features/identity/secure_desktop_billing_identity_store.h"
#include "app/features/watch_probe/watch_probe.h"
#include "app/platform/secure_key_storage.h"

#include <QCoroTask>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lanternwick {

// The identity store of a wake: the identity already stored, never a new one. A wake runs
// without the window and must not make an installation an identity of its own.
class StoredIdentityOnly final : public DesktopBillingIdentityStore {
 public:
  static constexpr const char* kUnavailable = "identity unavailable";

  explicit StoredIdentityOnly(std::shared_ptr<SecureDesktopBillingIdentityStore> store)
      : store_(std::move(store)) {}
  // Throws IdentityStoreError("identity unavailable") when none is stored.
  QCoro::Task<DesktopBillingIdentity> loadOrCreate() override;

 private:
  std::shared_ptr<SecureDesktopBillingIdentityStore> store_;
};

// What a wake needs from the build and the machine.
struct WatchWakeSettings {
  std::filesystem::path supportFolder;  // the log and the identity's fallback file live here
  std::string apiBaseUrl;               // telemetry goes here
  std::string workerBaseUrl;            // the light check measures against this worker
  std::shared_ptr<SecureKeyStorage> keyStorage;              // null: the system's key store
  std::function<std::vector<std::string>()> interfaceNames;  // null: this computer's
};

// The names of this computer's network interfaces.
std::vector<std::string> systemInterfaceNames();

// The runner of one wake with its real parts: the log in the support folder, the light check
// over an HTTP client of its own (gone when the check ends, also when it fails), the interface
// names, whether an identity is stored, and telemetry that sends with the stored identity only.
std::unique_ptr<WatchProbeRunner> makeWatchWakeRunner(WatchWakeSettings settings);

}  // namespace lanternwick
