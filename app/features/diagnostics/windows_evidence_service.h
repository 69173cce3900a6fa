#pragma once

#include "app/core/date_time.h"
#include "app/core/tolerant_json_reader.h"
#include "app/platform/desktop_command_runner.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lanternwick {

class TelemetryRedactor;

// One crash dump file found in the known Windows crash folders.
struct FoundCrashDump {
  std::string path;
  std::string locationLabel;
  DateTime modifiedAt;
  std::int64_t sizeBytes = 0;
  bool userProcessSummary = false;
};

struct CrashDumpSearch {
  std::vector<FoundCrashDump> dumps;
  std::vector<std::string> unreadableLocations;
  bool stoppedEarly = false;
};

// Finds the crash dumps modified in the days before `now`.
class CrashDumpFinder {
 public:
  virtual ~CrashDumpFinder() = default;
  virtual QCoro::Task<CrashDumpSearch> discover(DateTime now) = 0;
};

// Three read-only Windows reports for the AI doctor: a network check, a settings report and a
// crash timeline around a moment. Each is one PowerShell script printing one JSON object, turned
// into plain text marked as untrusted and passed through the machine redactor. Nothing is
// changed on the machine. Every report fails with a message rather than returning part of it.
class WindowsEvidenceService {
 public:
  static constexpr std::chrono::seconds kTimeout{40};

  // `dnsDomain` is the maker's web domain that the network check resolves; a value that is not
  // a plain host name is never placed into the script (that section is then unavailable).
  WindowsEvidenceService(DesktopCommandRunner& runner, std::shared_ptr<CrashDumpFinder> dumps,
                         std::shared_ptr<const TelemetryRedactor> redactor, std::string dnsDomain);

  QCoro::Task<std::string> network();
  QCoro::Task<std::string> settings();
  // One hour either side of `moment`. The window reaches the script only as times formatted
  // here, never as text the user typed.
  QCoro::Task<std::string> timeline(DateTime moment);

  // The scripts, for review and tests.
  std::string networkScript() const;
  static std::string settingsScript();
  static std::string timelineScript(DateTime windowStart, DateTime windowEnd);

 private:
  QCoro::Task<std::string> read(std::string script);

  DesktopCommandRunner& runner_;
  std::shared_ptr<CrashDumpFinder> dumps_;
  std::shared_ptr<const TelemetryRedactor> redactor_;
  std::string dnsDomain_;
};

// The report object as plain text, redacted. Fails with "Missing report sections" when
// "sections" is not an object.
std::string formatWindowsReport(const Json& report, const TelemetryRedactor& redactor);

// The script's UTF-16LE code units (low byte first) in standard base64 with padding.
std::string encodePowerShell(const std::string& script);

}  // namespace lanternwick
