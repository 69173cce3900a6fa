#pragma once

#include "app/core/date_time.h"
#include "app/core/tolerant_json_reader.h"
#include "app/features/diagnostics/network_diagnostics.h"
#include "app/records/connection_test_models.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lanternwick {

// A stored health scan of the wrong shape; the state file's reader drops that scan only.
class SmartCareRecordError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- The health scan -------------------------------------------------------------------------

enum class SmartCareCheckStatus { completed, unavailable, failed };
enum class SmartCareFindingSeverity { info, advisory, critical };
enum class SmartCareVerificationStatus { notRun, pending, verified, inconclusive };

std::string_view smartCareCheckStatusName(SmartCareCheckStatus status);
std::string_view smartCareFindingSeverityName(SmartCareFindingSeverity severity);

struct SmartCareCheck {
  std::string id;
  std::string label;
  SmartCareCheckStatus status = SmartCareCheckStatus::failed;
  std::string message;
  friend bool operator==(const SmartCareCheck&, const SmartCareCheck&) = default;
};

struct SmartCareFinding {
  std::string id;
  std::string title;
  std::string summary;
  std::string recommendation;
  SmartCareFindingSeverity severity = SmartCareFindingSeverity::info;
  int confidence = 0;
  std::vector<std::string> evidence;
  friend bool operator==(const SmartCareFinding&, const SmartCareFinding&) = default;
};

// One finished health scan; its texts are in the language of the scan.
struct SmartCareScanResult {
  DateTime timestamp;  // local
  std::optional<ConnectionTestResult> connectionTest;
  std::optional<NetworkDiagnostics> diagnostics;
  std::vector<SmartCareCheck> checks;
  std::vector<SmartCareFinding> findings;
  int overallConfidence = 0;
  std::string recommendation;
  SmartCareVerificationStatus verificationStatus = SmartCareVerificationStatus::notRun;
  std::string verificationMessage;

  bool hasFailedChecks() const;
  bool hasUnavailableChecks() const;

  Json toJson() const;
  // Throws SmartCareRecordError on a missing or unreadable "timestamp" or a value of the wrong
  // type.
  static SmartCareScanResult fromJson(const Json& json);
  friend bool operator==(const SmartCareScanResult&, const SmartCareScanResult&) = default;
};

}  // namespace lanternwick
