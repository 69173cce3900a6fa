/*
 * Converts network events and incidents to and from JSON and words them for display. Writing and
 * reading share the same name tables, so a stored kind or severity finds its enum value again.
 * Reading is tolerant: a bad field falls back to a default and a bad list entry is skipped, so one
 * damaged part does not cost the whole incident. An incident reads its events through
 * NetworkEvent::fromJson and passes on the same readAt, which stands in for times that cannot be
 * read.
 */
#include "app/features/monitoring/incident_models.h"

#include "app/core/json_fields.h"
#include "app/core/text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

namespace lanternwick {

namespace {

// The position is the enum's numeric value, in both directions, so the order must match
// NetworkEventKind. These names are also what toJson stores: renaming one makes older entries read
// back as unclassified.
constexpr std::array<const char*, 9> kEventKindNames{
    "linkDown",   "linkUp",         "wifiDisconnected", "wifiConnected", "dhcpFailure",
    "dnsFailure", "portExhaustion", "networkChanged",   "unclassified"};
constexpr std::array<const char*, 4> kEventSeverityNames{"info", "warning", "error", "critical"};

std::string incidentCapitalised(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

std::string networkEventKindName(NetworkEventKind kind) {
  return kEventKindNames[static_cast<std::size_t>(kind)];
}

std::string networkEventSeverityName(NetworkEventSeverity severity) {
  return kEventSeverityNames[static_cast<std::size_t>(severity)];
}

std::string NetworkEvent::explanation() const {
  switch (kind) {
    case NetworkEventKind::linkDown:
      return "The network connection physically dropped \xE2\x80\x94 an unplugged or faulty cable, "
             "an adapter reset, or a switch or router port going down.";
    case NetworkEventKind::linkUp:
      return "The network connection came back.";
    case NetworkEventKind::wifiDisconnected:
      return "Wi-Fi disconnected from the access point. Common causes are range, interference, or "
             "the access point dropping the client.";
    case NetworkEventKind::wifiConnected:
      return "Wi-Fi reconnected.";
    case NetworkEventKind::dhcpFailure:
      return "Windows could not get an address from the router. Until this succeeds the machine "
             "has no usable connection.";
    case NetworkEventKind::dnsFailure:
      return "A name lookup timed out. Pages fail to load even though the connection itself may "
             "be fine.";
    case NetworkEventKind::portExhaustion:
      return "Windows ran out of available connection slots. This is almost always something on "
             "this machine opening connections in a loop, not a problem with the internet "
             "service.";
    case NetworkEventKind::networkChanged:
      return "Windows detected a move to a different network.";
    case NetworkEventKind::unclassified:
      // Falls out to the return below, which is the one text that includes the event's own
      // message.
      break;
  }
  return "Unrecognized event: " + message;
}

std::string NetworkEvent::key() const {
  // Identifies an event for duplicate checks. The message is not part of it, so two events with
  // the same provider, id and formatted time count as one even if their texts differ.
  return provider + "|" + std::to_string(eventId) + "|" + formatIso8601(at);
}

Json NetworkEvent::toJson() const {
  Json json = Json::object();
  json["at"] = formatIso8601(at);
  json["provider"] = provider;
  json["eventId"] = eventId;
  json["kind"] = networkEventKindName(kind);
  json["severity"] = networkEventSeverityName(severity);
  json["message"] = message;
  return json;
}

NetworkEvent NetworkEvent::fromJson(const Json& value, const DateTime& readAt) {
  NetworkEvent event;
  const auto at = json_fields::optString(value, "at");
  const auto parsed = at ? parseIso8601(*at) : std::nullopt;
  // A missing or unreadable time becomes the time of reading, so the event still has a usable
  // date.
  event.at = parsed.value_or(readAt);
  event.provider = json_fields::getString(value, "provider", "");
  event.message = json_fields::getString(value, "message", "");
  const auto id = json_fields::optDouble(value, "eventId");
  // The range is checked before the cast because converting a double that does not fit an int is
  // undefined. 4202.7 becomes 4202; 3e9, NaN or a missing id becomes 0.
  event.eventId = id && std::isfinite(*id) && std::fabs(*id) < 2.0e9 ? static_cast<int>(*id) : 0;
  const auto kind = json_fields::getString(value, "kind", "");
  for (std::size_t i = 0; i < kEventKindNames.size(); ++i) {
    // A name that matches nothing leaves the member's default, unclassified; the severity loop
    // below likewise leaves info.
    if (kind == kEventKindNames[i]) event.kind = static_cast<NetworkEventKind>(i);
  }
  const auto severity = json_fields::getString(value, "severity", "");
  for (std::size_t i = 0; i < kEventSeverityNames.size(); ++i) {
    if (severity == kEventSeverityNames[i]) event.severity = static_cast<NetworkEventSeverity>(i);
  }
  return event;
}

std::chrono::microseconds Incident::durationAt(const DateTime& now) const {
  // An open incident is measured up to now; once it has ended, now has no influence.
  return endedAt.value_or(now).instant - startedAt.instant;
}

std::vector<ConnectionTestResult> Incident::allSamples() const {
  std::vector<ConnectionTestResult> all = contextBefore;
  all.insert(all.end(), samplesDuring.begin(), samplesDuring.end());
  return all;
}

void Incident::addKind(MonitorAlertKind kind) {
  // The linear search keeps the kinds unique while preserving the order in which they first
  // appeared.
  if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
}

std::string Incident::summary() const {
  std::vector<std::string> labels;
  for (const auto kind : kinds) labels.push_back(text::asciiLower(monitorAlertLabel(kind)));
  // Sorting makes the sentence independent of the order in which the problems appeared.
  std::sort(labels.begin(), labels.end());
  if (labels.empty()) return "Connection problem recorded.";
  if (labels.size() == 1) return incidentCapitalised(labels[0]) + ".";
  std::string text;
  // Joins all labels but the last, which the return adds after "and". Sorted labels a, b, c give
  // "A, b and c."; two labels give "A and b."
  for (std::size_t i = 0; i + 1 < labels.size(); ++i) {
    if (i > 0) text += ", ";
    text += labels[i];
  }
  return incidentCapitalised(text) + " and " + labels.back() + ".";
}

// The baseline is not written, so an incident read back has none. An open incident stores null as
// its endedAt.
Json Incident::toJson() const {
  Json json = Json::object();
  json["id"] = id;
  json["startedAt"] = formatIso8601(startedAt);
  json["endedAt"] = endedAt ? Json(formatIso8601(*endedAt)) : Json(nullptr);
  Json kindList = Json::array();
  for (const auto kind : kinds) kindList.push_back(monitorAlertKindName(kind));
  json["kinds"] = std::move(kindList);
  json["truncated"] = truncated;
  Json before = Json::array();
  for (const auto& result : contextBefore) before.push_back(result.toJson());
  json["contextBefore"] = std::move(before);
  Json during = Json::array();
  for (const auto& result : samplesDuring) during.push_back(result.toJson());
  json["samplesDuring"] = std::move(during);
  Json events = Json::array();
  for (const auto& event : systemEvents) events.push_back(event.toJson());
  json["systemEvents"] = std::move(events);
  return json;
}

Incident Incident::fromJson(const Json& value, const DateTime& readAt) {
  Incident incident;
  incident.id = json_fields::getString(value, "id", "");
  const auto started = json_fields::optString(value, "startedAt");
  const auto startedAt = started ? parseIso8601(*started) : std::nullopt;
  incident.startedAt = startedAt.value_or(readAt);
  // An end time that is absent or does not parse leaves the incident open;
  // IncidentRecorder::restoreIncidents closes such incidents.
  if (const auto ended = json_fields::optString(value, "endedAt"))
    incident.endedAt = parseIso8601(*ended);
  if (const Json* kinds = json_fields::optArray(value, "kinds")) {
    for (const auto& entry : *kinds) {
      if (!entry.is_string()) continue;
      // An unknown kind name counts as connectionUnreachable rather than being dropped. Since
      // addKind removes duplicates, several unknown names add that kind only once.
      incident.addKind(monitorAlertKindFromName(entry.get<std::string>())
                           .value_or(MonitorAlertKind::connectionUnreachable));
    }
  }
  // The type is tested before get, so a value that is not a boolean reads as false instead of
  // throwing.
  incident.truncated = value.contains("truncated") && value["truncated"].is_boolean() &&
                       value["truncated"].get<bool>();
  // Shared by both sample lists. A missing list leaves the target empty.
  auto readResults = [&value](const char* key, std::vector<ConnectionTestResult>& into) {
    const Json* list = json_fields::optArray(value, key);
    if (list == nullptr) return;
    for (const auto& entry : *list) {
      if (!entry.is_object()) continue;
      try {
        into.push_back(ConnectionTestResult::fromJson(entry));
      } catch (...) {
        // One unreadable result is left out; the incident keeps the others.
      }
    }
  };
  readResults("contextBefore", incident.contextBefore);
  readResults("samplesDuring", incident.samplesDuring);
  if (const Json* events = json_fields::optArray(value, "systemEvents")) {
    for (const auto& entry : *events) {
      if (entry.is_object()) incident.systemEvents.push_back(NetworkEvent::fromJson(entry, readAt));
    }
  }
  return incident;
}

std::string formatIncidentDuration(std::chrono::microseconds duration) {
  // The cast drops fractions of a second, so 59.9 s is shown as "59s".
  const auto total = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  const auto hours = total / 3600;
  const auto minutes = (total % 3600) / 60;
  const auto seconds = total % 60;
  // From one hour on the seconds are dropped: 7505 s is 2 hours, 5 minutes and 5 seconds, shown as
  // "2h 5m".
  if (hours >= 1) return std::to_string(hours) + "h " + std::to_string(minutes) + "m";
  if (total < 60) return std::to_string(seconds) + "s";
  return std::to_string(minutes) + "m " + std::to_string(seconds) + "s";
}

}  // namespace lanternwick
