/*
 * Builds the connection test's stores and its runner from the dependencies the module holds, and
 * hands ownership of each to the caller. The runner comes from the caller's withContext, or is the
 * unavailable one when no worker address is set.
 */
#include "app/features/connection_test/connection_test_module.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace lanternwick {

ConnectionTestModule::ConnectionTestModule(Dependencies deps) : deps_(std::move(deps)) {}

std::unique_ptr<SpeedTestHeroStore> ConnectionTestModule::speedTestHeroStore() const {
  // The lambda captures its own copy of the folder, so it does not depend on this module staying
  // alive.
  const auto folder = deps_.basics.dataFolder;
  return std::make_unique<SpeedTestHeroStore>(
      [folder]() -> std::optional<std::filesystem::path> { return folder; });
}

std::unique_ptr<ports::ConnectionTestRunner> ConnectionTestModule::connectionTestRunner(
    const RunnerWithContext& withContext) const {
  // Returns before any options are built, so withContext is not called without an address.
  if (deps_.workerBaseUrl.empty()) {
    return std::make_unique<ports::UnavailableConnectionTestRunner>();
  }
  ConnectionTestServiceOptions options;
  options.workerBaseUrl = QUrl(QString::fromStdString(deps_.workerBaseUrl));
  // The service reads the clock only; it takes it by a non-const pointer.
  options.clock = const_cast<Clock*>(deps_.basics.clock);
  return withContext(std::move(options));
}

std::unique_ptr<ConnectionHistoryStore> ConnectionTestModule::connectionHistoryStore() const {
  return std::make_unique<ConnectionHistoryStore>(deps_.basics.dataFolder,
                                                  ConnectionHistoryStore::kDefaultMaxEntries);
}

}  // namespace lanternwick
