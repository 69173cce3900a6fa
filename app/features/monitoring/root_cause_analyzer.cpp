/*
 * Ranks the likely causes of a recorded network incident and writes the incident up as a plain
 * text report. The analysis looks at system events first, because evidence of a local fault found
 * there rules out blaming the provider later, then at the averages of the measurements, and sorts
 * what it found by strength. The summary sentence uses the first hypothesis only, so it depends on
 * that order. The report does not run the analysis itself; it prints the one it is given, if any.
 */
#include "app/features/monitoring/root_cause_analyzer.h"

#include "app/core/rounding.h"
#include "app/core/text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

namespace lanternwick {

namespace {

std::string rcaWhole(double value) {
  return std::to_string(roundHalfAwayFromZero(value));
}

std::string rcaFixed(double value, int decimals) {
  char buffer[64];
  // snprintf cuts the text off at the end of the buffer, so a huge value is shortened and cannot
  // overrun it.
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

std::string rcaJoin(const std::vector<std::string>& parts, const std::string& separator) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += separator;
    text += parts[i];
  }
  return text;
}

// Takes a plain function pointer, so the lambdas passed in must not capture anything. An empty
// list gives 0 instead of a division by zero.
double rcaMean(const std::vector<ConnectionTestResult>& results,
               double (*field)(const ConnectionTestResult&)) {
  if (results.empty()) return 0;
  double sum = 0;
  for (const auto& result : results) sum += field(result);
  return sum / static_cast<double>(results.size());
}

// Shows the worse of the two loaded latencies: 80 ms down and 120 ms up are printed as 120 ms.
std::string rcaResultLine(const ConnectionTestResult& r) {
  return "- " + formatIso8601(r.timestamp.toUtc()) + ": download " + rcaFixed(r.downloadMbps, 1) +
         " Mbps, upload " + rcaFixed(r.uploadMbps, 1) + " Mbps, idle latency " +
         rcaWhole(r.idleLatencyMs) + " ms, loaded latency " +
         rcaWhole(std::max(r.loadedLatencyDownMs, r.loadedLatencyUpMs)) + " ms, jitter " +
         rcaWhole(r.jitterMs) + " ms, packet loss " + rcaFixed(r.packetLossPercent, 2) + "%";
}

}  // namespace

// Indexed by the enum value, so the order must follow the declaration of RootCause. The same holds
// for the labels below.
std::string rootCauseName(RootCause cause) {
  constexpr std::array<const char*, 6> names{
      "isp", "wifi", "dns", "routerGateway", "localCongestion", "localDevice"};
  return names[static_cast<std::size_t>(cause)];
}

std::string rootCauseLabel(RootCause cause) {
  constexpr std::array<const char*, 6> labels{
      "Internet provider", "Wi-Fi", "DNS", "Router", "Something using your connection",
      "This computer"};
  return labels[static_cast<std::size_t>(cause)];
}

// The order low, medium, high is also the numeric order of the enum, and the sort in analyze()
// relies on it to put high first.
std::string causeConfidenceName(CauseConfidence confidence) {
  constexpr std::array<const char*, 3> names{"low", "medium", "high"};
  return names[static_cast<std::size_t>(confidence)];
}

// Chooses the verb by confidence and puts the label in lower case to fit the sentence: local
// congestion at medium confidence reads "The evidence suggests something using your connection."
std::string RootCauseAnalysis::summary() const {
  if (hypotheses.empty()) return "Not enough evidence to say what caused this.";
  const auto& first = hypotheses.front();
  const char* verb = first.confidence == CauseConfidence::high     ? "points to"
                     : first.confidence == CauseConfidence::medium ? "suggests"
                                                                   : "weakly suggests";
  std::string label = rootCauseLabel(first.cause);
  label = text::asciiLower(label);
  return std::string("The evidence ") + verb + " " + label + ".";
}

// Missing data does not stop the analysis. It adds a note, so a reader can tell weak evidence from
// an incomplete recording.
RootCauseAnalysis RootCauseAnalyzer::analyze(const Incident& incident) const {
  RootCauseAnalysis analysis;
  if (incident.truncated) {
    analysis.notes.emplace_back(
        "Recording stopped at the capture limit, so this covers only part of the problem.");
  }
  if (incident.contextBefore.empty()) {
    analysis.notes.emplace_back(
        "No measurements from before the problem started, so this cannot show what changed.");
  }
  if (incident.systemEvents.empty()) {
    analysis.notes.emplace_back(
        "No system events were available for this period, which removes the most direct "
        "evidence.");
  }
  // Only an upper bound: an event counts if it came at any time before the start or up to and
  // including 60 seconds after it. Later ones may be results of the problem and not its cause.
  const auto limit = incident.startedAt.instant + std::chrono::seconds(60);
  struct EventRule {
    NetworkEventKind kind;
    RootCause cause;
    const char* text;
  };
  // The order matters for ties. Each rule that fires gives one high-confidence hypothesis with one
  // piece of evidence, and the stable sort leaves equals in this order. The two rules for the
  // local device can both fire and then give two entries.
  const std::array<EventRule, 5> rules{{
      {NetworkEventKind::wifiDisconnected, RootCause::wifi,
       "Windows logged the Wi-Fi disconnecting"},
      {NetworkEventKind::dhcpFailure, RootCause::routerGateway,
       "Windows could not get an address from the router"},
      {NetworkEventKind::linkDown, RootCause::localDevice, "The network link dropped"},
      {NetworkEventKind::portExhaustion, RootCause::localDevice,
       "This machine ran out of connection slots"},
      {NetworkEventKind::dnsFailure, RootCause::dns, "Name lookups timed out"},
  }};
  bool localEvidence = false;
  for (const auto& rule : rules) {
    int count = 0;
    for (const auto& event : incident.systemEvents) {
      if (event.kind == rule.kind && !(event.at.instant > limit)) ++count;
    }
    if (count == 0) continue;
    // Many events of one kind become one piece of evidence with a count, such as "Name lookups
    // timed out (3 system events around the start).", so a noisy log does not outrank other
    // causes.
    analysis.hypotheses.push_back(
        {rule.cause,
         CauseConfidence::high,
         {std::string(rule.text) + " (" + std::to_string(count) + " system event" +
          (count == 1 ? "" : "s") + " around the start)."},
         {}});
    // DNS failures are left out on purpose of this test's effect: they do not show a local fault,
    // so the provider can still be named below.
    if (rule.cause == RootCause::wifi || rule.cause == RootCause::routerGateway ||
        rule.cause == RootCause::localDevice) {
      localEvidence = true;
    }
  }
  const auto& during = incident.samplesDuring;
  // Two measurements during the problem are enough by themselves; a single one will do if there
  // are some from before it.
  if (during.size() >= 2 || !incident.contextBefore.empty()) {
    // The averages of an empty list would all be 0 and look like real readings.
    if (!during.empty()) {
      const double loss =
          rcaMean(during, [](const ConnectionTestResult& r) { return r.packetLossPercent; });
      const double idle =
          rcaMean(during, [](const ConnectionTestResult& r) { return r.idleLatencyMs; });
      const double rise =
          rcaMean(during, [](const ConnectionTestResult& r) { return r.latencyIncreaseMs(); });
      const double download =
          rcaMean(during, [](const ConnectionTestResult& r) { return r.downloadMbps; });
      const auto& kinds = incident.kinds;
      const bool throughputKind =
          std::find(kinds.begin(), kinds.end(), MonitorAlertKind::throughputDropped) != kinds.end();
      // Looks for delay that appears only under load. An idle latency of 20 ms with a rise of 180
      // ms qualifies; with 150 ms idle the line is slow even at rest, and a filling queue does not
      // explain that.
      if (rise >= 100 && idle < 100) {
        CauseHypothesis queue{RootCause::localCongestion, CauseConfidence::medium, {}, {}};
        queue.evidenceFor.push_back("Latency rose to " + rcaWhole(rise) +
                                    "ms only while the connection was busy, while idle latency "
                                    "stayed at " +
                                    rcaWhole(idle) + "ms.");
        queue.evidenceFor.emplace_back(
            "That pattern is a queue filling somewhere on the path, usually something else "
            "uploading or downloading.");
        if (throughputKind) {
          queue.evidenceAgainst.emplace_back(
              "Throughput also dropped, which congestion alone does not usually explain.");
        }
        analysis.hypotheses.push_back(std::move(queue));
      }
      // Loss is in percent. With a local fault already logged, the loss is most likely its result,
      // so the provider is not suspected.
      if (loss >= 1 && !localEvidence) {
        // Worse means more than one and a half times the usual value: against a baseline of 20 ms,
        // 31 ms counts and 30 ms does not. Without a baseline this is false, which also protects
        // the access to the baseline further down.
        const bool idleWorse = incident.baseline && idle > 1.5 * incident.baseline->idleLatencyMs;
        CauseHypothesis isp{
            RootCause::isp, idleWorse ? CauseConfidence::medium : CauseConfidence::low, {}, {}};
        isp.evidenceFor.push_back(rcaFixed(loss, 1) + "% of packets were lost during the problem.");
        if (idleWorse) {
          isp.evidenceFor.push_back("Idle latency was " + rcaWhole(idle) + "ms against a usual " +
                                    rcaWhole(incident.baseline->idleLatencyMs) + "ms.");
        }
        if (!incident.systemEvents.empty()) {
          isp.evidenceFor.emplace_back(
              "Nothing in the system log points to local hardware or Wi-Fi.");
        }
        if (!incident.baseline) {
          isp.evidenceAgainst.emplace_back(
              "No baseline to compare against, so \"worse than usual\" cannot be established.");
        }
        if (incident.systemEvents.empty()) {
          isp.evidenceAgainst.emplace_back(
              "No system events were available, so a local cause cannot be ruled out.");
        }
        analysis.hypotheses.push_back(std::move(isp));
      }
      // Slow downloads without added delay speak against a full queue. This can fire together with
      // the loss check above and then adds a second entry for the provider. A rise of 50 ms up to
      // just under 100 ms leads to neither this nor the congestion hypothesis.
      if (incident.baseline && throughputKind && rise < 50 && !localEvidence) {
        analysis.hypotheses.push_back(
            {RootCause::isp,
             CauseConfidence::low,
             {"Download fell to " + rcaFixed(download, 1) + " Mbps from a usual " +
                  rcaFixed(incident.baseline->downloadMbps, 1) +
                  " Mbps, while latency under load stayed normal.",
              "Congestion usually raises latency as it fills; this did not."},
             {"A slow test can also be caused by the test server or a busy moment, so a single "
              "reading is weak evidence."}});
      }
    }
  } else {
    analysis.notes.emplace_back("Too few measurements during the problem to analyse its shape.");
  }
  // Orders by confidence, then by more evidence for, then by less evidence against. For example,
  // congestion at medium with two supporting points comes after the provider at medium with three.
  // Stable, so full ties keep the order in which they were found.
  std::stable_sort(analysis.hypotheses.begin(), analysis.hypotheses.end(),
                   [](const CauseHypothesis& a, const CauseHypothesis& b) {
                     if (a.confidence != b.confidence) return a.confidence > b.confidence;
                     if (a.evidenceFor.size() != b.evidenceFor.size()) {
                       return a.evidenceFor.size() > b.evidenceFor.size();
                     }
                     return a.evidenceAgainst.size() < b.evidenceAgainst.size();
                   });
  return analysis;
}

// Builds the report as a list of lines joined at the end. Without an analysis that section is left
// out, whereas an analysis without hypotheses is reported as inconclusive.
std::string buildIncidentDescription(const Incident& incident,
                                     const std::optional<RootCauseAnalysis>& analysis) {
  std::vector<std::string> lines;
  lines.emplace_back("Network incident report");
  std::vector<std::string> labels;
  for (const auto kind : incident.kinds) labels.push_back(monitorAlertLabel(kind));
  // Sorted so that the line does not depend on the order in which the kinds are stored.
  std::sort(labels.begin(), labels.end());
  lines.push_back("Kinds: " +
                  (labels.empty() ? std::string("unspecified") : rcaJoin(labels, ", ")));
  lines.push_back("Started: " + formatIso8601(incident.startedAt.toUtc()));
  // A duration needs an end, so an ongoing incident gets none.
  if (!incident.endedAt) {
    lines.emplace_back("Ended: still ongoing");
  } else {
    lines.push_back("Ended: " + formatIso8601(incident.endedAt->toUtc()));
    lines.push_back("Duration: " + formatIncidentDuration(incident.durationAt(*incident.endedAt)));
  }
  if (incident.truncated) {
    lines.emplace_back("Note: recording stopped at the capture limit; this is a partial record.");
  }
  // Writes straight into lines, so each call has to come right after its heading.
  auto resultList = [&lines](const std::vector<ConnectionTestResult>& results) {
    if (results.empty()) lines.emplace_back("(none captured)");
    for (const auto& result : results) lines.push_back(rcaResultLine(result));
  };
  lines.emplace_back("");
  lines.emplace_back("Measurements before the incident (baseline):");
  resultList(incident.contextBefore);
  lines.emplace_back("");
  lines.emplace_back("Measurements during the incident:");
  resultList(incident.samplesDuring);
  // Has to stay in scope until the verdict is written, because localized points into it.
  const auto all = incident.allSamples();
  const ConnectionTestResult* localized = nullptr;
  // Finds the newest sample that carries a localization, whatever the order of the list. With
  // equal timestamps the later one in the list wins.
  for (const auto& result : all) {
    if (result.localization &&
        (localized == nullptr || !(result.timestamp < localized->timestamp))) {
      localized = &result;
    }
  }
  if (localized != nullptr) {
    const auto& loc = *localized->localization;
    const char* verdict = loc.verdict == LocalizationVerdict::localNetwork
                              ? "the queue is inside the home network (Wi-Fi or router)"
                          : loc.verdict == LocalizationVerdict::upstream
                              ? "the queue is upstream, on the ISP side of the router"
                              : "inconclusive";
    lines.emplace_back("");
    lines.push_back(std::string("Latency localization verdict: ") + verdict + " (" +
                    std::string(localizationConfidenceName(loc.confidence)) + " confidence).");
    if (!loc.evidence.empty())
      lines.push_back("Localization evidence: " + rcaJoin(loc.evidence, "; "));
  }
  if (!incident.systemEvents.empty()) {
    lines.emplace_back("");
    lines.emplace_back("System events recorded during this window:");
    // A copy, because the incident is const and its events are to be listed newest first. The
    // comparison has its arguments swapped for that, and events with the same time keep their
    // order.
    auto events = incident.systemEvents;
    std::stable_sort(events.begin(), events.end(),
                     [](const NetworkEvent& a, const NetworkEvent& b) { return b.at < a.at; });
    for (const auto& event : events) {
      lines.push_back("- " + formatIso8601(event.at.toUtc()) + " [" +
                      networkEventSeverityName(event.severity) + "] " + event.provider +
                      " (event " + std::to_string(event.eventId) + "): " + event.explanation());
    }
  }
  if (analysis) {
    lines.emplace_back("");
    lines.emplace_back("Root-cause analysis:");
    // Says so openly, so that an empty list is not taken for a missing section.
    if (analysis->hypotheses.empty()) {
      lines.emplace_back("Inconclusive \xE2\x80\x94 not enough evidence to say what caused this.");
    }
    for (const auto& hypothesis : analysis->hypotheses) {
      lines.push_back("- " + rootCauseLabel(hypothesis.cause) + " (" +
                      causeConfidenceName(hypothesis.confidence) + " confidence)");
      if (!hypothesis.evidenceFor.empty()) {
        lines.push_back("  Evidence for: " + rcaJoin(hypothesis.evidenceFor, "; "));
      }
      if (!hypothesis.evidenceAgainst.empty()) {
        lines.push_back("  Evidence against: " + rcaJoin(hypothesis.evidenceAgainst, "; "));
      }
    }
    if (!analysis->notes.empty()) lines.push_back("Notes: " + rcaJoin(analysis->notes, "; "));
  }
  // The loop after this trims white space at the end only; the blank lines between sections stay.
  // Its cast keeps bytes of UTF-8 text from reaching std::isspace as negative values, which would
  // be undefined.
  std::string text = rcaJoin(lines, "\n");
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

}  // namespace lanternwick
