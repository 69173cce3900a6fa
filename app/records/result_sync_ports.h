#pragma once

#include "app/core/date_time.h"
#include "app/records/connection_test_models.h"
#include "app/records/result_sync_models.h"

#include <QCoroTask>

#include <functional>
#include <optional>
#include <string>

namespace lanternwick::ports {

// What the controller and the screens need of the result upload and the city averages, so that
// their flows can be exercised with fakes. The adapters over the real services are in
// app/features/result_sync/result_sync_adapters.h.

// The upload of each new result and its status.
class ResultUploader {
 public:
  using StatusListener = std::function<void(ResultSyncStatus)>;
  virtual ~ResultUploader() = default;
  // Never fails; its outcome is the status.
  virtual QCoro::Task<void> upload(ConnectionTestResult result) = 0;
  virtual QCoro::Task<void> retry() = 0;
  virtual ResultSyncStatus status() const = 0;
  // The name of the current upload status ("idle", "saving", "saved" ...).
  std::string statusName() const { return std::string(resultSyncStatusName(status())); }
  // The time of the last result handed to `upload`: the status belongs next to that result only.
  virtual std::optional<DateTime> lastUploadTimestamp() const = 0;
  // Told of every change of the status, on the UI thread. Returns a handle for removal.
  virtual int addStatusListener(StatusListener listener) = 0;
  virtual void removeStatusListener(int handle) = 0;
};

// The city averages of "/api/city-stats".
class CityStatsSource {
 public:
  virtual ~CityStatsSource() = default;
  // Throws on any failure.
  virtual QCoro::Task<CityStatsSnapshot> fetch(std::string city,
                                               std::optional<std::string> country) = 0;
};

}  // namespace lanternwick::ports
