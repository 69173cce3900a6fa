#pragma once

#include "app/models/connection_test_exception.h"
#include "app/models/connection_test_models.h"
#include "app/models/connection_test_progress.h"
#include "app/services/result_upload_service.h"

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lanternwick::ports {

// The seams between the controller and the services of the connection test: what it needs of
// each, so that its flows can be exercised with fakes. The adapters over the real services are
// in app/state/connection_test_adapters.h.

// What the controller needs of the connection test service: one run at a time, its progress
// events, and the bytes its last run moved.
class ConnectionTestRunner {
 public:
  using ProgressListener = std::function<void(const ConnectionTestProgress&)>;
  virtual ~ConnectionTestRunner() = default;
  // Throws ConnectionTestException.
  virtual QCoro::Task<ConnectionTestResult> run(ConnectionTestConfig config) = 0;
  // The controller registers one listener at construction.
  virtual void setProgressListener(ProgressListener listener) = 0;
  virtual std::int64_t lastRunBytes() const = 0;
};

// For a process without a speed-test worker address: every run fails as if the test server
// could not be reached.
class UnavailableConnectionTestRunner final : public ConnectionTestRunner {
 public:
  QCoro::Task<ConnectionTestResult> run(ConnectionTestConfig /*config*/) override {
    throw ConnectionTestException::serverUnreachable();
    co_return ConnectionTestResult{};
  }
  void setProgressListener(ProgressListener /*listener*/) override {}
  std::int64_t lastRunBytes() const override { return 0; }
};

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
