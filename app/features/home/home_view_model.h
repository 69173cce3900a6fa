#pragma once

#include "app/features/connection_test/connection_test_view_model.h"
#include "app/features/monitoring/home_incident.h"
#include "app/features/system_settings/process_manager_service.h"
#include "app/records/result_sync_models.h"

#include <QCoroTask>

#include <optional>
#include <vector>

namespace lanternwick {

// What Home reads beyond the speed-test view it shows while a test runs: the city averages, the
// running programs that use bandwidth in the background, the incidents and the motion setting.
class HomeViewModel : public ConnectionTestViewModel {
 public:
  virtual const std::optional<CityStatsSnapshot>& cityStats() const = 0;
  virtual bool cityStatsLoading() const = 0;
  virtual QCoro::Task<void> loadCityStats() = 0;
  virtual bool reduceMotion() const = 0;
  // The background-suspension catalogue's programs found running, in catalogue order; the
  // listing runs once per run of the program (later calls do nothing).
  virtual const std::vector<SuspendableTarget>& runningBandwidthApps() const = 0;
  virtual QCoro::Task<void> loadRunningBandwidthApps() = 0;
  // The recorded incidents of the scheduled monitor, oldest first.
  virtual std::vector<HomeIncident> recentIncidents() const { return {}; }
  // A scheduled check of the monitor is measuring the connection right now.
  virtual bool scheduledCheckRunning() const { return false; }
  // A change the program made to this computer (a setting, a running traffic feature) is in
  // place.
  virtual bool changeInPlace() const { return false; }

 protected:
  ~HomeViewModel() = default;
};

}  // namespace lanternwick
