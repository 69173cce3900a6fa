/*
 * Follows a network incident from the alerts that open it to the written report. The recorder
 * turns alerts and samples into incidents, the file store saves and reloads them, the analyzer
 * ranks likely causes from samples and system events, and the description puts incident and
 * analysis into text. A manual clock drives the recorder, so the time between closing and
 * reopening is exact and needs no real waiting. Listener calls and unawaited saves may finish
 * later, so the tests poll for those.
 */
#include "app/features/monitoring/incident_recorder.h"
#include "app/features/monitoring/incident_store.h"
#include "app/features/monitoring/root_cause_analyzer.h"

#include "app/core/background_work.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <fstream>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

// Stamps the alert with the manual clock's present time, so advancing the clock between two alerts
// is what creates the gap between them.
MonitorAlert incidentAlert(MonitorAlertKind kind, MonitorAlertState state, const Clock& clock) {
  return {kind, state, DateTime::local(clock.now()), "", 0, 0};
}

// The rise is added to idle latency in both directions: idle 20 with rise 150 gives a loaded
// latency of 170 each way. The defaults describe a healthy line, so a test names only what it
// wants to be wrong.
ConnectionTestResult incidentSample(const Clock& clock, double idle = 20, double rise = 10,
                                    double loss = 0, double download = 50) {
  ConnectionTestResult r;
  r.timestamp = DateTime::local(clock.now());
  r.idleLatencyMs = idle;
  r.loadedLatencyDownMs = idle + rise;
  r.loadedLatencyUpMs = idle + rise;
  r.packetLossPercent = loss;
  r.downloadMbps = download;
  return r;
}

TEST(IncidentRecorder, KindsExtendOneIncidentThatClosesWhenAllRecover) {
  ManualClock clock(std::chrono::system_clock::now());
  IncidentRecorder recorder(clock);
  std::vector<std::string> opened, closed;
  recorder.addOpenedListener([&](auto i) { opened.push_back(i->id); });
  recorder.addClosedListener([&](auto i) { closed.push_back(i->id); });
  // Seven samples arrive while nothing is open, and the incident opened next keeps only five of
  // them as its context.
  for (int i = 0; i < 7; ++i) recorder.recordSample(incidentSample(clock));
  recorder.handleAlert(
      incidentAlert(MonitorAlertKind::latencyDegraded, MonitorAlertState::degraded, clock),
      std::nullopt);
  recorder.handleAlert(
      incidentAlert(MonitorAlertKind::packetLoss, MonitorAlertState::degraded, clock),
      std::nullopt);
  EXPECT_EQ(recorder.incidents().size(), 1u);
  EXPECT_EQ(recorder.openIncident()->contextBefore.size(), 5u);
  EXPECT_EQ(recorder.openIncident()->summary(), "Latency increased and packet loss detected.");
  recorder.handleAlert(
      incidentAlert(MonitorAlertKind::latencyDegraded, MonitorAlertState::recovered, clock),
      std::nullopt);
  // Latency has recovered but packet loss has not, so the incident must stay open until its last
  // active kind recovers.
  EXPECT_NE(recorder.openIncident(), nullptr);
  recorder.handleAlert(
      incidentAlert(MonitorAlertKind::packetLoss, MonitorAlertState::recovered, clock),
      std::nullopt);
  EXPECT_EQ(recorder.openIncident(), nullptr);
  // The closing call may reach the listener after handleAlert has returned, so the test waits for
  // it before comparing.
  ASSERT_TRUE(test::waitUntil([&] { return closed.size() == 1; }));
  // With one closed id, equality also proves that the second degraded alert extended the incident
  // and announced no second opening.
  EXPECT_EQ(opened, closed);
}

TEST(IncidentRecorder, ReopensWithinFifteenMinutesElseStartsFromTheLastSamples) {
  // The two gaps lie one minute either side of the fifteen-minute limit, so the same steps must
  // reopen the first incident once and start a new one once.
  for (const auto gap : {14min, 16min}) {
    ManualClock clock(std::chrono::system_clock::now());
    IncidentRecorder recorder(clock);
    recorder.handleAlert(
        incidentAlert(MonitorAlertKind::packetLoss, MonitorAlertState::degraded, clock),
        std::nullopt);
    // Idle latency runs from 20 to 220 over 201 samples. The incident keeps the first 200, ending
    // at 219, and the last sample only marks it as truncated.
    for (int i = 0; i < 201; ++i) recorder.recordSample(incidentSample(clock, 20 + i));
    EXPECT_TRUE(recorder.openIncident()->truncated);
    EXPECT_EQ(recorder.openIncident()->samplesDuring.size(), 200u);
    const std::string first = recorder.openIncident()->id;
    recorder.handleAlert(
        incidentAlert(MonitorAlertKind::packetLoss, MonitorAlertState::recovered, clock),
        std::nullopt);
    clock.advance(gap);
    recorder.handleAlert(
        incidentAlert(MonitorAlertKind::latencyDegraded, MonitorAlertState::degraded, clock),
        std::nullopt);
    // The second alert is of another kind than the first, so reopening depends on the time since
    // the close and not on a matching kind. Reopening also clears the end time.
    if (gap == 14min) {
      EXPECT_EQ(recorder.incidents().size(), 1u);
      EXPECT_EQ(recorder.openIncident()->id, first);
      EXPECT_FALSE(recorder.openIncident()->endedAt);
    } else {
      ASSERT_EQ(recorder.incidents().size(), 2u);
      EXPECT_NE(recorder.openIncident()->id, first);
      ASSERT_EQ(recorder.openIncident()->contextBefore.size(), 5u);
      // The new context comes from the samples kept during the previous incident, so it ends at
      // 219 and not at the dropped 220.
      EXPECT_EQ(recorder.openIncident()->contextBefore.back().idleLatencyMs, 219);
    }
  }
}

TEST(IncidentRecorder, IdsNeverRepeatAfterARestart) {
  ManualClock clock(std::chrono::system_clock::now());
  IncidentRecorder first(clock);
  const std::string a = first.nextId();
  IncidentRecorder second(clock);  // a restart at the same moment
  Incident restored;
  restored.id = a;
  // The restored incident carries the first recorder's id and the clock has not moved, so neither
  // the time nor a counter that starts afresh is enough to keep the next id distinct.
  restored.startedAt = DateTime::local(clock.now());
  second.restoreIncidents({restored});
  const std::string b = second.nextId();
  EXPECT_NE(a, b);
  EXPECT_NE(b, "incident-1");
  EXPECT_EQ(b.rfind("incident-", 0), 0u);
}

TEST(IncidentRecorder, RestoreClosesOpenIncidentsAsTruncatedAndEventsAttachOnce) {
  ManualClock clock(std::chrono::system_clock::now());
  IncidentRecorder recorder(clock);
  // It has no end time, like an incident that was still running when the program stopped.
  // Restoring must give it one, since nothing recorded how it went on.
  Incident open;
  open.id = "incident-9";
  open.startedAt = DateTime::local(clock.now() - 1h);
  recorder.restoreIncidents({open});
  ASSERT_EQ(recorder.incidents().size(), 1u);
  EXPECT_TRUE(recorder.incidents()[0]->truncated);
  EXPECT_EQ(*recorder.incidents()[0]->endedAt, DateTime::local(clock.now()));
  // The incident started an hour ago but was closed at the present moment by the restore. It can
  // be reopened only because the window counts from the end, not from the start.
  recorder.handleAlert(
      incidentAlert(MonitorAlertKind::packetLoss, MonitorAlertState::degraded, clock),
      std::nullopt);
  EXPECT_EQ(recorder.openIncident()->id, "incident-9");  // reopened within 15 minutes
  NetworkEvent event{DateTime::local(clock.now()),  "Tcpip", 4227, NetworkEventKind::portExhaustion,
                     NetworkEventSeverity::warning, "m"};
  // The same event comes twice in one batch and once more in a later call, so duplicates must be
  // dropped both within a batch and against what is already attached.
  recorder.attachSystemEvents({event, event});
  recorder.attachSystemEvents({event});
  EXPECT_EQ(recorder.openIncident()->systemEvents.size(), 1u);
}

TEST(FileIncidentStore, RoundTripsKeepsFiftyAndReadsTolerantly) {
  test::TempDir dir;
  ManualClock clock(std::chrono::system_clock::now());
  FileIncidentStore store(dir.path(), 50, clock);
  std::vector<Incident> incidents;
  // With room for 50, saving 52 drops the two at the front, incident-0 and incident-1, so the
  // reloaded list begins with incident-2.
  for (int i = 0; i < 52; ++i) {
    Incident incident;
    incident.id = "incident-" + std::to_string(i);
    incident.startedAt = DateTime::local(clock.now());
    incident.endedAt = DateTime::local(clock.now() + 1min);
    incident.kinds = {MonitorAlertKind::packetLoss};
    incident.samplesDuring = {incidentSample(clock)};
    incident.systemEvents = {{DateTime::local(clock.now()), "Tcpip", 4231,
                              NetworkEventKind::portExhaustion, NetworkEventSeverity::error, "x"}};
    incidents.push_back(incident);
  }
  test::runTask(store.save(incidents));
  auto loaded = test::runTask(store.load());
  ASSERT_EQ(loaded.size(), 50u);
  EXPECT_EQ(loaded.front().id, "incident-2");
  EXPECT_EQ(loaded.back().systemEvents[0].kind, NetworkEventKind::portExhaustion);
  EXPECT_EQ(loaded.back().samplesDuring.size(), 1u);

  // Writes damaged JSON over the saved file. The stream is a temporary, so it is flushed and
  // closed at the end of this statement, before the load below reads the file.
  std::ofstream(dir.file("incidents.json"))
      << R"([5, {"id":"a","startedAt":"bad","endedAt":"bad","kinds":["packetLoss","mystery","packetLoss"],)"
      << R"("truncated":"yes","samplesDuring":[{"timestamp":"nope"}, 3],)"
      << R"("systemEvents":[{"eventId":1014.9,"kind":"odd","severity":"odd"}]}])";
  loaded = test::runTask(store.load());
  // The bare 5 is dropped while the object survives with its bad fields replaced: an unreadable
  // start becomes the present time and an unreadable end becomes none.
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].startedAt, DateTime::local(clock.now()));
  EXPECT_FALSE(loaded[0].endedAt);
  // The repeated packetLoss collapses into one entry, and the unknown name mystery turns into
  // connectionUnreachable instead of being lost.
  EXPECT_EQ(loaded[0].kinds,
            (std::vector<MonitorAlertKind>{MonitorAlertKind::packetLoss,
                                           MonitorAlertKind::connectionUnreachable}));
  // The text yes does not count as true, and both broken samples are dropped. The event stays,
  // with 1014.9 cut to 1014 and its unknown words mapped to unclassified and info.
  EXPECT_FALSE(loaded[0].truncated);
  EXPECT_TRUE(loaded[0].samplesDuring.empty());
  EXPECT_EQ(loaded[0].systemEvents[0].eventId, 1014);
  EXPECT_EQ(loaded[0].systemEvents[0].kind, NetworkEventKind::unclassified);
  EXPECT_EQ(loaded[0].systemEvents[0].severity, NetworkEventSeverity::info);

  // Saves that nobody waits for land whole and in order.
  for (int i = 0; i < 5; ++i) {
    // The lists grow from one to five incidents. If an earlier save landed last, the file would
    // settle on fewer than five.
    std::vector<Incident> some(incidents.begin(), incidents.begin() + i + 1);
    startDetached(store.save(some));
  }
  ASSERT_TRUE(test::waitUntil([&] { return test::runTask(store.load()).size() == 5; }));
  // The file shows the fifth list once it is renamed into place; one more save, awaited, lets
  // the chain finish before the store goes.
  test::runTask(store.save(std::vector<Incident>(incidents.begin(), incidents.begin() + 5)));
}

TEST(RootCauseAnalyzer, EventRulesShapeRulesAndRanking) {
  ManualClock clock(std::chrono::system_clock::now());
  Incident incident;
  incident.startedAt = DateTime::local(clock.now());
  incident.endedAt = DateTime::local(clock.now() + 61s);
  incident.kinds = {MonitorAlertKind::packetLoss};
  incident.contextBefore = {incidentSample(clock)};
  incident.samplesDuring = {incidentSample(clock, 20, 10, 3), incidentSample(clock, 20, 10, 3)};
  // The event falls 30 seconds after the start, close enough to count as evidence about how the
  // problem began.
  incident.systemEvents = {{DateTime::local(clock.now() + 30s), "Microsoft-Windows-WLAN-AutoConfig",
                            8003, NetworkEventKind::wifiDisconnected, NetworkEventSeverity::info,
                            ""}};
  RootCauseAnalyzer analyzer;
  auto analysis = analyzer.analyze(incident);
  ASSERT_EQ(analysis.hypotheses.size(), 1u);  // the Wi-Fi event suppresses the loss rule
  EXPECT_EQ(analysis.hypotheses[0].cause, RootCause::wifi);
  EXPECT_EQ(analysis.hypotheses[0].evidenceFor[0],
            "Windows logged the Wi-Fi disconnecting (1 system event around the start).");
  EXPECT_EQ(analysis.summary(), "The evidence points to wi-fi.");

  // At 61 seconds the event is still within the incident but too far from its start to count. The
  // 3% loss is then judged alone and gives only a low-confidence isp cause.
  incident.systemEvents[0].at = DateTime::local(clock.now() + 61s);
  analysis = analyzer.analyze(incident);
  ASSERT_EQ(analysis.hypotheses.size(), 1u);
  EXPECT_EQ(analysis.hypotheses[0].cause, RootCause::isp);
  EXPECT_EQ(analysis.hypotheses[0].confidence, CauseConfidence::low);
  EXPECT_EQ(
      analysis.hypotheses[0].evidenceFor,
      (std::vector<std::string>{"3.0% of packets were lost during the problem.",
                                "Nothing in the system log points to local hardware or Wi-Fi."}));

  // Loaded latency is 170 here, yet the evidence speaks of 150ms: it reports the rise over the
  // idle 20. Loss is back to zero and the events are cleared, so only the latency shape can
  // produce a cause.
  incident.samplesDuring = {incidentSample(clock, 20, 150), incidentSample(clock, 20, 150)};
  incident.systemEvents.clear();
  analysis = analyzer.analyze(incident);
  ASSERT_EQ(analysis.hypotheses.size(), 1u);
  EXPECT_EQ(analysis.summary(), "The evidence suggests something using your connection.");
  EXPECT_EQ(analysis.hypotheses[0].evidenceFor[0],
            "Latency rose to 150ms only while the connection was busy, while idle latency stayed "
            "at 20ms.");

  // With no samples, events or end time, the analyzer must return no cause and explain why in its
  // notes.
  Incident empty;
  empty.startedAt = DateTime::local(clock.now());
  analysis = analyzer.analyze(empty);
  EXPECT_TRUE(analysis.hypotheses.empty());
  EXPECT_EQ(analysis.notes.back(), "Too few measurements during the problem to analyse its shape.");
  EXPECT_EQ(analysis.summary(), "Not enough evidence to say what caused this.");
}

TEST(IncidentDescription, WritesTheReport) {
  // Seconds show only below one hour: 61 seconds gives 1m 1s, while two hours and five minutes
  // stops at the minutes.
  EXPECT_EQ(formatIncidentDuration(59s), "59s");
  EXPECT_EQ(formatIncidentDuration(61s), "1m 1s");
  EXPECT_EQ(formatIncidentDuration(2h + 5min), "2h 5m");
  Incident incident;
  incident.startedAt = *parseIso8601("2026-03-02T10:00:00Z");
  incident.endedAt = *parseIso8601("2026-03-02T10:01:01Z");
  // Packet loss is listed first here but second in the expected report, so the kinds are written
  // in a fixed order and not as stored.
  incident.kinds = {MonitorAlertKind::packetLoss, MonitorAlertKind::latencyDegraded};
  incident.truncated = true;
  ConnectionTestResult r;
  r.timestamp = *parseIso8601("2026-03-02T10:00:30Z");
  // The values sit near rounding edges: 50.04 becomes 50.0, 9.96 becomes 10.0, 80.6 becomes 81,
  // and a jitter of 2.5 goes up to 3. Loaded latency shows the download side's 80.6, not the
  // upload side's 40.
  r.downloadMbps = 50.04;
  r.uploadMbps = 9.96;
  r.idleLatencyMs = 20.4;
  r.loadedLatencyDownMs = 80.6;
  r.loadedLatencyUpMs = 40;
  r.jitterMs = 2.5;
  r.packetLossPercent = 1.234;
  incident.samplesDuring = {r};
  const std::string text =
      buildIncidentDescription(incident, RootCauseAnalyzer().analyze(incident));
  const std::string expectedStart =
      "Network incident report\n"
      "Kinds: Latency increased, Packet loss detected\n"
      "Started: 2026-03-02T10:00:00.000Z\n"
      "Ended: 2026-03-02T10:01:01.000Z\n"
      "Duration: 1m 1s\n"
      "Note: recording stopped at the capture limit; this is a partial record.\n"
      "\n"
      "Measurements before the incident (baseline):\n"
      "(none captured)\n"
      "\n"
      "Measurements during the incident:\n"
      "- 2026-03-02T10:00:30.000Z: download 50.0 Mbps, upload 10.0 Mbps, idle latency 20 ms, "
      "loaded latency 81 ms, jitter 3 ms, packet loss 1.23%\n"
      "\n"
      "Root-cause analysis:\n"
      "Inconclusive \xE2\x80\x94 not enough evidence to say what caused this.\n"
      "Notes: Recording stopped";
  // Only the beginning is compared, so the rest of the notes can change wording without breaking
  // this test.
  EXPECT_EQ(text.substr(0, expectedStart.size()), expectedStart);
}

}  // namespace
}  // namespace lanternwick
