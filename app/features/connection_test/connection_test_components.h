#pragma once

#include "app/features/connection_test/connection_history_store.h"
#include "app/features/connection_test/connection_test_ports.h"
#include "app/features/connection_test/speed_test_hero_store.h"

#include <memory>

namespace lanternwick {

// The services under the connection test members: the hero experiment's store, the test runner
// and the history store. Members are destroyed in reverse order.
struct ConnectionTestComponents {
  std::unique_ptr<SpeedTestHeroStore> heroStore;
  std::unique_ptr<ports::ConnectionTestRunner> runner;
  std::unique_ptr<ConnectionHistoryStore> historyStore;
};

}  // namespace lanternwick
