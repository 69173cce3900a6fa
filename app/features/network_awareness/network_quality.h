#pragma once

#include "app/core/clock.h"
#include "app/core/date_time.h"
#include "app/core/tolerant_json_reader.h"
#include "app/platform/desktop_command_runner.h"

#include <QCoroTask>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {

enum class NetworkQualityFailure {
  none,         // the result holds measurements
  unsupported,  // the platform offers no such test
  failed,       // the run broke off with an error
};

// "none", "unsupported" or "failed".
std::string_view networkQualityFailureName(NetworkQualityFailure failure);

// One run of a platform's own responsiveness test.
struct NetworkQualityResult {
  DateTime at;  // local time
  NetworkQualityFailure failure = NetworkQualityFailure::none;
  std::optional<double> responsivenessRpm;
  std::optional<double> baseRttMs;
  std::optional<double> downloadMbps;
  std::optional<double> uploadMbps;
  std::optional<std::string> interfaceType;
  std::optional<std::string> l4s;
  std::optional<std::string> ecn;
  std::optional<std::string> osVersion;

  // "at" (local, no zone designator) and "failure" always; each measurement only when present.
  Json toJson() const;

  friend bool operator==(const NetworkQualityResult&, const NetworkQualityResult&) = default;
};

// Stands for a platform's built-in responsiveness test. Windows has none, so a run answers at once
// with `unsupported` and starts no command.
class NetworkQualityReader {
 public:
  NetworkQualityReader(DesktopCommandRunner& runner, const Clock& clock)
      : runner_(&runner), clock_(&clock) {}

  // Whether this platform has such a test: neither Windows nor Linux does.
  bool supported() const { return false; }
  QCoro::Task<NetworkQualityResult> run();

 private:
  [[maybe_unused]] DesktopCommandRunner* runner_;  // for platforms that have such a test
  const Clock* clock_;
};

// One evidence line for the AI doctor from a successful result (at most 360 characters), or none
// for no result or a failed or unsupported one.
std::vector<std::string> networkQualityAiEvidenceLines(
    const std::optional<NetworkQualityResult>& result);

}  // namespace lanternwick
