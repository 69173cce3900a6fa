#pragma once

#include "app/features/connection_test/connection_test_exception.h"
#include "app/features/connection_test/connection_test_progress.h"
#include "app/records/connection_test_models.h"

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lanternwick::ports {

// The seam between the controller and the connection test service: what it needs of it, so
// that its flows can be exercised with fakes. The adapter over the real service is in
// app/session/connection_test_adapters.h.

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

}  // namespace lanternwick::ports
