/*
 * Checks the Investigate screen and the panels on it: the pure functions that turn measurements
 * into texts, targets and ratios, and then the screen built over a fake view model. A view test
 * sets fields on the model, calls changed, lets the screen settle and finds the widgets again by
 * object name, because a change may rebuild them. What the screen does not make by itself is
 * passed in as callbacks for the path tools, the devices card and the queue locator slot, so the
 * tests can count calls and replace whole cards. Several tests repeat over languages and window
 * widths, since translated texts need different room.
 */
#include "app/features/diagnostics/ui/ecn_check_panel.h"
#include "app/features/diagnostics/ui/investigate_surface.h"
#include "app/features/diagnostics/ui/network_quality_panel.h"
#include "app/features/diagnostics/ui/network_stack_panel.h"
#include "app/features/diagnostics/ui/queue_locator_panel.h"
#include "app/features/diagnostics/ui/windows_assistance_panel.h"
#include "diagnostics_screens_test_support.h"

#include "app/features/telemetry/telemetry_redactor.h"
#include "app/l10n/app_localizations_lookup.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/generated/app_localizations.h"
#include "app/l10n/language_preference.h"
#include "app/ui/kit/shell_dialog.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/tool_card.h"
#include "app/ui/kit/text_painting.h"
#include "support/fixture_file.h"
#include "support/run_task.h"
#include "support/scripted_command_runner.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

using diagnostics_screens_test::english;
using diagnostics_screens_test::FakeDiagnosticsViewModel;
using diagnostics_screens_test::IdleRouterCheck;
using diagnostics_screens_test::settleScreens;
using diagnostics_screens_test::shownTexts;

// One hop with a single observed type-of-service byte. Its two lowest bits carry the ECN mark: 1
// is ECT(1) and 3 is CE.
EcnHopObservation seen(int ttl, int tos, std::optional<std::string> address = {}) {
  return {ttl, std::move(address), {tos}};
}

// The first number is the last hop where the mark was still intact, the second the first hop where
// it had changed. Either may be missing, and the texts have to cope with that.
EcnPathResult pathResult(EcnPathVerdict verdict, std::optional<int> intact,
                         std::optional<int> changed, EcnCodepoint sent = EcnCodepoint::ect1,
                         std::vector<EcnHopObservation> hops = {}) {
  EcnPathResult r;
  r.verdict = verdict;
  r.sent = sent;
  r.lastIntactTtl = intact;
  r.firstChangedTtl = changed;
  r.hops = std::move(hops);
  r.target = "1.1.1.1";
  return r;
}

TEST(EcnCheckPanelTexts, VerdictTextsAndClassicLines) {
  const auto s = english();
  EXPECT_EQ(ecnVerdictTexts(*s, pathResult(EcnPathVerdict::preserved, std::nullopt, std::nullopt))
                .headline,
            s->deskEcnPreserved(0));
  // Intact up to hop 4 with no first changed hop: the text falls back to 4 + 1 = 5. There is no
  // hop list to take an address from, hence the dash.
  const auto lost = ecnVerdictTexts(*s, pathResult(EcnPathVerdict::cleared, 4, std::nullopt));
  EXPECT_EQ(lost.explanation, s->deskEcnLostBody(4, "\u2014", 5));
  EXPECT_EQ(lost.color, lwColor(LanternwickColors::warning));
  // Changed at hop 1 with no intact hop before it means the mark was lost locally, which has a
  // headline of its own.
  EXPECT_EQ(ecnVerdictTexts(*s, pathResult(EcnPathVerdict::rewritten, std::nullopt, 1)).headline,
            s->deskEcnLostLocal());

  // The reference for the classic comparisons: this mark is last seen intact at hop 5. A classic
  // mark lost after hop 3 is reported with its own place, while two marks lost at the same hop are
  // simply called the same.
  const auto l4sLost5 = pathResult(EcnPathVerdict::cleared, 5, 6);
  EXPECT_EQ(
      ecnClassicLine(*s, l4sLost5, pathResult(EcnPathVerdict::cleared, 3, 4, EcnCodepoint::ect0)),
      s->deskEcnClassicLost(3));
  EXPECT_EQ(ecnClassicLine(*s, pathResult(EcnPathVerdict::cleared, 3, 4),
                           pathResult(EcnPathVerdict::cleared, 3, 4, EcnCodepoint::ect0)),
            s->deskEcnClassicSame());
  EXPECT_EQ(
      ecnClassicLine(*s, l4sLost5,
                     pathResult(EcnPathVerdict::preserved, 8, std::nullopt, EcnCodepoint::ect0)),
      s->deskEcnClassicPreserved());
  EXPECT_EQ(
      ecnClassicLine(*s, l4sLost5,
                     pathResult(EcnPathVerdict::cleared, std::nullopt, 1, EcnCodepoint::ect0)),
      s->deskEcnClassicLostLocal());
  // An inconclusive classic pass allows no comparison, so there is no line at all and not one that
  // guesses.
  EXPECT_FALSE(ecnClassicLine(
      *s, l4sLost5, pathResult(EcnPathVerdict::inconclusive, std::nullopt, std::nullopt)));
}

TEST(EcnCheckPanelView, WithoutProbeOrServerOffersNoRun) {
  const auto s = english();
  // Default inputs: nothing is supported and nothing was measured, so the panel can only say that
  // the check is unavailable.
  EcnCheckPanelInputs in;
  EcnCheckPanel panel(*s, in);
  EXPECT_EQ(panel.findChild<QWidget*>(QStringLiteral("ecn-run")), nullptr);
  EXPECT_EQ(panel.findChild<QWidget*>(QStringLiteral("ecn-headline")), nullptr);
  EXPECT_TRUE(shownTexts(panel).contains(QString::fromStdString(s->deskEcnUnsupported())));
}

TEST(EcnCheckPanelView, ShowsTheVerdictAndOneMarkColumnWithoutComparableClassic) {
  const auto s = english();
  EcnCheckPanelInputs in;
  in.pathSupported = true;
  // Hop 1 still carries the sent ECT(1) mark. The byte 3 at hop 2 has both ECN bits set, which the
  // table shows as CE.
  in.l4s = pathResult(EcnPathVerdict::preserved, 2, std::nullopt, EcnCodepoint::ect1,
                      {seen(1, 1, "192.168.1.1"), seen(2, 3, "<b>evil</b>")});
  // The classic pass has a hop at TTL 7 that the other pass lacks. If its hops were merged in
  // despite the inconclusive verdict, a 7 would appear among the cells.
  in.classic = pathResult(EcnPathVerdict::inconclusive, std::nullopt, std::nullopt,
                          EcnCodepoint::ect0, {EcnHopObservation{7, std::nullopt, {}}});
  in.run = [] {};
  EcnCheckPanel panel(*s, in);
  ASSERT_NE(panel.findChild<QWidget*>(QStringLiteral("ecn-headline")), nullptr);
  EXPECT_EQ(panel.findChild<QWidget*>(QStringLiteral("ecn-classic-line")), nullptr);
  auto* table = panel.findChild<QWidget*>(QStringLiteral("ecn-hop-table"));
  ASSERT_NE(table, nullptr);
  const QStringList cells = shownTexts(*table);
  EXPECT_TRUE(cells.contains(QString::fromStdString(s->deskEcnReceived())));
  // An outside name is shown as it is, never read as markup; the classic-only TTL is absent.
  EXPECT_TRUE(cells.contains(QStringLiteral("<b>evil</b>")));
  EXPECT_FALSE(cells.contains(QStringLiteral("7")));
  EXPECT_TRUE(cells.contains(QStringLiteral("CE")));
}

// Builds a finished record. The four checks are the same whatever the arguments are and cover
// completed, failed and unavailable, so their detail texts do not follow the resolvers passed in.
NetworkDiagnostics recordWith(std::optional<double> system,
                              std::vector<DnsResolverResult> resolvers, bool facts = true) {
  NetworkDiagnostics d;
  d.timestamp = DateTime::local(std::chrono::system_clock::now());
  d.dnsResolutionMs = system;
  d.dnsResolverResults = std::move(resolvers);
  // Without the facts, the MTU, hop count, interface and gateway keep their defaults, which gives
  // a record with no usable network details.
  if (facts) {
    d.mtuBytes = 1500;
    d.hopCount = 7;
    d.activeInterface = "WLAN";
    d.defaultGateway = "192.168.178.1";
  }
  d.checks = {
      {"dns", "DNS resolution", DiagnosticCheckStatus::completed,
       "2 of 4 resolver profiles responded."},
      {"traceroute", "Route trace", DiagnosticCheckStatus::failed,
       "The route trace did not return usable hops."},
      {"mtu", "Path MTU", DiagnosticCheckStatus::completed, "Estimated path MTU: 1500 bytes."},
      {"route", "Default route", DiagnosticCheckStatus::unavailable,
       "The platform route command is unavailable."}};
  return d;
}

TEST(InvestigateSurfaceLogic, SystemDnsRatioAndTarget) {
  // Only Cloudflare's 20 ms can serve as the comparison. Google did not answer, and its 0 ms must
  // be left out, or it would count as the fastest and become the divisor.
  const auto ratio = [](double system) {
    return systemDnsReading(recordWith(system, {{"System Default", "", system, true},
                                                {"Cloudflare", "1.1.1.1", 20, true},
                                                {"Google", "8.8.8.8", 0, false}}));
  };
  // The limit is inclusive: 30 / 20 = 1.5 already counts as slower, 29 / 20 = 1.45 does not.
  EXPECT_TRUE(ratio(30).slower);
  EXPECT_DOUBLE_EQ(*ratio(30).ratio, 1.5);
  EXPECT_FALSE(ratio(29).slower);
  // The order of preference is the typed target with its spaces trimmed, then the optional second
  // argument, then the first entry of the list. A field that holds only spaces counts as not
  // filled in.
  EXPECT_EQ(investigateTarget("  9.9.9.9 ", std::string("8.8.8.8"), {"1.1.1.1"}), "9.9.9.9");
  EXPECT_EQ(investigateTarget("", std::string("8.8.8.8"), {"1.1.1.1"}), "8.8.8.8");
  EXPECT_EQ(investigateTarget("  ", std::nullopt, {"1.1.1.1", "8.8.8.8"}), "1.1.1.1");
}

TEST(InvestigateSurfaceLogic, SupportTextListsChecksAndFactsUnmasked) {
  const auto s = english();
  const auto text = diagnosticsSupportText(*s, recordWith(12, {}));
  // Searching backwards from position 0 can only match at the very start, so a result of 0 means
  // that the text begins with this title.
  EXPECT_EQ(text.rfind("Network diagnostics\n", 0), 0u);
  // The leading newline makes sure that the check stands at the start of its own line.
  EXPECT_NE(
      text.find("\n" + s->deskDiagnosticCheckLine("Route trace", s->deskFailed(),
                                                  "The route trace did not return usable hops.")),
      std::string::npos);
  EXPECT_NE(text.find(s->deskDefaultGateway("192.168.178.1")), std::string::npos);
  // Everything after the last newline, so the interface has to be the final line, with no newline
  // behind it.
  EXPECT_EQ(text.substr(text.rfind('\n') + 1), s->deskActiveInterface("WLAN"));
}

// The system's resolver is named in the window's language, whatever language measured it.
TEST(InvestigateSurfaceView, TheSystemResolverIsNamedInTheWindowsLanguage) {
  // The record holds the English name in each pass, as if it had been measured in that language.
  // Only the system entry is translated on display; a product name such as Quad9 stays as it is.
  for (const auto& [language, expected] : std::vector<std::pair<std::string, QString>>{
           {"de", QStringLiteral("Systemstandard")},
           {"ru", QStringLiteral("Системный по умолчанию")}}) {
    test::TempDir dir;
    LanguagePreference preference(dir.path());
    test::runTask(preference.select(language));
    // The model outlives the window and the screen in it.
    FakeDiagnosticsViewModel model;
    QWidget window;
    // The scope is a child of the window, like the screen added below it, so the chosen language
    // reaches the screen through the widget tree and the window deletes both.
    new AppLocaleScope(preference, &window);
    auto* layout = new QVBoxLayout(&window);
    model.record =
        recordWith(30, {{"System Default", "", 30, true}, {"Quad9", "9.9.9.9", 12, true}});
    auto* surface = new InvestigateSurface(model, {}, &window);
    layout->addWidget(surface);
    window.resize(1280, 900);
    window.show();
    settleScreens();
    QStringList names;
    for (auto* name :
         surface->findChildren<StyledText*>(QStringLiteral("investigate-resolver-name"))) {
      names << name->text();
    }
    EXPECT_EQ(names, (QStringList{expected, QStringLiteral("Quad9")})) << language;
  }
}

// The resolver names read whole on one line, wide and compact, in every language shown: the
// name column is as wide as its longest name, and every bar starts where the others do.
TEST(InvestigateSurfaceView, ResolverNamesReadWholeOnOneLine) {
  for (const char* language : {"en", "de", "ru"}) {
    for (const int width : {1600, 900}) {
      SCOPED_TRACE(std::string(language) + " at " + std::to_string(width));
      test::TempDir dir;
      LanguagePreference preference(dir.path());
      test::runTask(preference.select(language));
      FakeDiagnosticsViewModel model;
      // The compact layout goes with the narrow window: 900 is below 1000 and is compact, 1600 is
      // not.
      model.compact = width < 1000;
      QWidget window;
      new AppLocaleScope(preference, &window);
      auto* layout = new QVBoxLayout(&window);
      // The resolver that did not answer is part of the record on purpose: its name needs the same
      // room as the others.
      model.record = recordWith(30, {{"System Default", "", 30, true},
                                     {"Cloudflare", "1.1.1.1", 12, true},
                                     {"Quad9", "9.9.9.9", 0, false}});
      auto* surface = new InvestigateSurface(model, {}, &window);
      layout->addWidget(surface);
      window.resize(width, 900);
      window.show();
      settleScreens();
      const auto names =
          surface->findChildren<StyledText*>(QStringLiteral("investigate-resolver-name"));
      ASSERT_EQ(names.size(), 3);
      for (StyledText* name : names) {
        // Lays the text out again with the label's own style, width and line limit, to learn
        // whether it was cut or wrapped; the widget's size alone would not tell.
        const WrappedText shown(name->text(), name->style(), name->width(), name->maxLines());
        EXPECT_FALSE(shown.truncated()) << name->text().toStdString();
        EXPECT_EQ(shown.lineCount(), 1) << name->text().toStdString() << " in " << name->width();
        // Equal widths put the start of each bar at the same place. A name column sized per row
        // would pass the two checks above and fail here.
        EXPECT_EQ(name->width(), names.front()->width());
      }
    }
  }
}

TEST(InvestigateSurfaceView, ResolversCardFollowsTheRecord) {
  FakeDiagnosticsViewModel model;
  InvestigateSurface surface(model);
  // Looks the card up at each use, since a pointer kept across a change in the model might belong
  // to a widget that has been replaced.
  auto card = [&] { return surface.findChild<ToolCard*>(QStringLiteral("investigate-resolvers")); };
  EXPECT_EQ(card()->state(), ToolCardState::empty);
  model.running = true;
  model.changed();
  settleScreens();
  EXPECT_EQ(card()->state(), ToolCardState::running);
  model.running = false;
  // A resolver was asked and did not answer, and no network facts are there to show: this is an
  // error.
  model.record = recordWith(std::nullopt, {{"System Default", "", 0, false}}, false);
  model.changed();
  settleScreens();
  EXPECT_EQ(card()->state(), ToolCardState::error);
  // Nothing was asked at all, so there is no failure to report, only too little data. This sets it
  // apart from the case above.
  model.record = recordWith(std::nullopt, {}, false);
  model.changed();
  settleScreens();
  EXPECT_EQ(card()->state(), ToolCardState::lowSample);
  // One answer is enough for a result. The resolver that failed still gets its row, hence two rows
  // below.
  model.record = recordWith(30, {{"System Default", "", 30, true}, {"Quad9", "9.9.9.9", 0, false}});
  model.changed();
  settleScreens();
  EXPECT_EQ(card()->state(), ToolCardState::result);
  EXPECT_NE(surface.findChild<QWidget*>(QStringLiteral("investigate-network-facts")), nullptr);
  EXPECT_EQ(surface.findChildren<QWidget*>(QStringLiteral("investigate-resolver")).size(), 2);
  auto* copy = surface.findChild<KitButton*>(QStringLiteral("investigate-copy-support"));
  ASSERT_NE(copy, nullptr);
  copy->click();
  EXPECT_TRUE(
      QGuiApplication::clipboard()->text().startsWith(QStringLiteral("Network diagnostics\n")));
  // The same button on the card starts the diagnostics; one click has to reach the model as
  // exactly one run.
  card()->actionButton()->click();
  settleScreens();
  EXPECT_EQ(model.diagnosticsRuns, 1);
}

TEST(InvestigateSurfaceView, PathToolsDriveTheStatusLine) {
  FakeDiagnosticsViewModel model;
  model.record = recordWith(30, {{"System Default", "", 30, true}});
  InvestigateSurface surface(model);
  // Without a path monitor, Trace path is there but does nothing.
  auto* unavailable = surface.findChild<KitButton*>(QStringLiteral("investigate-trace-path"));
  ASSERT_NE(unavailable, nullptr);
  // The tooltip is where the button explains itself, so it must not be empty while there is no
  // path monitor behind it.
  EXPECT_FALSE(unavailable->toolTip().isEmpty());

  // The tools' callback reads this variable by reference. Assigning a new status later and calling
  // changed is enough for the screen to show it.
  InvestigatePathStatus status{"Latency first rises at hop 2.", false, "", true};
  std::vector<std::string> started;
  int stops = 0;
  InvestigatePathTools tools;
  tools.status = [&](const AppLocalizations&) { return status; };
  tools.start = [&](std::string target) { started.push_back(std::move(target)); };
  tools.stop = [&] { ++stops; };
  // The screen hands the card factory its own trace action. The button made here passes a click on
  // to it, which stands for a trace started from within a card.
  tools.cards = [](const AppLocalizations&, std::function<void()> trace) -> QWidget* {
    auto* card =
        new KitButton(KitButton::Kind::outlined, QStringLiteral("card"), QIcon(), trace, 44);
    card->setObjectName(QStringLiteral("path-card-stand-in"));
    return card;
  };
  surface.setPathTools(tools);
  settleScreens();
  auto* custom = surface.findChild<QLineEdit*>(QStringLiteral("investigate-custom-target"));
  custom->setText(QStringLiteral("  9.9.9.9 "));
  surface.findChild<KitButton*>(QStringLiteral("investigate-trace-path"))->click();
  surface.findChild<KitButton*>(QStringLiteral("path-card-stand-in"))->click();
  // Both ways to start, the head's button and the card's action, go through the same reading of
  // the field and deliver the trimmed target.
  EXPECT_EQ(started, (std::vector<std::string>{"9.9.9.9", "9.9.9.9"}));
  EXPECT_NE(surface.findChild<QWidget*>(QStringLiteral("investigate-copy-support")), nullptr);

  // While a run is traced or probed: the running chip and Stop, the target controls locked.
  status =
      InvestigatePathStatus{"Still gathering samples.", true, "Monitoring 9.9.9.9 for 42s", true};
  model.changed();
  settleScreens();
  // Trace path and Copy for support give way to the running chip and Stop, so a second trace
  // cannot be started from the head during a run.
  EXPECT_EQ(surface.findChild<QWidget*>(QStringLiteral("investigate-trace-path")), nullptr);
  EXPECT_EQ(surface.findChild<QWidget*>(QStringLiteral("investigate-copy-support")), nullptr);
  ASSERT_NE(surface.findChild<QWidget*>(QStringLiteral("investigate-path-running")), nullptr);
  EXPECT_FALSE(
      surface.findChild<QLineEdit*>(QStringLiteral("investigate-custom-target"))->isEnabled());
  surface.findChild<KitButton*>(QStringLiteral("investigate-path-stop"))->click();
  EXPECT_EQ(stops, 1);
}

// The head's sentence and its actions in English, German and Russian, wide and compact, idle
// (Trace path, Copy for support) and while a run probes (the running chip, Stop): the sentence
// keeps a readable width (the actions go below it when they must), nothing overlaps, and each
// action keeps its own width instead of sharing out the row.
TEST(InvestigateSurfaceView, TheHeadSentenceAndItsActionsFitInEachLanguageAndWidth) {
  // Three languages, two widths and two states give twelve layouts, each with a fresh window so
  // that no size or language carries over.
  for (const std::string language : {"en", "de", "ru"}) {
    for (const int width : {1600, 900}) {
      for (const bool busy : {false, true}) {
        SCOPED_TRACE(language + " at " + std::to_string(width) + (busy ? ", probing" : ", idle"));
        test::TempDir dir;
        LanguagePreference preference(dir.path());
        test::runTask(preference.select(language));
        FakeDiagnosticsViewModel model;  // outlives the window and the screen in it
        model.compact = width < 1000;
        model.record = recordWith(30, {{"System Default", "", 30, true}});
        QWidget window;
        new AppLocaleScope(preference, &window);
        auto* layout = new QVBoxLayout(&window);
        // Without margins the screen gets the full window width, so the widths tested are the ones
        // named in the trace.
        layout->setContentsMargins(0, 0, 0, 0);
        auto* surface = new InvestigateSurface(model, {}, &window);
        layout->addWidget(surface);
        InvestigatePathTools tools;
        // The sentences come from the catalogue of the language being tested, because their
        // translated length is what strains the row.
        tools.status = [busy](const AppLocalizations& s) {
          InvestigatePathStatus status;
          status.sentence = busy ? s.deskPathRiseAt(2) : s.deskInvestigatePathEmpty();
          status.busy = busy;
          status.monitoring = busy;
          status.supported = true;
          status.runningText = s.deskPathRunning("1.1.1.1", "4:12");
          return status;
        };
        tools.start = [](std::string) {};
        tools.stop = [] {};
        surface->setPathTools(std::move(tools));
        window.resize(width, 900);
        window.show();
        settleScreens();
        auto* sentence = surface->findChild<QWidget*>(QStringLiteral("investigate-status"));
        ASSERT_NE(sentence, nullptr);
        auto* row = sentence->parentWidget();
        // The sentence keeps at least 400 pixels, or the whole row where the row is narrower than
        // that.
        EXPECT_GE(sentence->width(), std::min(400, row->width()));
        EXPECT_LE(sentence->width(), 640);
        // The geometry is relative to the row, the sentence's parent. The actions may sit in a
        // nested container, so each of them is mapped into the row as well before the rectangles
        // are compared.
        const QRect sentenceRect = sentence->geometry();
        const QStringList actions = busy ? QStringList{QStringLiteral("investigate-path-running"),
                                                       QStringLiteral("investigate-path-stop")}
                                         : QStringList{QStringLiteral("investigate-trace-path"),
                                                       QStringLiteral("investigate-copy-support")};
        for (const QString& name : actions) {
          auto* action = surface->findChild<QWidget*>(name);
          ASSERT_NE(action, nullptr) << name.toStdString();
          const QRect shown(action->mapTo(row, QPoint(0, 0)), action->size());
          EXPECT_FALSE(shown.intersects(sentenceRect)) << name.toStdString();
          EXPECT_TRUE(row->rect().contains(shown)) << name.toStdString();
          // A width equal to the size hint means the button was neither squeezed nor stretched to
          // fill what was left of the row.
          EXPECT_EQ(action->width(), action->sizeHint().width()) << name.toStdString();
        }
      }
    }
  }
}

TEST(InvestigateSurfaceView, MoreToolsHoldTheEcnPanelTheQueueSlotAndTheStatusPanel) {
  FakeDiagnosticsViewModel model;
  // Only the path check is supported. The queue locator keeps the model's default, which is why
  // its panel appears without a run button.
  model.pathSupported = true;
  InvestigateSurface surface(model);
  // The panels do not exist while the section is collapsed; expanding it is what creates them.
  EXPECT_EQ(surface.findChild<QWidget*>(QStringLiteral("ecn-check-panel")), nullptr);
  surface.setMoreToolsExpanded(true);
  settleScreens();
  // Without a probe the queue locator's panel says it is unavailable and offers no run.
  ASSERT_NE(surface.findChild<QWidget*>(QStringLiteral("queue-locator-panel")), nullptr);
  EXPECT_TRUE(
      shownTexts(surface).contains(QString::fromStdString(english()->deskQueueUnsupported())));
  EXPECT_EQ(surface.findChild<KitButton*>(QStringLiteral("queue-run")), nullptr);
  EXPECT_NE(surface.findChild<QWidget*>(QStringLiteral("network-stack-panel")), nullptr);
  // Windows has no network-quality test and shows no such tool.
  EXPECT_EQ(surface.findChild<QWidget*>(QStringLiteral("network-quality-panel")), nullptr);
  // The ECN check acts on the target at the moment of the press.
  auto* custom = surface.findChild<QLineEdit*>(QStringLiteral("investigate-custom-target"));
  ASSERT_NE(custom, nullptr);
  // Typed after the ECN panel was made, so a target fixed at build time would fail the check on
  // ecnTargets.
  custom->setText(QStringLiteral("  9.9.9.9  "));
  auto* run = surface.findChild<KitButton*>(QStringLiteral("ecn-run"));
  ASSERT_NE(run, nullptr);
  run->click();
  settleScreens();
  EXPECT_EQ(model.ecnTargets, std::vector<std::string>{"9.9.9.9"});
  // A rebuild keeps what was typed.
  model.changed();
  settleScreens();
  EXPECT_EQ(surface.findChild<QLineEdit*>(QStringLiteral("investigate-custom-target"))->text(),
            QStringLiteral("  9.9.9.9  "));
}

// "More tools" in its fixed order: ECN check, queue locator, network status, router check; the
// three tools that drive the system's ping only where it speaks their options.
TEST(InvestigateSurfaceView, MoreToolsInOrderAndThePingToolsOnlyWhereThereIsPing) {
  // The router check is set in both passes, so ping is the only thing that can make its panel
  // disappear.
  for (const bool ping : {true, false}) {
    SCOPED_TRACE(ping ? "ping" : "no ping");
    FakeDiagnosticsViewModel model;
    IdleRouterCheck router;
    model.router = &router;
    model.ping = ping;
    QWidget window;
    window.resize(1280, 900);
    auto* surface = new InvestigateSurface(model, {}, &window);
    surface->resize(1280, 900);
    window.show();
    surface->setMoreToolsExpanded(true);
    settleScreens();
    // A missing panel gives no position. The others are mapped to the screen's own coordinates,
    // since panels with different parents could not be compared by their plain y.
    auto top = [&](const char* name) -> std::optional<int> {
      auto* panel = surface->findChild<QWidget*>(QString::fromLatin1(name));
      if (panel == nullptr) return std::nullopt;
      return panel->mapTo(surface, QPoint(0, 0)).y();
    };
    const auto ecn = top("ecn-check-panel");
    const auto queue = top("queue-locator-panel");
    const auto stack = top("network-stack-panel");
    const auto routerPanel = top("router-check-panel");
    // The network status panel needs no ping and has to be there in both passes; it is also read
    // without a further check below.
    ASSERT_TRUE(stack);
    EXPECT_EQ(ecn.has_value(), ping);
    EXPECT_EQ(queue.has_value(), ping);
    EXPECT_EQ(routerPanel.has_value(), ping);
    if (ping) {
      EXPECT_LT(*ecn, *queue);
      EXPECT_LT(*queue, *stack);
      EXPECT_LT(*stack, *routerPanel);
    }
  }
}

// While a run probes: "It lagged just now" marks the moment, "Run a load test on this graph"
// starts a test and is unavailable while one runs; while the route is still traced, neither.
TEST(InvestigateSurfaceView, MarkAndLoadTestOnlyWhileTheRunProbes) {
  FakeDiagnosticsViewModel model;
  InvestigateSurface surface(model);
  // Busy with the route still being traced: monitoring and runActive are left unset, and these are
  // what the two buttons and the taller card wait for.
  InvestigatePathStatus status{"Latency first rises at hop 2.", true, "Tracing the route…", true};
  int marks = 0;
  int loads = 0;
  InvestigatePathTools tools;
  tools.status = [&](const AppLocalizations&) { return status; };
  tools.start = [](std::string) {};
  tools.stop = [] {};
  tools.markSymptom = [&] { ++marks; };
  tools.runLoadTest = [&] { ++loads; };
  tools.cards = [](const AppLocalizations&, std::function<void()>) -> QWidget* {
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("path-card-stand-in"));
    return card;
  };
  surface.setPathTools(tools);
  settleScreens();
  // No run yet: the card takes only the room it needs.
  EXPECT_LT(surface.findChild<QWidget*>(QStringLiteral("path-card-stand-in"))->minimumHeight(),
            360);
  EXPECT_EQ(surface.findChild<QWidget*>(QStringLiteral("investigate-mark-symptom")), nullptr);
  EXPECT_EQ(surface.findChild<QWidget*>(QStringLiteral("investigate-run-load")), nullptr);

  // The same run moves on from tracing to probing. The status is shared by reference, so the next
  // rebuild picks up all of the changes together.
  status.monitoring = true;
  status.runActive = true;
  status.runningText = "Monitoring 1.1.1.1 for 42s";
  model.changed();
  settleScreens();
  // A run is active: the path card keeps room for its timeline.
  EXPECT_EQ(surface.findChild<QWidget*>(QStringLiteral("path-card-stand-in"))->minimumHeight(),
            360);
  auto* mark = surface.findChild<KitButton*>(QStringLiteral("investigate-mark-symptom"));
  auto* load = surface.findChild<KitButton*>(QStringLiteral("investigate-run-load"));
  ASSERT_NE(mark, nullptr);
  ASSERT_NE(load, nullptr);
  EXPECT_EQ(mark->text(), QString::fromStdString(english()->deskPathMarkSymptom()));
  EXPECT_EQ(load->text(), QString::fromStdString(english()->deskPathRunLoad()));
  mark->click();
  load->click();
  EXPECT_EQ(marks, 1);
  EXPECT_EQ(loads, 1);

  // A load test already running disables the button but leaves it in place, so the row does not
  // change its shape during the test.
  model.testing = true;
  model.changed();
  settleScreens();
  load = surface.findChild<KitButton*>(QStringLiteral("investigate-run-load"));
  ASSERT_NE(load, nullptr);
  EXPECT_FALSE(load->isEnabled());
}

// The rows in order: the devices card between the resolvers card and "More tools", the
// earlier runs last.
TEST(InvestigateSurfaceView, DevicesCardStandsBetweenResolversAndMoreToolsEarlierRunsLast) {
  FakeDiagnosticsViewModel model;
  QWidget window;
  window.resize(1280, 900);
  auto* surface = new InvestigateSurface(model, {}, &window);
  surface->resize(1280, 900);
  InvestigatePathTools tools;
  // The history panel is made by a callback, like the path card, and gets an action of its own
  // that is not needed here.
  tools.history = [](const AppLocalizations&, std::function<void()>) -> QWidget* {
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("history-stand-in"));
    // A minimum height keeps the empty widget from collapsing; with no height, two neighbours
    // could share one y and the order could not be told.
    panel->setMinimumHeight(40);
    return panel;
  };
  surface->setPathTools(tools);
  int builds = 0;
  surface->setDevicesCard([&](const AppLocalizations&) -> QWidget* {
    ++builds;
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("devices-stand-in"));
    card->setMinimumHeight(40);
    return card;
  });
  window.show();
  settleScreens();
  // Tops are taken in the screen's coordinates, so a smaller y means further up regardless of how
  // the rows are nested.
  auto y = [&](const char* name) {
    return surface->findChild<QWidget*>(QString::fromLatin1(name))
        ->mapTo(surface, QPoint(0, 0))
        .y();
  };
  ASSERT_NE(surface->findChild<QWidget*>(QStringLiteral("devices-stand-in")), nullptr);
  EXPECT_LT(y("investigate-resolvers"), y("devices-stand-in"));
  EXPECT_LT(y("devices-stand-in"), y("investigate-more-tools"));
  EXPECT_LT(y("investigate-more-tools"), y("history-stand-in"));
  // Made anew with each rebuild, so it follows the inventory.
  const int before = builds;
  model.changed();
  settleScreens();
  // At least one more build after the change is enough. How many rebuilds a single change causes
  // is left open.
  EXPECT_GT(builds, before);
}

// The evidence lines the AI doctor will read are text the user can select and copy.
TEST(NetworkStackPanelView, EvidenceLinesAreSelectableText) {
  NetworkStackPanelInputs inputs;
  inputs.windows = false;
  inputs.evidenceLines = {
      "Linux queue discipline on this computer's default-route interface (tc): fq_codel.",
      "second line"};
  NetworkStackPanel panel(*english(), inputs);
  const auto lines = panel.findChildren<QLabel*>(QStringLiteral("network-stack-evidence"));
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0]->text(), QString::fromStdString(inputs.evidenceLines[0]));
  // Plain text keeps characters such as angle brackets in an evidence line from being read as
  // markup by the label.
  EXPECT_EQ(lines[0]->textFormat(), Qt::PlainText);
  // Selecting by mouse is checked on the first label and by keyboard on the second.
  EXPECT_TRUE(lines[0]->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_TRUE(lines[1]->textInteractionFlags() & Qt::TextSelectableByKeyboard);
}

TEST(InvestigateSurfaceView, QueueLocatorSlotTakesAGivenPanel) {
  FakeDiagnosticsViewModel model;
  std::function<std::string()> targetOf;
  // The slot's builder receives a function and not a fixed string, so a panel supplied from
  // outside can ask for the target at the moment it needs it.
  InvestigateSurface surface(model, [&](std::function<std::string()> target, bool) {
    targetOf = target;
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("queue-locator-panel"));
    return panel;
  });
  surface.setMoreToolsExpanded(true);
  settleScreens();
  EXPECT_NE(surface.findChild<QWidget*>(QStringLiteral("queue-locator-panel")), nullptr);
  EXPECT_EQ(surface.findChild<KitButton*>(QStringLiteral("queue-run")), nullptr);
  // Calling an empty std::function throws, so the test stops here if the builder was never asked
  // for a panel.
  ASSERT_TRUE(targetOf);
  // Nothing was typed, so the function has to come back with the default target.
  EXPECT_EQ(targetOf(), "1.1.1.1");
}

TEST(NetworkStackRead, OnlyAnAllowLeadsToARead) {
  // The first two entries name a button of the consent dialog. The last names none and takes the
  // branch that dismisses the dialog without an answer.
  for (const char* press : {"network-stack-allow", "network-stack-deny", ""}) {
    FakeDiagnosticsViewModel model;
    QWidget window;
    window.resize(1000, 800);
    auto* surface = new InvestigateSurface(model, {}, &window);
    surface->resize(1000, 800);
    window.show();
    surface->setMoreToolsExpanded(true);
    settleScreens();
    // The press alone reads nothing; it opens the consent dialog, and what follows depends on how
    // that is left.
    surface->findChild<KitButton*>(QStringLiteral("network-stack-read"))->click();
    settleScreens();
    auto* dialog = window.findChild<ShellDialog*>(QStringLiteral("network-stack-consent"));
    ASSERT_NE(dialog, nullptr) << press;
    if (*press) {
      dialog->button(QString::fromLatin1(press))->click();
    } else {
      dialog->dismiss();
    }
    settleScreens();
    const std::string which = press;
    EXPECT_EQ(model.reads, which == "network-stack-allow" ? 1 : 0) << press;
    // Allow and deny are both answers and are stored once each, while a dismissed dialog stores
    // nothing. Only allow goes on to a read, so a deny leaves one stored answer and no reads.
    EXPECT_EQ(model.consentsStored.size(), which.empty() ? 0u : 1u) << press;
  }
}

}  // namespace
}  // namespace lanternwick
