#pragma once

#include "app/core/date_time.h"
#include "app/core/tolerant_json_reader.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {

enum class DiagnosticConfidenceLevel { high, medium, low };
enum class DiagnosticCheckStatus { completed, unavailable, failed };

std::string_view diagnosticConfidenceLevelName(DiagnosticConfidenceLevel level);
std::string_view diagnosticCheckStatusName(DiagnosticCheckStatus status);

struct DnsResolverResult {
  std::string resolverName;
  // Empty for the resolver the system is configured with.
  std::string resolverAddress;
  // 0 when no lookup succeeded.
  double resolutionMs = 0;
  bool success = false;

  friend bool operator==(const DnsResolverResult&, const DnsResolverResult&) = default;
};

struct DiagnosticConfidence {
  DiagnosticConfidenceLevel level = DiagnosticConfidenceLevel::low;
  int score = 0;
  std::string reason;
  int sampleCount = 0;

  friend bool operator==(const DiagnosticConfidence&, const DiagnosticConfidence&) = default;
};

struct DiagnosticCheckResult {
  // "dns", "traceroute", "mtu" or "route".
  std::string id;
  std::string label;
  DiagnosticCheckStatus status = DiagnosticCheckStatus::unavailable;
  std::string message;

  friend bool operator==(const DiagnosticCheckResult&, const DiagnosticCheckResult&) = default;
};

// One run of the on-demand network diagnostics; immutable once built.
struct NetworkDiagnostics {
  DateTime timestamp;
  std::optional<double> dnsResolutionMs;
  std::optional<int> hopCount;
  std::optional<int> mtuBytes;
  std::optional<std::string> defaultGateway;
  std::optional<std::string> activeInterface;
  std::vector<DnsResolverResult> dnsResolverResults;
  DiagnosticConfidence confidence;
  // Always four rows: "dns", "traceroute", "mtu", "route".
  std::vector<DiagnosticCheckResult> checks;

  Json toJson() const;
  // Tolerant: a missing or mistyped member takes its default; none when `json` is no object.
  static std::optional<NetworkDiagnostics> fromJson(const Json& json);
  friend bool operator==(const NetworkDiagnostics&, const NetworkDiagnostics&) = default;
};

// The confidence of a run from the number of values it obtained (at most 7: four resolver
// profiles, hop count, MTU, default route).
DiagnosticConfidence diagnosticConfidenceFor(int valuesObtained, const std::string& platformName);

// The hops of a route trace, read as the path monitor reads them (one per hop number), and those
// among them on which a router answered.
struct TraceHopLines {
  int lines = 0;
  int answered = 0;
};
TraceHopLines countTraceHopLines(const std::string& output);

}  // namespace lanternwick
