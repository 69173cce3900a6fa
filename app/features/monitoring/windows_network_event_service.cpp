/*
 * Collects network events from three Windows logs, finds changes of network between connection
 * tests, and writes the events up as evidence text. collect runs one PowerShell query for each row
 * of eventsLogs, and parseEvents turns its JSON into events with a kind and a severity, merged
 * oldest first. buildSystemEventEvidence sorts its own copies newest first. detectNetworkChanges
 * stands apart from this path and looks at test results only. The 120 minutes in the query and the
 * "2 hours" in the evidence text describe the same window and must change together.
 */
#include "app/features/monitoring/windows_network_event_service.h"

#include "app/core/text.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace lanternwick {

namespace {

// Turns each run of whitespace into one space and drops it at both ends: " a \n b " becomes "a b".
// The space is added only when a further character follows, so none is left at the end.
std::string eventsCollapse(const std::string& text) {
  std::string out;
  bool space = false;
  for (const char c : text) {
    // The cast is needed because isspace is undefined for negative values, which bytes of UTF-8
    // letters can have as plain char.
    if (std::isspace(static_cast<unsigned char>(c))) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// A value that is neither text nor null comes out as its JSON text, so the number 5 reads "5".
std::string eventsTextOf(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return value.dump();
}

// The event's severity: from the numeric level when the output carries it (the level's display
// name is translated on other Windows languages), else from the English name.
NetworkEventSeverity eventsSeverity(const Json& element) {
  // The key is checked first because [] on a const object needs it to exist. An integer level
  // settles the matter: an unlisted one such as 4 gives info without a look at the name.
  if (element.contains("Level") && element["Level"].is_number_integer()) {
    switch (element["Level"].get<int>()) {
      case 1:
        return NetworkEventSeverity::critical;
      case 2:
        return NetworkEventSeverity::error;
      case 3:
        return NetworkEventSeverity::warning;
      default:
        return NetworkEventSeverity::info;
    }
  }
  const std::string name = element.contains("LevelDisplayName")
                               ? text::asciiLower(eventsTextOf(element["LevelDisplayName"]))
                               : "";
  if (name == "critical") return NetworkEventSeverity::critical;
  if (name == "error") return NetworkEventSeverity::error;
  if (name == "warning") return NetworkEventSeverity::warning;
  return NetworkEventSeverity::info;
}

// One log to query. An empty provider list means no filter, so events of every provider in that
// log are taken.
struct EventsLog {
  const char* name;
  std::vector<std::string> providers;
};

// Built on the first call and kept until the program ends, so the reference stays valid across the
// waits in collect.
const std::vector<EventsLog>& eventsLogs() {
  static const std::vector<EventsLog> logs{
      {"System",
       {"Microsoft-Windows-Dhcp-Client", "Microsoft-Windows-NetworkProfile", "Tcpip", "e1dexpress",
        "e1iexpress", "NETwNs64", "Netwtw04", "Netwtw06", "rt640x64"}},
      {"Microsoft-Windows-WLAN-AutoConfig/Operational", {}},
      {"Microsoft-Windows-DNS-Client/Operational", {}},
  };
  return logs;
}

// Case does not matter, so "WiFi" and "wifi" give the same label; a missing or unlisted type reads
// "network".
std::string eventsInterfaceLabel(const std::optional<std::string>& type) {
  const std::string lower = text::asciiLower(type.value_or(""));
  if (lower == "wifi") return "Wi-Fi";
  if (lower == "ethernet") return "Ethernet";
  if (lower == "cellular") return "cellular";
  return "network";
}

}  // namespace

// An id means something only together with its provider: 1001 is a DHCP failure from the DHCP
// client and unclassified from anyone else. Provider names must match exactly, case included. The
// adapter drivers listed in eventsLogs match no rule here, so their events are kept as
// unclassified.
NetworkEventKind WindowsNetworkEventService::classify(const std::string& provider, int id) {
  if (provider == "Microsoft-Windows-Dhcp-Client" && (id == 1001 || id == 1002 || id == 1003)) {
    return NetworkEventKind::dhcpFailure;
  }
  if (provider == "Microsoft-Windows-DNS-Client" && id == 1014) return NetworkEventKind::dnsFailure;
  if (provider == "Microsoft-Windows-WLAN-AutoConfig" && id == 8001) {
    return NetworkEventKind::wifiConnected;
  }
  if (provider == "Microsoft-Windows-WLAN-AutoConfig" && id == 8003) {
    return NetworkEventKind::wifiDisconnected;
  }
  if (provider == "Microsoft-Windows-NetworkProfile" && (id == 10000 || id == 10001)) {
    return NetworkEventKind::networkChanged;
  }
  if (provider == "Tcpip" && (id == 4227 || id == 4231)) return NetworkEventKind::portExhaustion;
  return NetworkEventKind::unclassified;
}

std::string WindowsNetworkEventService::queryScript(const std::string& log,
                                                    const std::vector<std::string>& providers) {
  // Log and provider names are the constants above, never outside input.
  std::string filter = "LogName='" + log + "'; StartTime=$start";
  // For the providers Tcpip and e1dexpress this adds "; ProviderName=@('Tcpip','e1dexpress')". The
  // names go in as they are, so none may hold a single quote.
  if (!providers.empty()) {
    filter += "; ProviderName=@(";
    for (std::size_t i = 0; i < providers.size(); ++i) {
      if (i > 0) filter += ",";
      filter += "'" + providers[i] + "'";
    }
    filter += ")";
  }
  // When no event matches, the script prints nothing, and parseEvents gives an empty list for
  // that. The limit of 200 holds for each log, not for the whole collection. Times are written in
  // the 'o' format, which does not depend on the language of Windows.
  return "$start=(Get-Date).AddMinutes(-120);"
         "$e=Get-WinEvent -FilterHashtable @{" +
         filter +
         "} -MaxEvents 200 -ErrorAction SilentlyContinue;"
         "if($e){$e | Select-Object @{n='TimeCreated';e={$_.TimeCreated.ToString('o')}},Id,"
         "ProviderName,Level,LevelDisplayName,"
         "@{n='Message';e={if($_.Message){$_.Message -replace '\\s+',' '}else{''}}} | "
         "ConvertTo-Json -Compress -Depth 3}";
}

// Judges each element alone, so a malformed one is left out without losing the others. Time, id
// and provider are required; a missing message only leaves the text empty.
std::vector<NetworkEvent> WindowsNetworkEventService::parseEvents(const std::string& text) {
  std::vector<NetworkEvent> events;
  const auto parsed = parseJsonTolerant(text);
  if (!parsed) return events;
  Json list = parsed->is_array() ? *parsed : Json::array({*parsed});  // one event: one object
  for (const auto& element : list) {
    if (!element.is_object()) continue;
    if (!element.contains("TimeCreated") || !element.contains("Id") ||
        !element.contains("ProviderName")) {
      continue;
    }
    const auto at = parseIso8601(eventsTextOf(element["TimeCreated"]));
    // No other time is put in for one that does not parse, because collect sorts by it and the
    // event would land in the wrong place.
    if (!at || !element["Id"].is_number_integer() || !element["ProviderName"].is_string()) {
      continue;
    }
    NetworkEvent event;
    event.at = *at;
    event.provider = element["ProviderName"].get<std::string>();
    event.eventId = element["Id"].get<int>();
    event.kind = classify(event.provider, event.eventId);
    event.severity = eventsSeverity(element);
    std::string message = element.contains("Message") ? eventsTextOf(element["Message"]) : "";
    const auto first = message.find_first_not_of(" \t\r\n");
    event.message = first == std::string::npos
                        ? std::string()
                        : message.substr(first, message.find_last_not_of(" \t\r\n") - first + 1);
    events.push_back(std::move(event));
  }
  return events;
}

// The queries run one after another, each with its own limit of 30 seconds, so three stalled logs
// can hold the result back for about 90 seconds. The service and its runner must outlive the task.
QCoro::Task<std::vector<NetworkEvent>> WindowsNetworkEventService::collect() {
  std::vector<NetworkEvent> all;
  for (const auto& log : eventsLogs()) {
    try {
      std::vector<std::string> args{"-NoProfile", "-NonInteractive", "-Command",
                                    queryScript(log.name, log.providers)};
      auto run = runner_.run("powershell", std::move(args), std::chrono::seconds(30));
      const DesktopCommandResult result = co_await std::move(run);
      // Skips this log only; events gathered from earlier ones stay in `all`.
      if (result.exitCode != 0) continue;
      auto events = parseEvents(result.stdoutText);
      all.insert(all.end(), events.begin(), events.end());
    } catch (...) {
      // A log that cannot be read contributes nothing.
    }
  }
  // Each log's output arrives as a block, so the merged list needs sorting. Events with equal
  // times keep the order of the logs.
  std::stable_sort(all.begin(), all.end(),
                   [](const NetworkEvent& a, const NetworkEvent& b) { return a.at < b.at; });
  co_return all;
}

std::string NetworkChangeNotice::summary() const {
  const std::string from = eventsInterfaceLabel(fromInterface);
  const std::string to = eventsInterfaceLabel(toInterface);
  if (from == to) return "Lanternwick detected a different " + from + " network.";
  return "Connection changed from " + from + " to " + to + ".";
}

// Compares each test that has a fingerprint with the last earlier one that had one. Tests without
// a fingerprint are passed over and do not end the comparison: A, none, A, B gives one notice, at
// the time of B. The order of the list is taken as given, so it has to run from oldest to newest
// for "from" and "to" to be right.
std::vector<NetworkChangeNotice> detectNetworkChanges(
    const std::vector<ConnectionTestResult>& results) {
  std::vector<NetworkChangeNotice> notices;
  const ConnectionTestResult* previous = nullptr;
  for (const auto& result : results) {
    const auto& fingerprint = result.context.networkFingerprint;
    if (!fingerprint || fingerprint->empty()) continue;
    if (previous != nullptr && *previous->context.networkFingerprint != *fingerprint) {
      notices.push_back(
          {result.timestamp, previous->context.interfaceType, result.context.interfaceType});
    }
    // Set only for results that passed the fingerprint check, which is why the comparison above
    // can read the previous fingerprint without testing it. It points into `results`, which stays
    // unchanged during the loop.
    previous = &result;
  }
  return notices;
}

// Takes both lists as already limited to the window: `now` is only printed, and nothing is
// filtered by it. The caller therefore has to gather the log entries over the same 120 minutes.
std::string buildSystemEventEvidence(const std::vector<NetworkEvent>& events, const DateTime& now,
                                     const std::vector<EventLogEntry>& entries) {
  std::string text = "Recent Windows system events\n";
  text += "Window: the 2 hours before " + formatIso8601(now.toUtc()) + ".\n";
  text += "\nApplication and System log: Critical and Error entries\n";
  if (entries.empty()) text += "(none in this window)\n";
  auto sortedEntries = entries;
  // The swapped comparison puts the newest first, and entries with equal times keep the order they
  // came in.
  std::stable_sort(
      sortedEntries.begin(), sortedEntries.end(),
      [](const EventLogEntry& a, const EventLogEntry& b) { return b.timestamp < a.timestamp; });
  for (const auto& entry : sortedEntries) {
    text += "- " + formatIso8601(entry.timestamp.toUtc()) + " [" + entry.level + "] " +
            entry.source + " (event " + std::to_string(entry.eventId) +
            "): " + eventsCollapse(entry.message) + "\n";
  }
  text += "\nNetwork-related events (DHCP, DNS, Wi-Fi, adapter drivers)\n";
  if (events.empty()) text += "(none in this window)\n";
  auto sortedEvents = events;
  std::stable_sort(sortedEvents.begin(), sortedEvents.end(),
                   [](const NetworkEvent& a, const NetworkEvent& b) { return b.at < a.at; });
  for (const auto& event : sortedEvents) {
    // explanation() is asked of a copy with the collapsed message, so whatever it takes from the
    // message brings no line breaks into the list.
    NetworkEvent shown = event;
    shown.message = eventsCollapse(event.message);
    text += "- " + formatIso8601(event.at.toUtc()) + " [" +
            networkEventSeverityName(event.severity) + "] " + event.provider + " (event " +
            std::to_string(event.eventId) + "): " + shown.explanation() + "\n";
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

}  // namespace lanternwick
