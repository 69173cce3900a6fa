/*
 * Assembles the collaborators of one wake from plain settings. makeWatchWakeRunner builds a single
 * identity store and uses it twice: telemetry reaches it through StoredIdentityOnly, and the
 * hasIdentity callback asks it directly, so both see the same stored identity. The callbacks
 * capture shared pointers and a URL by value, which keeps them usable after the settings are gone.
 */
#include "app/features/watch_probe/watch_probe_runner.h"

#include "app/features/identity/file_desktop_billing_identity_store.h"
#include "app/features/telemetry/http_app_telemetry_service.h"
#include "app/net/http_client.h"
#include "app/platform/qt_keychain_secure_key_storage.h"

#include <QNetworkInterface>

namespace lanternwick {

QCoro::Task<DesktopBillingIdentity> StoredIdentityOnly::loadOrCreate() {
  auto reading = store_->readStored();
  std::optional<DesktopBillingIdentity> stored = co_await std::move(reading);
  // The return type has no way to say "none", so a missing identity has to leave as an exception.
  if (!stored) throw IdentityStoreError(kUnavailable);
  co_return *stored;
}

std::vector<std::string> systemInterfaceNames() {
  std::vector<std::string> names;
  for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
    names.push_back(nic.name().toStdString());
  }
  return names;
}

std::unique_ptr<WatchProbeRunner> makeWatchWakeRunner(WatchWakeSettings settings) {
  // The identity store as the program builds it at start-up.
  std::shared_ptr<SecureKeyStorage> keys =
      settings.keyStorage ? settings.keyStorage : std::make_shared<QtKeychainSecureKeyStorage>();
  auto identity = std::make_shared<SecureDesktopBillingIdentityStore>(
      keys, std::make_shared<FileDesktopBillingIdentityStore>(settings.supportFolder));
  auto telemetry = std::make_shared<HttpAppTelemetryService>(
      settings.apiBaseUrl, settings.supportFolder, std::make_shared<StoredIdentityOnly>(identity));

  WatchProbeRunner::Parts parts;
  parts.log = std::make_shared<WatchProbeLog>(settings.supportFolder, SystemClock::instance());
  const QUrl worker(QString::fromStdString(settings.workerBaseUrl));
  parts.lightCheck = [worker]() -> QCoro::Task<LightCheckResult> {
    // The check's own client: its transfers end with it, also when the check fails.
    auto client = std::make_unique<HttpClient>();
    auto checking = runLightCheck(*client, worker);
    // runLightCheck works on a reference to the client, so the await belongs inside this
    // coroutine. Handing back the unawaited task would destroy the client while the check still
    // needs it.
    co_return co_await std::move(checking);
  };
  parts.interfaceNames =
      settings.interfaceNames ? settings.interfaceNames : std::function(systemInterfaceNames);
  // A lambda coroutine keeps its captures in the closure and not in its own frame, so this
  // function object must outlive the task it returns.
  parts.hasIdentity = [identity]() -> QCoro::Task<bool> {
    auto reading = identity->readStored();
    const auto stored = co_await std::move(reading);
    co_return stored.has_value();
  };
  parts.emit = [telemetry](std::string name, Json properties) -> QCoro::Task<void> {
    auto sending = telemetry->event(std::move(name), std::move(properties));
    co_await std::move(sending);
  };
  return std::make_unique<WatchProbeRunner>(std::move(parts));
}

}  // namespace lanternwick
