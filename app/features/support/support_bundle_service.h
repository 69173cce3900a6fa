#pragma once

#include "app/core/clock.h"
#include "app/features/telemetry/telemetry_redactor.h"

#include <QCoroTask>

#include "app/core/json.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace lanternwick {

// A written bundle: the file's full path.
struct SupportBundle {
  std::string path;
};

// What the controller puts into a bundle. `operations` are the timeline's records as JSON,
// `recentResults` the reduced result maps, `settings` the main settings.
struct SupportBundleRequest {
  std::string version;
  std::string buildNumber;
  std::optional<std::string> lastError;
  nlohmann::ordered_json operations = nlohmann::ordered_json::array();
  nlohmann::ordered_json recentResults = nlohmann::ordered_json::array();
  nlohmann::ordered_json settings = nlohmann::ordered_json::object();
  bool diagnosticsEnabled = false;
};

// The bundle could not be written; the message names the system's reason.
class SupportBundleException : public std::runtime_error {
 public:
  explicit SupportBundleException(const std::string& message) : std::runtime_error(message) {}
};

// The facts of the running system a bundle records.
struct SupportPlatformFacts {
  std::string osVersion;
  std::string locale;
  int processors = 0;

  static SupportPlatformFacts ofThisMachine();
};

// Writes "lanternwick-support-<stamp>.json" into the application-support folder: one redacted
// JSON object describing versions, platform, the last error, recent operations, recent results
// and the main settings. It never carries the installation identity.
class SupportBundleService {
 public:
  static constexpr std::size_t kMaxOperations = 100;
  static constexpr std::size_t kMaxResults = 20;

  SupportBundleService(std::filesystem::path supportFolder, TelemetryRedactor redactor,
                       const Clock& clock, SupportPlatformFacts platform);
  virtual ~SupportBundleService() = default;

  // Throws SupportBundleException when the folder or the file cannot be written.
  virtual QCoro::Task<SupportBundle> write(SupportBundleRequest request);

  // The bundle's JSON text for `request` at `now` (exposed for tests of its shape).
  std::string content(const SupportBundleRequest& request,
                      std::chrono::system_clock::time_point now) const;
  // "2026-12-13T15-12-50-123Z" for 15:12:50.123 UTC on 13 December 2026.
  static std::string stampFor(std::chrono::system_clock::time_point now);

 protected:
  // For stand-ins in tests that replace `write`.
  SupportBundleService();

 private:
  std::filesystem::path folder_;
  TelemetryRedactor redactor_;
  const Clock* clock_ = nullptr;
  SupportPlatformFacts platform_;
};

}  // namespace lanternwick
