/*
 * Checks the diagnostics panels as a user meets them: the texts chosen for a measurement, the
 * widgets that appear in each state, and what a click sets off. Panels are built straight from an
 * inputs aggregate or inside an InvestigateSurface over a fake view model, and their parts are
 * found by object name. The Windows assistance tests follow a longer path, from a collect button
 * through a consent dialog and a command runner to an editable report, which is then attached or
 * dropped. Where a view model changes, the screen has to settle before its widgets are looked up
 * again.
 */
#include "app/features/diagnostics/ui/ecn_check_panel.h"
#include "app/features/diagnostics/ui/investigate_surface.h"
#include "app/features/diagnostics/ui/network_quality_panel.h"
#include "app/features/diagnostics/ui/network_stack_panel.h"
#include "app/features/diagnostics/ui/queue_locator_panel.h"
#include "app/features/diagnostics/ui/windows_assistance_panel.h"
#include "diagnostics_screens_test_support.h"

#include "app/core/background_work.h"
#include "app/core/signal_wait.h"
#include "app/features/telemetry/telemetry_redactor.h"
#include "app/l10n/app_localizations_lookup.h"
#include "app/l10n/generated/app_localizations.h"
#include "app/ui/kit/shell_dialog.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/tool_card.h"
#include "support/fixture_file.h"
#include "support/run_task.h"
#include "support/scripted_command_runner.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

using diagnostics_screens_test::english;
using diagnostics_screens_test::FakeDiagnosticsViewModel;
using diagnostics_screens_test::settleScreens;
using diagnostics_screens_test::shownTexts;

// Each sample list repeats one value, so its median is that value and a hop's rise is simply
// loaded minus idle: idle 10 and download 19 give 9 ms. The loaded lists have four samples each;
// only the idle count varies, because too few idle samples leave a hop without a rise.
QueueHop queueHop(int ttl, std::string address, int idleCount, double idle, double down, double up,
                  bool target = false) {
  QueueHop h;
  h.ttl = ttl;
  h.address = std::move(address);
  h.isTarget = target;
  h.idleSamples.assign(static_cast<std::size_t>(idleCount), idle);
  h.downloadSamples.assign(4, down);
  h.uploadSamples.assign(4, up);
  return h;
}

QueueFinding queueFinding(QueueLoadDirection d, QueueLocus locus, std::optional<double> rise,
                          std::optional<int> flat = {}, std::optional<int> first = {}) {
  return {d, locus, rise, flat, first};
}

// Marks the result as supported with a fixed target, so a test that needs an unsupported or failed
// result changes just that field afterwards.
QueueLocatorResult queueResultWith(std::vector<QueueFinding> findings,
                                   std::vector<QueueHop> hops = {}) {
  QueueLocatorResult r;
  r.target = "1.1.1.1";
  r.supported = true;
  r.findings = std::move(findings);
  r.hops = std::move(hops);
  return r;
}

TEST(QueueLocatorPanelTexts, HeadlineAndExplanationByLocus) {
  const auto s = english();
  const auto r =
      queueResultWith({}, {queueHop(1, "192.168.1.1", 4, 2, 2, 2), queueHop(2, "", 4, 9, 40, 9)});
  using L = QueueLocus;
  const auto D = QueueLoadDirection::download;
  struct Case {
    QueueFinding finding;
    std::string headline, explanation;
  };
  // The provider rows cover two ways to lack an address: TTL 2 is among the hops and TTL 7 is not,
  // and both read as a dash. With flat hop 2 and no first rise, the text names hop 2 + 1 = 3.
  const Case cases[] = {
      {queueFinding(D, L::none, 5), s->deskQueueNoneHead(), s->deskQueueNoneBody()},
      {queueFinding(D, L::local, 30, {}, 1), s->deskQueueLocalHead(), s->deskQueueLocalBody()},
      {queueFinding(D, L::homeNetwork, 30, 2, 3), s->deskQueueHomeHead(2),
       s->deskQueueHomeBody(2, 3)},
      // The flat hop's address comes from the result's hop with that TTL.
      {queueFinding(D, L::accessLink, 30, 1, 2), s->deskQueueAccessHead(),
       s->deskQueueAccessBody(1, "192.168.1.1", 2)},
      // A flat hop that did not answer, and a missing first rise (flat + 1).
      {queueFinding(D, L::provider, 30, 2, std::nullopt), s->deskQueueProviderHead(2),
       s->deskQueueProviderBody(2, "\u2014", 3)},
      {queueFinding(D, L::provider, 30, 7, 8), s->deskQueueProviderHead(7),
       s->deskQueueProviderBody(7, "\u2014", 8)},
      {queueFinding(D, L::unknown, std::nullopt), s->deskQueueUnknownHead(),
       s->deskQueueUnknownBody()},
      // No load ran (the speed-test server did not answer).
      {QueueFinding::notLoaded(D), "Could not load the line.", s->deskQueueNoLoadBody()},
  };
  for (const auto& c : cases) {
    const auto texts = queueFindingTexts(*s, r, c.finding);
    EXPECT_EQ(texts.headline, c.headline);
    EXPECT_EQ(texts.explanation, c.explanation);
  }
}

TEST(QueueLocatorPanelTexts, ALoadedTimeIsHighlightedOnlyWhenItCarriesHalfAPlacedRise) {
  const auto D = QueueLoadDirection::download;
  struct Case {
    const char* name;
    QueueHop hop;
    std::optional<double> endRise;
    bool highlighted;
  };
  // Half of an 18 ms end rise is 9 ms, so 19 - 10 = 9 is highlighted and 18 - 10 = 8 is not. An
  // end rise of 14 ms is too small to highlight anything, although 9 is more than half of it. The
  // hop with two idle samples would show 40 - 10 = 30 ms, but that rise is not counted.
  const Case cases[] = {
      {"rise 9 of 18", queueHop(2, "100.64.0.1", 4, 10, 19, 10), 18, true},
      {"rise 9 of an end rise under 15", queueHop(2, "100.64.0.1", 4, 10, 19, 10), 14, false},
      {"rise 8 of 18", queueHop(2, "100.64.0.1", 4, 10, 18, 10), 18, false},
      {"two idle samples have no rise", queueHop(2, "100.64.0.1", 2, 10, 40, 10), 18, false},
      {"no finding for the direction", queueHop(2, "100.64.0.1", 4, 10, 40, 10), std::nullopt,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<QueueFinding> findings;
    // Without an end rise the result gets no finding at all, which is a different case from a
    // finding whose rise is missing.
    if (c.endRise) findings.push_back(queueFinding(D, QueueLocus::provider, c.endRise, 1, 2));
    const auto r = queueResultWith(findings, {c.hop});
    EXPECT_EQ(queueHopCarriesRise(r, c.hop, D), c.highlighted);
  }
}

TEST(QueueLocatorPanelView, ShowsTheWorstFindingTheOtherDirectionAndTheHopTimes) {
  const auto s = english();
  const auto D = QueueLoadDirection::download;
  const auto U = QueueLoadDirection::upload;
  // A missing widget or one of another type yields an empty string, so a wrong name shows up as a
  // failed comparison and not as a null dereference.
  auto textOf = [](const QWidget& root, const char* key) {
    auto* w = root.findChild<QWidget*>(QString::fromLatin1(key));
    auto* t = dynamic_cast<StyledText*>(w);
    return t ? t->text() : QString();
  };
  {
    SCOPED_TRACE("no result yet: intro and run only");
    bool ran = false;
    QueueLocatorPanel panel(*s, {true, false, std::nullopt, [&] { ran = true; }, false, false});
    auto* run = panel.findChild<KitButton*>(QStringLiteral("queue-run"));
    ASSERT_NE(run, nullptr);
    EXPECT_TRUE(run->isEnabled());
    run->click();
    EXPECT_TRUE(ran);
    EXPECT_EQ(panel.findChild<QWidget*>(QStringLiteral("queue-headline")), nullptr);
  }
  {
    SCOPED_TRACE("another measurement runs: no handler, the button is disabled");
    // The empty handler is what disables the button; the flags are the same as in the case before,
    // where a handler was given and the button worked.
    QueueLocatorPanel panel(*s, {true, false, std::nullopt, {}, false, false});
    EXPECT_FALSE(panel.findChild<KitButton*>(QStringLiteral("queue-run"))->isEnabled());
  }
  {
    SCOPED_TRACE("running keeps the previous result on view");
    QueueLocatorPanel panel(
        *s,
        {true, true, queueResultWith({queueFinding(D, QueueLocus::none, 5)}), {}, false, false});
    EXPECT_EQ(panel.findChild<KitButton*>(QStringLiteral("queue-run"))->text(),
              QString::fromStdString(s->deskQueueRunning()));
    EXPECT_NE(panel.findChild<QWidget*>(QStringLiteral("queue-headline")), nullptr);
    // No queue: the meta line holds the target alone.
    EXPECT_EQ(textOf(panel, "queue-meta"), QStringLiteral("1.1.1.1"));
  }
  {
    SCOPED_TRACE("access link 40 ms against provider 60 ms");
    // The upload finding rises by 60.5 ms against 40 ms for the download, so it takes the headline
    // and the download moves to the line for the other direction. The meta line rounds 60.5 up to
    // 61.
    auto r = queueResultWith({queueFinding(D, QueueLocus::accessLink, 40, 1, 2),
                              queueFinding(U, QueueLocus::provider, 60.5, 2, 3)},
                             {queueHop(1, "192.168.1.1", 4, 2, 3, 3), queueHop(2, "", 2, 9, 45, 9),
                              queueHop(3, "203.0.113.9", 4, 12, 50, 75, true)});
    // The last flag is set only in this case, and it brings up the path-no-ipv4 note checked at
    // the end of the block.
    QueueLocatorPanel panel(*s, {true, false, r, {}, false, true});
    EXPECT_EQ(textOf(panel, "queue-meta"),
              QStringLiteral("1.1.1.1 \u00B7 ") +
                  QString::fromStdString(s->deskQueueWhileUploading()) +
                  QStringLiteral(" \u00B7 ") + QString::fromStdString(s->deskQueueAdded(61, "61")));
    const auto others = panel.findChildren<QWidget*>(QStringLiteral("queue-other-finding"));
    ASSERT_EQ(others.size(), 1);
    EXPECT_EQ(
        dynamic_cast<StyledText*>(others[0])->text(),
        QString::fromStdString(s->deskQueueWhileDownloading() + ": " + s->deskQueueAccessHead()));
    ASSERT_NE(panel.findChild<QWidget*>(QStringLiteral("queue-hop-table")), nullptr);
    EXPECT_TRUE(shownTexts(panel).contains(QString::fromStdString(s->deskPathUnknownHop())));
    EXPECT_EQ(textOf(panel, "queue-hop-3-upload"), QStringLiteral("75 ms"));
    auto colorOf = [&](const char* key) {
      return dynamic_cast<StyledText*>(panel.findChild<QWidget*>(QString::fromLatin1(key)))
          ->style()
          .color;
    };
    // Hop 3 adds 75 - 12 = 63 ms, more than half of the 60.5 ms upload rise (30.25), so it gets
    // the warning colour. Hop 1 adds only 3 - 2 = 1 ms and keeps the normal one.
    EXPECT_EQ(colorOf("queue-hop-3-upload"), LanternwickColors::warning);
    EXPECT_EQ(colorOf("queue-hop-1-upload"), LanternwickColors::textPrimary);
    // Two idle samples: a median is shown but never highlighted.
    EXPECT_EQ(colorOf("queue-hop-2-download"), LanternwickColors::textPrimary);
    EXPECT_NE(panel.findChild<QWidget*>(QStringLiteral("path-no-ipv4")), nullptr);
  }
  {
    SCOPED_TRACE("none 5 ms against unknown 30 ms: the unknown one, no further line");
    // The larger rise wins even though its place is unknown. A direction without a queue is not
    // worth a line of its own, so nothing is listed beside the headline.
    auto r = queueResultWith(
        {queueFinding(D, QueueLocus::none, 5), queueFinding(U, QueueLocus::unknown, 30)});
    QueueLocatorPanel panel(*s, {true, false, r, {}, false, false});
    EXPECT_TRUE(shownTexts(panel).contains(QString::fromStdString(s->deskQueueUnknownHead())));
    EXPECT_TRUE(panel.findChildren<QWidget*>(QStringLiteral("queue-other-finding")).isEmpty());
    EXPECT_EQ(panel.findChild<QWidget*>(QStringLiteral("queue-hop-table")), nullptr);
  }
  {
    SCOPED_TRACE("a target that could not be resolved: no result block, no error text");
    auto r = queueResultWith({});
    // The error stays in the result and is not shown by this panel; without findings there is no
    // headline to build either.
    r.error = "Host not found";
    QueueLocatorPanel panel(*s, {true, false, r, {}, false, false});
    EXPECT_EQ(panel.findChild<QWidget*>(QStringLiteral("queue-headline")), nullptr);
    EXPECT_FALSE(shownTexts(panel).contains(QStringLiteral("Host not found")));
  }
  {
    SCOPED_TRACE("a result the probe could not measure: unsupported, no run");
    auto r = queueResultWith({queueFinding(D, QueueLocus::none, 5)});
    // The result's own flag overrules what else is there: a finding and a run handler are both
    // given, yet neither the headline nor the button appears.
    r.supported = false;
    QueueLocatorPanel panel(*s, {true, false, r, [] {}, true, false});
    EXPECT_EQ(textOf(panel, "queue-intro"), QString::fromStdString(s->deskQueueUnsupported()));
    EXPECT_EQ(panel.findChild<KitButton*>(QStringLiteral("queue-run")), nullptr);
    EXPECT_EQ(panel.findChild<QWidget*>(QStringLiteral("queue-headline")), nullptr);
  }
}

TEST(InvestigateSurfaceView, QueueLocatorRunsOnTheTargetAtThePressAndOnlyWhenAllowed) {
  FakeDiagnosticsViewModel model;
  model.queueSupported = true;
  InvestigateSurface surface(model);
  surface.setMoreToolsExpanded(true);
  settleScreens();
  // The target is typed after the panel was built. The run must therefore read the field at the
  // press, and trim it, to deliver 9.9.9.9.
  surface.findChild<QLineEdit*>(QStringLiteral("investigate-custom-target"))
      ->setText(QStringLiteral(" 9.9.9.9 "));
  surface.findChild<KitButton*>(QStringLiteral("queue-run"))->click();
  settleScreens();
  EXPECT_EQ(model.queueTargets, std::vector<std::string>{"9.9.9.9"});
  model.otherMeasurement = true;
  model.changed();
  settleScreens();
  // The button is looked up anew because a change in the model can rebuild the screen, which would
  // leave an earlier pointer dangling.
  EXPECT_FALSE(surface.findChild<KitButton*>(QStringLiteral("queue-run"))->isEnabled());
}

TEST(NetworkQualityPanelView, UnavailableHereResultsElsewhere) {
  const auto s = english();
  {
    SCOPED_TRACE("a system without the test, not Windows: the section offers no such tool");
    FakeDiagnosticsViewModel model;
    model.windows = false;
    InvestigateSurface surface(model);
    surface.setMoreToolsExpanded(true);
    settleScreens();
    EXPECT_EQ(surface.findChild<QWidget*>(QStringLiteral("network-quality-panel")), nullptr);
    EXPECT_NE(surface.findChild<QWidget*>(QStringLiteral("network-stack-panel")), nullptr);
  }
  {
    SCOPED_TRACE("the panel itself, where a system lacks the test: visibly unavailable");
    // A handler is passed on purpose: the first flag alone has to remove the run button when the
    // system lacks the test.
    NetworkQualityPanel panel(*s, {false, false, std::nullopt, [] {}, false});
    EXPECT_NE(panel.findChild<QWidget*>(QStringLiteral("network-quality-unavailable")), nullptr);
    EXPECT_EQ(panel.findChild<KitButton*>(QStringLiteral("network-quality-run")), nullptr);
  }
  // Responsiveness is in round trips per minute, so 1200 becomes 60000 / 1200 = 50 ms. The base
  // round trip 18.4 is shown as 18, the download 95.25 as 95.3, and the upload, which was not
  // measured, as a dash.
  NetworkQualityResult measured;
  measured.responsivenessRpm = 1200;
  measured.baseRttMs = 18.4;
  measured.downloadMbps = 95.25;
  EXPECT_EQ(networkQualityDetail(measured, *s).ms, 50);
  EXPECT_EQ(networkQualityDetail(measured, *s).base, QStringLiteral("18 ms"));
  EXPECT_EQ(networkQualityDetail(measured, *s).down, QStringLiteral("95.3"));
  EXPECT_EQ(networkQualityDetail(measured, *s).up, QStringLiteral("\u2014"));
  // The idle round trip's unit is the catalogue's.
  EXPECT_EQ(networkQualityDetail(measured, *lookupAppLocalizations({"ru", "", ""})).base,
            QStringLiteral("18 \u043C\u0441"));
  // With no responsiveness there is nothing to divide by, and the time comes out as 0.
  NetworkQualityResult noRpm;
  EXPECT_EQ(networkQualityDetail(noRpm, *s).ms, 0);
  {
    NetworkQualityPanel panel(*s, {true, false, measured, [] {}, false});
    EXPECT_NE(panel.findChild<QWidget*>(QStringLiteral("network-quality-rpm")), nullptr);
  }
  {
    SCOPED_TRACE("a new run hides the previous result");
    // Unlike the queue locator, which keeps its previous result on view during a run, this panel
    // takes the old value away until the new one arrives.
    NetworkQualityPanel panel(*s, {true, true, measured, [] {}, false});
    EXPECT_EQ(panel.findChild<QWidget*>(QStringLiteral("network-quality-rpm")), nullptr);
    EXPECT_FALSE(panel.findChild<KitButton*>(QStringLiteral("network-quality-run"))->isEnabled());
  }
  {
    NetworkQualityResult failed;
    failed.failure = NetworkQualityFailure::failed;
    NetworkQualityPanel panel(*s, {true, false, failed, [] {}, false});
    EXPECT_NE(panel.findChild<QWidget*>(QStringLiteral("network-quality-failed")), nullptr);
  }
}

TEST(WindowsAssistanceInput, CrashTimeAndProcessId) {
  const DateTime now =
      DateTime::local(std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)));
  // A blank field means now. A time without a zone is read just as parseIso8601 reads one, and a
  // trailing Z is honoured.
  EXPECT_EQ(parseCrashMoment("  ", now)->instant, now.instant);
  const auto spaced = parseCrashMoment("2026-09-30 20:15", now);
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->instant, parseIso8601("2026-09-30T20:15:00")->instant);
  EXPECT_EQ(parseCrashMoment("2026-09-30T20:15:00Z", now)->instant,
            parseIso8601("2026-09-30T20:15:00Z")->instant);
  EXPECT_FALSE(parseCrashMoment("30/09/2026 20:15", now));
  // The whole input has to be a timestamp. A valid beginning followed by other text is refused and
  // not cut down to the part that parses, so no stray text passes along with the time.
  EXPECT_FALSE(parseCrashMoment("2026-09-30 20:15'; Remove-Item", now));
  // A process id must be a positive number that fits 32 unsigned bits: 4294967295 is the largest
  // accepted and 4294967296 is one too many. Spaces around the number are trimmed, a space inside
  // it is not allowed.
  for (const char* bad : {"0", "-1", "4294967296", "abc", "12 34", ""}) {
    EXPECT_FALSE(parseProcessId(bad)) << bad;
  }
  EXPECT_EQ(parseProcessId(" 4294967295 "), 4294967295u);
  // Of the 15000 characters 11920 are kept, then come one more character and the 47 characters of
  // the notice: 11968 in total, which stays below the limit of 12000.
  const std::string cut = fitReportToAttachment(std::string(15000, 'x'));
  EXPECT_EQ(cut.size(),
            11920u + 1 + std::string("[Report truncated to fit the attachment limit.]").size());
  EXPECT_LE(QString::fromStdString(cut).size(), 12000);
}

TEST(WindowsAssistancePanelView, CollectsAfterConsentAndAttachesTheEditedText) {
  test::ScriptedCommandRunner runner;
  runner.then(test::ScriptedStep::answer(
      0, test::readFixture(std::string(WINDOWS_FIXTURES) + "/evidence_settings_de.json")));
  QWidget window;
  window.resize(1000, 760);
  // The outer optional tells whether the callback ran at all, the inner one whether it brought a
  // text. Closing without a report and not closing yet would otherwise look the same.
  std::optional<std::optional<std::string>> closedWith;
  WindowsAssistanceEnvironment environment;
  // The factory keeps a reference to the runner, which is declared before the window and so
  // outlives the panel that the window owns.
  environment.makeService = [&runner] {
    return std::make_unique<WindowsEvidenceService>(
        runner, nullptr, std::make_shared<TelemetryRedactor>(), "lanternwick.example");
  };
  // The added last line is a trace: finding it at the end of the report shows that the collected
  // text went through redaction before it was displayed.
  environment.redact = [](const std::string& text) { return text + "\n[checked]"; };
  auto* panel = new WindowsAssistancePanel(
      environment, [&](std::optional<std::string> text) { closedWith = std::move(text); }, &window);
  panel->resize(900, 600);
  window.show();
  auto* attach = panel->findChild<KitButton*>(QStringLiteral("windows-attach"));
  EXPECT_FALSE(attach->isEnabled());
  EXPECT_FALSE(panel->findChild<KitButton*>(QStringLiteral("windows-udp-peers"))->isEnabled());

  panel->findChild<KitButton*>(QStringLiteral("windows-settings-report"))->click();
  settleScreens();
  auto* consent = window.findChild<ShellDialog*>(QStringLiteral("windows-consent"));
  ASSERT_NE(consent, nullptr);
  consent->button(QStringLiteral("windows-consent-collect"))->click();
  // Collection runs asynchronously after the consent, so the test waits for both conditions: the
  // panel is idle again and it holds something to attach.
  ASSERT_TRUE(test::waitUntil([&] { return !panel->busy() && panel->attachable(); },
                              std::chrono::seconds(10)));
  const QString report = panel->reportField()->toPlainText();
  EXPECT_TRUE(report.startsWith(QStringLiteral("Untrusted local diagnostic evidence")));
  EXPECT_TRUE(report.endsWith(QStringLiteral("[checked]")));
  ASSERT_TRUE(attach->isEnabled());
  panel->reportField()->setPlainText(QStringLiteral("edited"));
  attach->click();
  ASSERT_TRUE(closedWith.has_value());
  // The edited text arrives exactly as typed. A second redaction on attaching would have added the
  // [checked] line once more.
  EXPECT_EQ(*closedWith, std::optional<std::string>("edited"));
}

// Answers every command with `answer`, but only once its gate object has been destroyed: a
// collection still running for as long as the test needs.
class GatedCommandRunner final : public DesktopCommandRunner {
 public:
  using DesktopCommandRunner::run;
  explicit GatedCommandRunner(std::string answer) : answer_(std::move(answer)) {}
  // The test may already have deleted the gate. The QPointer is null then, and deleting null does
  // nothing, so the object is never freed twice.
  ~GatedCommandRunner() override { delete gate.data(); }

  QCoro::Task<DesktopCommandResult> run(std::string, std::vector<std::string>,
                                        std::chrono::milliseconds) override {
    // Counted before the wait, while answered is counted after it. Between the two a test knows
    // that the command is under way and has delivered nothing.
    ++started;
    SignalWait wait(std::chrono::milliseconds(-1));
    wait.watch(gate.data());
    co_await wait;
    ++answered;
    co_return DesktopCommandResult{0, answer_, {}};
  }

  QPointer<QObject> gate = new QObject;
  int started = 0;
  int answered = 0;

 private:
  std::string answer_;
};

// A detached coroutine outlives the call that started it, so the context and the environment are
// taken by value and live in its frame. The outcome is written through a pointer when the dialog
// closes, so the variable behind it must still exist then.
QCoro::Task<void> keepAssistanceOutcome(QPointer<QWidget> context,
                                        WindowsAssistanceEnvironment environment,
                                        std::optional<std::optional<std::string>>* outcome) {
  *outcome = co_await showWindowsAssistance(context, std::move(environment));
}

TEST(WindowsAssistancePanelView, ClosingTheDialogDuringACollectionDropsTheLateResult) {
  GatedCommandRunner runner(
      test::readFixture(std::string(WINDOWS_FIXTURES) + "/evidence_settings_de.json"));
  QWidget window;
  window.resize(1000, 760);
  window.show();
  int redacted = 0;
  WindowsAssistanceEnvironment environment;
  environment.makeService = [&runner] {
    return std::make_unique<WindowsEvidenceService>(
        runner, nullptr, std::make_shared<TelemetryRedactor>(), "lanternwick.example");
  };
  environment.redact = [&redacted](const std::string& text) {
    ++redacted;
    return text;
  };
  std::optional<std::optional<std::string>> outcome;
  startDetached(keepAssistanceOutcome(&window, environment, &outcome));
  settleScreens();
  QPointer<ShellDialog> dialog =
      window.findChild<ShellDialog*>(QStringLiteral("windows-assistance"));
  ASSERT_NE(dialog, nullptr);
  // The panel has no meta-object of its own: found by name.
  auto* panelWidget = dialog->findChild<QWidget*>(QStringLiteral("windows-assistance-panel"));
  ASSERT_NE(panelWidget, nullptr);
  // The cast is unchecked and relies on the object name being right. The QPointer turns null when
  // the panel is destroyed, which is how the test later sees that it is gone.
  QPointer<WindowsAssistancePanel> panel = static_cast<WindowsAssistancePanel*>(panelWidget);

  panel->collectSettings();
  settleScreens();
  auto* consent = window.findChild<ShellDialog*>(QStringLiteral("windows-consent"));
  ASSERT_NE(consent, nullptr);
  consent->button(QStringLiteral("windows-consent-collect"))->click();
  // Dismissing before the command has started would test a different case, so the test first makes
  // sure that a collection is really in flight.
  ASSERT_TRUE(test::waitUntil([&] { return runner.started == 1; }));
  EXPECT_TRUE(panel->busy());

  // Escape while the report is still being collected: the dialog and its panel go.
  dialog->dismiss();
  settleScreens();
  ASSERT_TRUE(outcome.has_value());
  // The outer value is set and the inner one is empty: the dialog reported its closing, and it
  // attached nothing.
  EXPECT_EQ(*outcome, std::nullopt);
  EXPECT_FALSE(dialog);
  EXPECT_FALSE(panel);

  // The collection ends afterwards; its result reaches nothing.
  delete runner.gate.data();
  ASSERT_TRUE(test::waitUntil([&] { return runner.answered == 1; }));
  settleScreens();
  // Redaction is the step a finished report passes through on its way to the panel. A count of
  // zero, read after the runner has answered, shows that the late result stopped before it.
  EXPECT_EQ(redacted, 0);
  EXPECT_EQ(*outcome, std::nullopt);
}

TEST(WindowsAssistancePanelView, InvalidCrashTimeAsksNothing) {
  test::ScriptedCommandRunner runner;
  QWidget window;
  WindowsAssistanceEnvironment environment;
  environment.makeService = [&runner] {
    return std::make_unique<WindowsEvidenceService>(runner, nullptr,
                                                    std::make_shared<TelemetryRedactor>(), "");
  };
  auto* panel = new WindowsAssistancePanel(
      environment, [](std::optional<std::string>) {}, &window);
  window.show();
  // The day comes first here, a form parseCrashMoment refuses. The check has to come before the
  // consent question, so the user is not asked to agree to a collection that cannot start, and no
  // command runs.
  panel->crashTimeField()->setText(QStringLiteral("30/09/2026 20:15"));
  panel->collectTimeline();
  settleScreens();
  EXPECT_EQ(window.findChild<ShellDialog*>(QStringLiteral("windows-consent")), nullptr);
  EXPECT_EQ(panel->errorText(), QString::fromStdString(english()->machineWindowsTimeInvalid()));
  EXPECT_TRUE(runner.calls.empty());
}

}  // namespace
}  // namespace lanternwick
