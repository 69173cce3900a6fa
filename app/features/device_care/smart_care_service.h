#pragma once

#include "app/core/clock.h"
#include "app/features/device_care/smart_care_models.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace lanternwick {

class AppLocalizations;

// The combined health scan: reuses a connection test of at most 30 minutes, runs the network
// diagnostics afresh, and turns both into checks, findings, a confidence and a recommendation.
// Stateless; never fails because a runner fails (the failure becomes a check).
class SmartCareService {
 public:
  using TestRunner = std::function<QCoro::Task<ConnectionTestResult>()>;
  using DiagnosticsRunner = std::function<QCoro::Task<NetworkDiagnostics>()>;
  using StringsSource = std::function<std::unique_ptr<AppLocalizations>()>;
  static constexpr std::chrono::microseconds kFreshFor{1'800'000'000};

  explicit SmartCareService(StringsSource strings, const Clock& clock = SystemClock::instance());

  QCoro::Task<SmartCareScanResult> run(TestRunner testRunner, DiagnosticsRunner diagnosticsRunner,
                                       std::optional<ConnectionTestResult> recentConnection,
                                       bool runConnectionTest = true) const;

 private:
  StringsSource strings_;
  const Clock& clock_;
};

// Binds the controller's diagnostics runner (and its test runner, which the scan never starts)
// to the scan.
class SmartCareFacade {
 public:
  SmartCareFacade(SmartCareService::TestRunner testRunner,
                  SmartCareService::DiagnosticsRunner diagnosticsRunner,
                  std::shared_ptr<const SmartCareService> service);
  virtual ~SmartCareFacade() = default;

  virtual QCoro::Task<SmartCareScanResult> scan(
      std::optional<ConnectionTestResult> recentConnection);

 private:
  SmartCareService::TestRunner testRunner_;
  SmartCareService::DiagnosticsRunner diagnosticsRunner_;
  std::shared_ptr<const SmartCareService> service_;
};

// The overall confidence of a scan from its checks and what it had.
int smartCareConfidence(int completedChecks, int totalChecks, const ConnectionTestResult* result,
                        bool hasDiagnostics);

}  // namespace lanternwick
