/*
 * Builds the city averages source from the API base address in its dependencies; each call gives
 * the caller a new one.
 */
#include "app/features/result_sync/result_sync_module.h"

#include "app/features/result_sync/result_sync_adapters.h"

namespace lanternwick {

ResultSyncModule::ResultSyncModule(Dependencies deps) : deps_(std::move(deps)) {}

std::unique_ptr<ports::CityStatsSource> ResultSyncModule::cityStatsSource() const {
  return std::make_unique<CityStatsServiceSource>(deps_.basics.apiBaseUrl);
}

}  // namespace lanternwick
