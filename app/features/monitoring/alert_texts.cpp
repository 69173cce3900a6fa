/*
 * Turns enum kinds and recorded English texts about alerts, live incidents, root causes and
 * network changes into sentences in the language of the catalogue passed in. The functions hold no
 * state: they pick a catalogue call by kind or by text and fill in figures formatted for the
 * locale. The live incident report takes the longest path, joining the title, moments, recorded
 * messages and next checks line by line through the smaller helpers. A recorded message without a
 * translation comes through unchanged.
 */
#include "app/features/monitoring/alert_texts.h"

#include "app/core/json_fields.h"
#include "app/core/rounding.h"
#include "app/core/text.h"
#include "app/features/monitoring/live_activity_reader.h"
#include "app/l10n/number_text.h"

#include <algorithm>
#include <cctype>

namespace lanternwick {

std::string alertLabelIn(MonitorAlertKind kind, const AppLocalizations& s) {
  switch (kind) {
    case MonitorAlertKind::latencyDegraded:
      return s.sentraneAlertLatency();
    case MonitorAlertKind::bufferbloatRegressed:
      return s.sentraneAlertBufferbloat();
    case MonitorAlertKind::throughputDropped:
      return s.sentraneAlertThroughput();
    case MonitorAlertKind::packetLoss:
      return s.sentraneAlertLoss();
    case MonitorAlertKind::connectionUnreachable:
      // This kind shares the return below with any value outside the enum. There is no default
      // label, so a compiler that checks enum switches can report a newly added kind.
      break;
  }
  return s.sentraneAlertUnreachable();
}

std::string alertDetailIn(const MonitorAlert& alert, const AppLocalizations& s) {
  const std::string locale = s.localeName();
  switch (alert.kind) {
    case MonitorAlertKind::latencyDegraded:
    case MonitorAlertKind::bufferbloatRegressed:
      // Both latency kinds show whole milliseconds, so 41.4 against a usual 15.2 reads as 41 and
      // 15.
      return s.notifAlertUsually(
          std::to_string(roundHalfAwayFromZero(alert.value)) + " " + s.unitMilliseconds(),
          std::to_string(roundHalfAwayFromZero(alert.baselineValue)) + " " + s.unitMilliseconds());
    case MonitorAlertKind::throughputDropped:
      return s.notifAlertUsually(
          localeDecimal(alert.value, 1, locale) + " " + s.unitMbps(),
          localeDecimal(alert.baselineValue, 1, locale) + " " + s.unitMbps());
    // Loss shows the measured share alone; the alert's baseline value is not used here.
    case MonitorAlertKind::packetLoss:
      return localePercent(alert.value, 1, locale);
    case MonitorAlertKind::connectionUnreachable:
      break;
  }
  // The monitor's own sentence is English; the notification says it in the catalogue's words.
  return s.notifAlertUnreachableDetail();
}

std::string incidentTitleIn(const Incident& incident, const AppLocalizations& s) {
  if (incident.kinds.empty()) return s.sentraneIncidentRecorded();
  std::string text;
  for (const auto kind : incident.kinds) {
    // The separator goes in only once there is text before it, so a single kind gives its bare
    // label. A kind recorded twice is named twice.
    if (!text.empty()) text += " \u00B7 ";
    text += alertLabelIn(kind, s);
  }
  return text;
}

std::string liveIncidentTitleIn(const LiveIncident& incident, const AppLocalizations& s) {
  const std::string& level = incident.level;
  if (level == "repeated") return s.sentraneLiveRepeatedSpikes();
  if (level == "sustained") return s.sentraneLiveSustainedLatency();
  if (level == "unresponsive") return s.sentraneLiveTargetNotResponding();
  // Any level other than the three above ends here, unknown ones included. The failed probe count
  // then decides: 0 reads as a spike, 1 or more as a failure.
  return incident.failedProbes > 0 ? s.sentraneLiveIsolatedFailure()
                                   : s.sentraneLiveIsolatedSpike();
}

std::string liveIncidentMoment(const DateTime& time) {
  std::string text = formatIso8601(time.toLocal());
  // Only the first 'T', the one between date and time, becomes a blank; a text without one is
  // returned as it is.
  const auto t = text.find('T');
  if (t != std::string::npos) text[t] = ' ';
  return text;
}

namespace {

// A recorded time text in the tile's form; kept as stored when it is not a time.
std::string liveStoredMoment(const std::string& stored) {
  // Parsing and writing the time anew also moves it to local time, so a moment recorded in UTC
  // lines up with the report's other moments.
  const auto time = parseIso8601(stored);
  return time ? liveIncidentMoment(*time) : stored;
}

// The monitor records its transitions and interruption reasons in English (the file and the AI
// doctor's evidence keep them so); a text it does not know is shown as recorded.
std::string liveMessageIn(const std::string& message, const AppLocalizations& s) {
  // The comparisons take the whole text, letter for letter. If the wording changes where a message
  // is recorded, it must change here too, or the message falls through to the last return and
  // shows in English.
  if (message == "Latency spike observed") return s.sentraneLiveEventSpike();
  if (message == "Probe did not respond") return s.sentraneLiveEventNoReply();
  if (message == "Trouble returned; merged with the recent incident") {
    return s.sentraneLiveEventMerged();
  }
  if (message == "Local alert requested") return s.sentraneLiveEventAlert();
  if (message == "Recovered after 30 seconds of healthy probes") {
    return s.sentraneLiveEventRecovered();
  }
  if (message == "Lanternwick was running a deliberate diagnostic") {
    return s.sentraneLiveStopDiagnostic();
  }
  if (message == "Probe target, network path, or sampling continuity changed") {
    return s.sentraneLiveStopPathChanged();
  }
  if (message == "Monitoring was interrupted") return s.sentraneLiveStopInterrupted();
  if (message == "Monitoring stopped") return s.sentraneLiveStopMonitoringOff();
  if (message == "Live ping target changed") return s.sentraneLiveStopTargetChanged();
  // A level's label can also stand as a timeline message. Each level is tried with 0 and 1 failed
  // probes, because the count changes the title of an isolated incident. On a match, a temporary
  // incident carrying just the level and the count goes through liveIncidentTitleIn, so the
  // timeline and the title use the same words.
  for (const char* level : {"isolated", "repeated", "sustained", "unresponsive"}) {
    for (const int failed : {0, 1}) {
      if (message == LiveIncident::labelFor(level, failed)) {
        LiveIncident shape;
        shape.level = level;
        shape.failedProbes = failed;
        return liveIncidentTitleIn(shape, s);
      }
    }
  }
  return message;
}

std::string liveCheckIn(LiveIncident::Check check, const AppLocalizations& s) {
  switch (check) {
    case LiveIncident::Check::compareWired:
      return s.sentraneLiveCheckWired();
    case LiveIncident::Check::pauseApps:
      return s.sentraneLiveCheckApps();
    case LiveIncident::Check::otherDestination:
      return s.sentraneLiveCheckDestination();
    case LiveIncident::Check::loadedTest:
      return s.sentraneLiveCheckLoaded();
    case LiveIncident::Check::gatewayUptime:
      break;
  }
  return s.sentraneLiveCheckGateway();
}

// The match is case-sensitive, unlike the one in noticeInterfaceKind: "WiFi" would read as unknown
// here.
std::string liveConnectionKindIn(const std::string& kind, const AppLocalizations& s) {
  if (kind == "wifi") return s.networkKindWifi();
  if (kind == "ethernet") return s.networkKindEthernet();
  if (kind == "cellular") return s.networkKindCellular();
  return s.networkKindUnknown();
}

}  // namespace

std::string liveIncidentReportIn(const LiveIncident& incident, const AppLocalizations& s) {
  const std::string locale = s.localeName();
  std::string out;
  auto line = [&out](const std::string& text) {
    out += text;
    out += '\n';
  };
  // A missing figure is an empty optional, not zero, so a value of 0 is still printed with its
  // unit.
  const auto figure = [&](const std::optional<double>& ms, const std::string& missing) {
    return ms ? localeDecimal(*ms, 1, locale) + " " + s.unitMilliseconds() : missing;
  };
  line(liveIncidentTitleIn(incident, s) + " \u2014 " + liveIncidentMoment(incident.startedAt));
  line(s.sentraneLiveReportTarget(incident.target,
                                  liveConnectionKindIn(incident.connectionKind, s)));
  line(s.sentraneLiveReportLatency(figure(incident.baselineMs, s.sentraneLiveNotEstablished()),
                                   figure(incident.peakMs, s.sentraneLiveNotMeasured())));
  line(s.sentraneLiveReportCounts(incident.samples, incident.badSamples, incident.failedProbes));
  // An incident without an end is still being observed. One with an end gives its interruption
  // reason, or the healthy ending when no reason was recorded.
  if (!incident.endedAt) {
    line(s.sentraneLiveReportObserving());
  } else {
    line(s.sentraneLiveReportEnded(liveIncidentMoment(*incident.endedAt),
                                   incident.interruption ? liveMessageIn(*incident.interruption, s)
                                                         : s.sentraneLiveReportHealthyEnd()));
  }
  line(s.sentraneLiveReportCaveat());
  line(s.sentraneLiveReportTimeline());
  for (const auto& event : incident.events) {
    line(liveStoredMoment(json_fields::getString(event, "at", "")) + ": " +
         liveMessageIn(json_fields::getString(event, "message", ""), s));
  }
  if (incident.activity.empty()) {
    line(s.sentraneLiveReportNoActivity());
  } else {
    for (const auto& snapshot : incident.activity) {
      line(s.sentraneLiveReportSnapshot(
          liveStoredMoment(json_fields::getString(snapshot, "capturedAt", "")),
          liveStoredMoment(json_fields::getString(snapshot, "completedAt", ""))));
      const std::string note = json_fields::getString(snapshot, "note", "");
      // Only the note that equals the reader's own constant has a catalogue text; any other is
      // printed as stored. The app lines that follow are not translated here either.
      line(note == LiveActivityReader::kNote ? s.sentraneLiveSnapshotNote() : note);
      for (const auto& app : LiveIncident::snapshotAppLines(snapshot)) line(app);
    }
  }
  line(s.sentraneLiveReportNextChecks());
  for (const auto check : incident.nextCheckKinds()) line("- " + liveCheckIn(check, s));
  // Every line was added with a line break, so the trim takes off the last one.
  return text::trimmed(out, text::kBlanksAndLineEnds);
}

std::string rootCauseNameIn(RootCause cause, const AppLocalizations& s) {
  switch (cause) {
    case RootCause::isp:
      return s.rootCauseIsp();
    case RootCause::wifi:
      return s.rootCauseWifi();
    case RootCause::dns:
      return s.rootCauseDns();
    case RootCause::routerGateway:
      return s.rootCauseRouter();
    case RootCause::localCongestion:
      return s.rootCauseLocalCongestion();
    case RootCause::localDevice:
      break;
  }
  return s.rootCauseLocalDevice();
}

std::string rootCauseSummaryIn(const RootCauseAnalysis& analysis, const AppLocalizations& s) {
  const auto* first = analysis.primary();
  // A null pointer means that the analysis names no cause, so this test must come before the cause
  // is read.
  if (first == nullptr) return s.rootCauseSummaryNone();
  const std::string cause = rootCauseNameIn(first->cause, s);
  // The confidence picks how firmly the sentence is worded; the cause inside it stays the same.
  switch (first->confidence) {
    case CauseConfidence::high:
      return s.rootCauseSummaryHigh(cause);
    case CauseConfidence::medium:
      return s.rootCauseSummaryMedium(cause);
    case CauseConfidence::low:
      break;
  }
  return s.rootCauseSummaryLow(cause);
}

namespace {

// The interface type as the results record it ("wifi", "WiFi", "ethernet" ...); empty when the
// type is not one of the three named kinds.
std::string noticeInterfaceKind(const std::optional<std::string>& type, const AppLocalizations& s) {
  std::string lower = type.value_or("");
  // Lower-casing lets "WiFi" and "wifi" match the same kind. A missing type was turned into an
  // empty text above and so ends at the empty return.
  lower = text::asciiLower(lower);
  if (lower == "wifi") return s.networkKindWifi();
  if (lower == "ethernet") return s.networkKindEthernet();
  if (lower == "cellular") return s.networkKindCellular();
  return {};
}

}  // namespace

std::string networkChangeSummaryIn(const NetworkChangeNotice& notice, const AppLocalizations& s) {
  const std::string from = noticeInterfaceKind(notice.fromInterface, s);
  const std::string to = noticeInterfaceKind(notice.toInterface, s);
  // The translated names are compared, not the recorded types, so "WiFi" to "wifi" counts as the
  // same kind. Two types without a name are both empty and give the other-network sentence even if
  // their texts differ. With just one empty, that side reads as unknown.
  if (from == to) {
    return from.empty() ? s.networkChangeOtherNetwork() : s.networkChangeSameKind(from);
  }
  return s.networkChangeFromTo(from.empty() ? s.networkKindUnknown() : from,
                               to.empty() ? s.networkKindUnknown() : to);
}

}  // namespace lanternwick
