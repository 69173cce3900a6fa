#pragma once

#include "app/features/connection_test/speed_test_hero_experiment.h"

#include "app/core/change_notifier.h"
#include "app/core/date_time.h"
#include "app/features/connection_test/connection_test_failure.h"
#include "app/features/connection_test/connection_test_progress.h"
#include "app/features/connection_test/connection_verdict.h"
#include "app/records/connection_test_models.h"
#include "app/records/copilot_analysis.h"

#include <QCoroTask>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

namespace ports {
class ResultUploader;
}

// What the speed-test view reads and starts: the running test, its progress, the history with
// its newest result, verdict and trends, and the cloud copy of that result. The listeners hear
// about every change of these.
class ConnectionTestViewModel : public ChangeSource {
 public:
  virtual bool isTesting() const = 0;
  // How a running test is shown: the phase list with the live latency chart, or the speed dial.
  virtual SpeedTestHeroArm speedTestHeroArm() const { return SpeedTestHeroArm::phaseList; }
  // Why the last test failed; none after a test that finished, or while one runs.
  virtual const std::optional<ConnectionTestFailure>& lastTestFailure() const = 0;
  virtual const ConnectionTestProgress& testProgress() const = 0;
  virtual const std::vector<ConnectionTestResult>& connectionHistory() const = 0;
  // The newest result; a new object after every append, even one with the same values.
  virtual std::shared_ptr<const ConnectionTestResult> lastResult() const = 0;
  virtual ConnectionVerdict verdict() = 0;
  virtual MetricTrend trendFor(TrendMetric metric) = 0;
  virtual int speedTestMaxConnections() const = 0;
  virtual bool compactLayout() const = 0;
  virtual QCoro::Task<void> runConnectionTest() = 0;
  // The uploader of finished results (none when there is no upload) and its retry.
  virtual std::shared_ptr<ports::ResultUploader> resultSync() const = 0;
  virtual QCoro::Task<void> retryResultSync() = 0;
  // The AI doctor's analysis of the history, which explains a poor grade: the analysis, its busy
  // flag, its error text (of a request made here; Home's requests are named "bad_grade") and the
  // time of the newest result it was asked about; and the request, named by where it came from.
  virtual const std::optional<CopilotAnalysis>& copilotAnalysis() const = 0;
  virtual bool isAnalyzing() const = 0;
  virtual const std::optional<std::string>& analysisError() const = 0;
  virtual std::optional<DateTime> analysisResultAt() const = 0;
  virtual QCoro::Task<void> requestCopilotAnalysis(std::string source) = 0;
  // The screen that showed an analysis failure of its own request leaves: the failure goes too.
  virtual void dismissAnalysisError() {}
  // Marks Boost's upload Shaper as the item to look at in the Fix section, or clears the mark;
  // the fix action sets it before it opens that section.
  virtual void focusBoostShaper(bool on) = 0;

 protected:
  ~ConnectionTestViewModel() = default;
};

}  // namespace lanternwick
