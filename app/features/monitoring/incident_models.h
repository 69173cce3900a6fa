#pragma once

#include "app/core/date_time.h"
#include "app/core/tolerant_json_reader.h"
#include "app/features/monitoring/monitor_models.h"
#include "app/records/connection_test_models.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

enum class NetworkEventKind {
  linkDown,
  linkUp,
  wifiDisconnected,
  wifiConnected,
  dhcpFailure,
  dnsFailure,
  portExhaustion,
  networkChanged,
  unclassified
};
enum class NetworkEventSeverity { info, warning, error, critical };

std::string networkEventKindName(NetworkEventKind kind);
std::string networkEventSeverityName(NetworkEventSeverity severity);

// One Windows event that concerns the network.
struct NetworkEvent {
  DateTime at;
  std::string provider;
  int eventId = 0;
  NetworkEventKind kind = NetworkEventKind::unclassified;
  NetworkEventSeverity severity = NetworkEventSeverity::info;
  std::string message;

  // The fixed explanation of the kind ("Unrecognized event: " + message for unclassified).
  std::string explanation() const;
  std::string key() const;
  Json toJson() const;
  static NetworkEvent fromJson(const Json& value, const DateTime& readAt);
};

// One recorded problem period of the scheduled monitor.
struct Incident {
  static constexpr std::size_t kContextSize = 5;
  static constexpr std::size_t kMaxSamples = 200;

  std::string id;
  DateTime startedAt;
  std::optional<DateTime> endedAt;
  std::vector<MonitorAlertKind> kinds;  // in order of first appearance
  std::vector<ConnectionTestResult> contextBefore;
  std::vector<ConnectionTestResult> samplesDuring;
  std::vector<NetworkEvent> systemEvents;
  std::optional<ConnectionBaseline> baseline;  // memory only
  bool truncated = false;

  std::chrono::microseconds durationAt(const DateTime& now) const;
  std::vector<ConnectionTestResult> allSamples() const;
  std::string summary() const;
  void addKind(MonitorAlertKind kind);

  Json toJson() const;
  static Incident fromJson(const Json& value, const DateTime& readAt);
};

// "59s", "1m 1s", "2h 5m".
std::string formatIncidentDuration(std::chrono::microseconds duration);

}  // namespace lanternwick
