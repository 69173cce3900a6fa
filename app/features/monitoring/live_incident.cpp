/*
 * Holds the record of one incident and turns it into a label, suggested checks, a plain-text
 * report and JSON. The level string steers the wording, and its rank lets callers compare
 * severity. describe() builds on label(), nextChecks() and snapshotAppLines(), so a change in any
 * of them shows up in the report. toJson() and fromJson() must agree on key names; reading is
 * tolerant of optional fields but refuses a record without its identifying ones.
 */
#include "app/features/monitoring/live_incident.h"

#include "app/core/json_fields.h"
#include "app/core/text.h"

#include <array>
#include <cstdio>

namespace lanternwick {

namespace {

// The index is the severity rank, mildest first. The strings are also stored in JSON, so renaming
// one makes saved incidents of that level read back as "isolated".
const std::array<const char*, 4> kLiveLevels{"isolated", "repeated", "sustained", "unresponsive"};

// snprintf cuts the text at the buffer's size, so a huge value is shortened rather than written
// past the end. 37.46 becomes "37.5".
std::string liveOneDecimal(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

// A missing time is written as an explicit null, so the key is present in every saved incident.
Json liveTimeOrNull(const std::optional<DateTime>& time) {
  return time ? Json(formatIso8601(time->toLocal())) : Json(nullptr);
}

std::optional<DateTime> liveTimeOf(const Json& object, const char* key) {
  const auto text = json_fields::optString(object, key);
  if (!text) return std::nullopt;
  return parseIso8601(*text);
}

}  // namespace

// Gives 0 for "isolated" up to 3 for "unresponsive", and -1 for an unknown word. fromJson() uses
// the -1 to reject a level it does not know.
int LiveIncident::levelRank(const std::string& level) {
  for (std::size_t i = 0; i < kLiveLevels.size(); ++i) {
    if (level == kLiveLevels[i]) return static_cast<int>(i);
  }
  return -1;
}

// The failure count matters only in the last line, which also catches any level not named above:
// two failed probes at "isolated" give "Isolated probe failure", none gives "Isolated latency
// spike".
std::string LiveIncident::labelFor(const std::string& level, int failedProbes) {
  if (level == "repeated") return "Repeated latency spikes";
  if (level == "sustained") return "Sustained high latency";
  if (level == "unresponsive") return "Probe target not responding";
  return failedProbes > 0 ? "Isolated probe failure" : "Isolated latency spike";
}

std::string LiveIncident::label() const {
  return labelFor(level, failedProbes);
}

// The list is bounded by dropping from the front, so the 41st entry pushes out the oldest one. In
// a long incident that can be the entry that recorded how it began.
void LiveIncident::log(const DateTime& at, std::string message) {
  Json entry = Json::object();
  entry["at"] = formatIso8601(at.toLocal());
  entry["message"] = std::move(message);
  events.push_back(std::move(entry));
  while (events.size() > kMaxEvents) events.erase(events.begin());
}

// Conditions are independent and their order is the order shown. A Wi-Fi incident at "sustained"
// with two failed probes and no activity gives compareWired, otherDestination, loadedTest and
// gatewayUptime. The last is added unconditionally, so the list is not empty.
std::vector<LiveIncident::Check> LiveIncident::nextCheckKinds() const {
  std::vector<Check> checks;
  if (connectionKind == "wifi") checks.push_back(Check::compareWired);
  if (!activity.empty()) checks.push_back(Check::pauseApps);
  if (failedProbes > 0) checks.push_back(Check::otherDestination);
  if (level == "sustained" || level == "repeated") checks.push_back(Check::loadedTest);
  checks.push_back(Check::gatewayUptime);
  return checks;
}

std::vector<std::string> LiveIncident::nextChecks() const {
  std::vector<std::string> checks;
  for (const Check check : nextCheckKinds()) {
    // There is no default branch: a new Check needs its own case here, or it is left out of the
    // text.
    switch (check) {
      case Check::compareWired:
        checks.emplace_back(
            "Compare with Ethernet or move closer to the access point. Keep the same activity "
            "running.");
        break;
      case Check::pauseApps:
        checks.emplace_back(
            "Review the apps and sockets observed below. If a sync or download was active, pause "
            "it in that app and compare. An open connection alone does not prove it was using "
            "bandwidth.");
        break;
      case Check::otherDestination:
        checks.emplace_back(
            "Check another destination and whether calls or other devices also fail. A target "
            "can ignore ICMP while the connection still works.");
        break;
      case Check::loadedTest:
        checks.emplace_back(
            "Repeat the comparison before and during the call. If latency rises only under "
            "load, run a deliberate loaded-latency test before considering SQM/QoS.");
        break;
      case Check::gatewayUptime:
        checks.emplace_back(
            "If the gateway actually reboots, record its uptime or status lights and contact "
            "your provider with the timestamps. Ping alone cannot prove a reboot or storm "
            "damage.");
        break;
    }
  }
  return checks;
}

// Missing figures are put into words instead of being shown as zero, and stored events and
// snapshots are read with empty fallbacks, so an incomplete record still yields a report.
std::string LiveIncident::describe() const {
  std::string out;
  auto line = [&out](const std::string& text) {
    out += text;
    out += '\n';
  };
  line(label() + " \xE2\x80\x94 " + formatIso8601(startedAt.toLocal()));
  line("Target: " + target + "; connection type reported by OS: " + connectionKind);
  // The unit follows a figure, not the words that stand for a missing one.
  line("Usual latency: " +
       (baselineMs ? liveOneDecimal(*baselineMs) + " ms" : std::string("not established")) +
       "; peak: " + (peakMs ? liveOneDecimal(*peakMs) + " ms" : std::string("not measured")));
  line("Samples: " + std::to_string(samples) + "; abnormal: " + std::to_string(badSamples) +
       "; failed probes: " + std::to_string(failedProbes));
  if (!endedAt) {
    line("Still being observed.");
  } else {
    // Without an interruption the incident ended by recovery. The fallback words repeat the
    // monitor's 30-second recovery period and must change along with it.
    line("Ended: " + formatIso8601(endedAt->toLocal()) + " (" +
         interruption.value_or("30 seconds of healthy probes") + ")");
  }
  line(
      "Observation, not a confirmed cause. This is ICMP to one target, not a game-server test "
      "or a measurement of application bandwidth.");
  // The number is fixed text that mirrors kMaxEvents; change both together.
  line("Timeline (latest 40 transitions):");
  for (const auto& event : events) {
    line(json_fields::getString(event, "at", "") + ": " +
         json_fields::getString(event, "message", ""));
  }
  if (activity.empty()) {
    line("App/socket context was not captured.");
  } else {
    for (const auto& snapshot : activity) {
      line("Activity snapshot: " + json_fields::getString(snapshot, "capturedAt", "") + " to " +
           json_fields::getString(snapshot, "completedAt", ""));
      line(json_fields::getString(snapshot, "note", ""));
      for (const auto& app : LiveIncident::snapshotAppLines(snapshot)) line(app);
    }
  }
  line("Next checks (not automatic fixes):");
  for (const auto& check : nextChecks()) line("- " + check);
  // Trimmed at both ends as a whole.
  return text::trimmed(out, text::kBlanksAndLineEnds);
}

// Skips malformed parts instead of failing: no "apps" array gives no lines, an app that is not an
// object is passed over, and an app without endpoints is shown as "[]".
std::vector<std::string> LiveIncident::snapshotAppLines(const Json& snapshot) {
  std::vector<std::string> lines;
  const Json* apps = json_fields::optArray(snapshot, "apps");
  if (apps == nullptr) return lines;
  for (const auto& app : *apps) {
    if (!app.is_object()) continue;
    std::string list = "[";
    if (const Json* endpoints = json_fields::optArray(app, "endpoints")) {
      // Tracks what was really added, so a skipped entry leaves no stray comma.
      bool first = true;
      for (const auto& endpoint : *endpoints) {
        if (!endpoint.is_string()) continue;
        if (!first) list += ", ";
        list += endpoint.get<std::string>();
        first = false;
      }
    }
    list += "]";
    lines.push_back("  " + json_fields::getString(app, "name", "") + ": " + list);
  }
  return lines;
}

Json LiveIncident::toJson() const {
  Json json = Json::object();
  json["id"] = id;
  json["startedAt"] = formatIso8601(startedAt.toLocal());
  json["target"] = target;
  json["networkKey"] = networkKey;
  json["connectionKind"] = connectionKind;
  json["baselineMs"] = baselineMs ? Json(*baselineMs) : Json(nullptr);
  json["lastBadAt"] = liveTimeOrNull(lastBadAt);
  json["endedAt"] = liveTimeOrNull(endedAt);
  json["notifiedAt"] = liveTimeOrNull(notifiedAt);
  json["level"] = level;
  json["interruption"] = interruption ? Json(*interruption) : Json(nullptr);
  json["samples"] = samples;
  json["badSamples"] = badSamples;
  json["failedProbes"] = failedProbes;
  json["peakMs"] = peakMs ? Json(*peakMs) : Json(nullptr);
  json["activity"] = Json(activity);
  json["events"] = Json(events);
  return json;
}

std::optional<LiveIncident> LiveIncident::fromJson(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto id = json_fields::optString(value, "id");
  const auto started = liveTimeOf(value, "startedAt");
  const auto target = json_fields::optString(value, "target");
  const auto networkKey = json_fields::optString(value, "networkKey");
  const auto kind = json_fields::optString(value, "connectionKind");
  // These five identify the incident and have no sensible default, so lacking one rejects the
  // whole record. The fields below fall back one by one.
  if (!id || !started || !target || !networkKey || !kind) return std::nullopt;
  LiveIncident incident;
  incident.id = *id;
  incident.startedAt = started->toLocal();
  incident.target = *target;
  incident.networkKey = *networkKey;
  incident.connectionKind = *kind;
  incident.baselineMs = json_fields::optDouble(value, "baselineMs");
  incident.peakMs = json_fields::optDouble(value, "peakMs");
  incident.lastBadAt = liveTimeOf(value, "lastBadAt");
  incident.endedAt = liveTimeOf(value, "endedAt");
  incident.notifiedAt = liveTimeOf(value, "notifiedAt");
  const auto level = json_fields::optString(value, "level");
  // An unknown level becomes the mildest, so later rank comparisons start from a valid rank and
  // the incident can still be raised.
  incident.level = level && levelRank(*level) >= 0 ? *level : "isolated";
  incident.interruption = json_fields::optString(value, "interruption");
  incident.samples = static_cast<int>(json_fields::getInt(value, "samples", 0));
  incident.badSamples = static_cast<int>(json_fields::getInt(value, "badSamples", 0));
  incident.failedProbes = static_cast<int>(json_fields::getInt(value, "failedProbes", 0));
  if (const Json* events = json_fields::optArray(value, "events")) {
    std::size_t seen = 0;
    for (const auto& event : *events) {
      if (!event.is_object()) continue;
      // Counts every object, including those dropped below for lacking "at" or "message". The
      // limit thus bounds the entries examined, and fewer than 40 may be kept.
      if (++seen > kMaxEvents) break;
      if (json_fields::optString(event, "at") && json_fields::optString(event, "message")) {
        // Rebuilt from the two known keys, so extra keys in the stored entry are not carried
        // along.
        Json kept = Json::object();
        kept["at"] = event["at"];
        kept["message"] = event["message"];
        incident.events.push_back(std::move(kept));
      }
    }
  }
  if (const Json* activity = json_fields::optArray(value, "activity")) {
    for (const auto& snapshot : *activity) {
      if (incident.activity.size() >= kMaxActivity) break;
      // Snapshots are taken over whole, as snapshotAppLines() copes with odd content. Values that
      // are not objects use up none of the three places.
      if (snapshot.is_object()) incident.activity.push_back(snapshot);
    }
  }
  return incident;
}

}  // namespace lanternwick
