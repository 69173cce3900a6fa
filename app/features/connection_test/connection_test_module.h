#pragma once

#include "app/core/feature_module_basics.h"
#include "app/features/connection_test/connection_history_store.h"
#include "app/features/connection_test/connection_test_ports.h"
#include "app/features/connection_test/connection_test_service.h"
#include "app/features/connection_test/speed_test_hero_store.h"

#include <functional>
#include <memory>
#include <string>

namespace lanternwick {

// The connection test feature's module (the test run, its history and the hero experiment's
// store): builds the feature's services from the dependencies the program hands it. Building
// starts nothing: no file is read and nothing is sent.
class ConnectionTestModule {
 public:
  struct Dependencies {
    FeatureModuleBasics basics;
    // The speed-test worker; empty: this process has none and every test fails as if it could
    // not be reached.
    std::string workerBaseUrl;
  };

  // Makes the runner over the test service with these options, adding the readers that
  // complete each result's context (the link details and the network identity, which the
  // network awareness feature reads).
  using RunnerWithContext =
      std::function<std::unique_ptr<ports::ConnectionTestRunner>(ConnectionTestServiceOptions)>;

  explicit ConnectionTestModule(Dependencies deps);

  std::unique_ptr<SpeedTestHeroStore> speedTestHeroStore() const;
  // A test service of its own against the worker, made by `withContext`; without a worker, the
  // runner whose every test fails as if the worker could not be reached.
  std::unique_ptr<ports::ConnectionTestRunner> connectionTestRunner(
      const RunnerWithContext& withContext) const;
  // The results kept in the data folder, the newest 100.
  std::unique_ptr<ConnectionHistoryStore> connectionHistoryStore() const;

 private:
  Dependencies deps_;
};

}  // namespace lanternwick
