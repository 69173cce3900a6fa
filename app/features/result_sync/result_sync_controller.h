#pragma once

#include "app/records/connection_test_models.h"
#include "app/records/result_sync_models.h"
#include "app/records/result_sync_ports.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lanternwick {

// The result sync's part of the application: the upload of each new result (none when the
// process has no uploader) and the city averages of the newest result's city, fetched once per
// city. The application controller owns it, decides whether a result may leave the computer
// and reports what happened.
class ResultSyncController {
 public:
  ResultSyncController(std::shared_ptr<ports::ResultUploader> uploader,
                       ports::CityStatsSource& cityStats);

  std::shared_ptr<ports::ResultUploader> uploader() const { return uploader_; }
  // Hands the result to the uploader (or retries the last one); false when there is none.
  QCoro::Task<bool> upload(ConnectionTestResult result);
  QCoro::Task<bool> retry();

  const std::optional<CityStatsSnapshot>& cityStats() const { return cityStats_; }
  bool cityStatsLoading() const { return cityStatsLoading_; }
  // Fetches the averages of `newest`'s city unless they are loading or already fetched for it;
  // `changed` is called when the loading starts and when it ends.
  QCoro::Task<void> loadCityStats(std::shared_ptr<const ConnectionTestResult> newest,
                                  std::function<void()> changed);
  // After a new result: averages built from too few tests are fetched again next time.
  void forgetThinCityStats();

 private:
  std::shared_ptr<ports::ResultUploader> uploader_;
  ports::CityStatsSource& cityStatsSource_;
  std::optional<CityStatsSnapshot> cityStats_;
  bool cityStatsLoading_ = false;
  std::optional<std::string> cityStatsCity_;
};

}  // namespace lanternwick
