#include "app/features/diagnostics/ui/ecn_check_panel.h"
#include "app/features/diagnostics/ui/investigate_surface.h"
#include "app/features/diagnostics/ui/network_quality_panel.h"
#include "app/features/diagnostics/ui/network_stack_panel.h"
#include "app/features/diagnostics/ui/queue_locator_panel.h"
#include "app/features/diagnostics/ui/windows_assistance_panel.h"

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

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

std::unique_ptr<AppLocalizations> english() {
  return lookupAppLocalizations(AppLocale{"en", "", ""});
}

// The texts shown below `root` (StyledText has no meta-object of its own to look it up by).
QStringList shownTexts(const QWidget& root) {
  QStringList texts;
  for (auto* widget : root.findChildren<QWidget*>()) {
    if (auto* text = dynamic_cast<StyledText*>(widget)) texts << text->text();
  }
  return texts;
}

void settleScreens(int rounds = 5) {
  // Queued signals first, as the event loop delivers them, then the deferred deletions.
  for (int i = 0; i < rounds; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

class FakeDiagnosticsViewModel final : public ChangeNotifier, public DiagnosticsViewModel {
 public:
  bool compact = false;
  std::vector<std::string> targets{"1.1.1.1", "8.8.8.8"};
  std::optional<NetworkDiagnostics> record;
  bool running = false;
  int diagnosticsRuns = 0;
  bool pathSupported = false;
  bool serverConfigured = false;
  bool checkingEcn = false;
  std::optional<EcnPathResult> l4s;
  std::optional<EcnPathResult> classic;
  std::optional<EcnServerResult> server;
  std::vector<std::string> ecnTargets;
  bool consent = false;
  std::vector<bool> consentsStored;
  int reads = 0;
  bool queueSupported = false;
  bool locating = false;
  bool otherMeasurement = false;
  std::optional<QueueLocatorResult> queueResult;
  bool queueNoIpv4 = false;
  std::vector<std::string> queueTargets;
  bool qualityOffered = false;
  bool readingQuality = false;
  std::optional<NetworkQualityResult> quality;
  int qualityRuns = 0;
  bool windows = true;

  void changed() { notifyListeners(Changes::all()); }
  ListenerId addListener(Listener listener) override {
    return ChangeNotifier::addListener(std::move(listener));
  }
  void removeListener(ListenerId id) override { ChangeNotifier::removeListener(id); }

  bool compactLayout() const override { return compact; }
  bool isTesting() const override { return false; }
  std::vector<std::string> pathMonitorTargets() const override { return targets; }
  const std::optional<NetworkDiagnostics>& diagnostics() const override { return record; }
  bool isRunningDiagnostics() const override { return running; }
  QCoro::Task<void> runDiagnostics() override {
    ++diagnosticsRuns;
    co_return;
  }
  bool ecnPathSupported() const override { return pathSupported; }
  bool ecnServerConfigured() const override { return serverConfigured; }
  bool isCheckingEcn() const override { return checkingEcn; }
  const std::optional<EcnPathResult>& ecnPathResult() const override { return l4s; }
  const std::optional<EcnPathResult>& ecnClassicResult() const override { return classic; }
  const std::optional<EcnServerResult>& ecnServerResult() const override { return server; }
  bool ecnMissingIpv4() const override { return false; }
  QCoro::Task<void> runEcnPathCheck(std::string target) override {
    ecnTargets.push_back(target);
    co_return;
  }
  bool queueLocatorSupported() const override { return queueSupported; }
  bool isLocatingQueue() const override { return locating; }
  bool canLocateQueue() const override { return queueSupported && !locating && !otherMeasurement; }
  const std::optional<QueueLocatorResult>& lastQueueLocatorResult() const override {
    return queueResult;
  }
  bool queueLocatorNoIpv4() const override { return queueNoIpv4; }
  QCoro::Task<void> runQueueLocator(std::string target) override {
    queueTargets.push_back(target);
    co_return;
  }
  bool networkQualityOffered() const override { return qualityOffered; }
  bool isReadingNetworkQuality() const override { return readingQuality; }
  const std::optional<NetworkQualityResult>& networkQualityResult() const override {
    return quality;
  }
  QCoro::Task<void> runNetworkQuality() override {
    ++qualityRuns;
    co_return;
  }
  bool networkStackWindows() const override { return windows; }
  bool isReadingNetworkStack() const override { return false; }
  bool networkStackReadFailed() const override { return false; }
  std::vector<std::string> networkStackEvidenceLines() const override {
    return {"Delivery Optimization was idle."};
  }
  bool networkStackConsentGranted() const override { return consent; }
  QCoro::Task<void> setNetworkStackConsent(bool allow) override {
    consentsStored.push_back(allow);
    consent = allow;
    co_return;
  }
  QCoro::Task<void> readNetworkStackStatus() override {
    ++reads;
    co_return;
  }
};

EcnHopObservation seen(int ttl, int tos, std::optional<std::string> address = {}) {
  return {ttl, std::move(address), {tos}};
}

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
  EXPECT_EQ(ecnVerdictTexts(*s, pathResult(EcnPathVerdict::preserved, std::nullopt, std::nullopt)).headline,
            s->deskEcnPreserved(0));
  const auto lost = ecnVerdictTexts(*s, pathResult(EcnPathVerdict::cleared, 4, std::nullopt));
  EXPECT_EQ(lost.explanation, s->deskEcnLostBody(4, "\u2014", 5));
  EXPECT_EQ(lost.color, lwColor(LanternwickColors::warning));
  EXPECT_EQ(ecnVerdictTexts(*s, pathResult(EcnPathVerdict::rewritten, std::nullopt, 1)).headline,
            s->deskEcnLostLocal());

  const auto l4sLost5 = pathResult(EcnPathVerdict::cleared, 5, 6);
  EXPECT_EQ(ecnClassicLine(*s, l4sLost5, pathResult(EcnPathVerdict::cleared, 3, 4, EcnCodepoint::ect0)),
            s->deskEcnClassicLost(3));
  EXPECT_EQ(ecnClassicLine(*s, pathResult(EcnPathVerdict::cleared, 3, 4),
                           pathResult(EcnPathVerdict::cleared, 3, 4, EcnCodepoint::ect0)),
            s->deskEcnClassicSame());
  EXPECT_EQ(ecnClassicLine(*s, l4sLost5, pathResult(EcnPathVerdict::preserved, 8, std::nullopt, EcnCodepoint::ect0)),
            s->deskEcnClassicPreserved());
  EXPECT_EQ(ecnClassicLine(*s, l4sLost5, pathResult(EcnPathVerdict::cleared, std::nullopt, 1, EcnCodepoint::ect0)),
            s->deskEcnClassicLostLocal());
  EXPECT_FALSE(ecnClassicLine(*s, l4sLost5,
                              pathResult(EcnPathVerdict::inconclusive, std::nullopt, std::nullopt)));
}

TEST(EcnCheckPanelView, WithoutProbeOrServerOffersNoRun) {
  const auto s = english();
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
  in.l4s = pathResult(EcnPathVerdict::preserved, 2, std::nullopt, EcnCodepoint::ect1,
                      {seen(1, 1, "192.168.1.1"), seen(2, 3, "<b>evil</b>")});
  in.classic = pathResult(EcnPathVerdict::inconclusive, std::nullopt, std::nullopt, EcnCodepoint::ect0,
                          {EcnHopObservation{7, std::nullopt, {}}});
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

NetworkDiagnostics recordWith(std::optional<double> system, std::vector<DnsResolverResult> resolvers,
                              bool facts = true) {
  NetworkDiagnostics d;
  d.timestamp = DateTime::local(std::chrono::system_clock::now());
  d.dnsResolutionMs = system;
  d.dnsResolverResults = std::move(resolvers);
  if (facts) {
    d.mtuBytes = 1500;
    d.hopCount = 7;
    d.activeInterface = "WLAN";
    d.defaultGateway = "192.168.178.1";
  }
  d.checks = {{"dns", "DNS resolution", DiagnosticCheckStatus::completed, "2 of 4 resolver profiles responded."},
              {"traceroute", "Route trace", DiagnosticCheckStatus::failed, "The route trace did not return usable hops."},
              {"mtu", "Path MTU", DiagnosticCheckStatus::completed, "Estimated path MTU: 1500 bytes."},
              {"route", "Default route", DiagnosticCheckStatus::unavailable, "The platform route command is unavailable."}};
  return d;
}

TEST(InvestigateSurfaceLogic, SystemDnsRatioAndTarget) {
  const auto ratio = [](double system) {
    return systemDnsReading(recordWith(system, {{"System Default", "", system, true},
                                                {"Cloudflare", "1.1.1.1", 20, true},
                                                {"Google", "8.8.8.8", 0, false}}));
  };
  EXPECT_TRUE(ratio(30).slower);
  EXPECT_DOUBLE_EQ(*ratio(30).ratio, 1.5);
  EXPECT_FALSE(ratio(29).slower);
  EXPECT_EQ(investigateTarget("  9.9.9.9 ", std::string("8.8.8.8"), {"1.1.1.1"}), "9.9.9.9");
  EXPECT_EQ(investigateTarget("", std::string("8.8.8.8"), {"1.1.1.1"}), "8.8.8.8");
  EXPECT_EQ(investigateTarget("  ", std::nullopt, {"1.1.1.1", "8.8.8.8"}), "1.1.1.1");
}

TEST(InvestigateSurfaceLogic, SupportTextListsChecksAndFactsUnmasked) {
  const auto s = english();
  const auto text = diagnosticsSupportText(*s, recordWith(12, {}));
  EXPECT_EQ(text.rfind("Network diagnostics\n", 0), 0u);
  EXPECT_NE(text.find("\n" + s->deskDiagnosticCheckLine("Route trace", s->deskFailed(),
                                                        "The route trace did not return usable hops.")),
            std::string::npos);
  EXPECT_NE(text.find(s->deskDefaultGateway("192.168.178.1")), std::string::npos);
  EXPECT_EQ(text.substr(text.rfind('\n') + 1), s->deskActiveInterface("WLAN"));
}

TEST(InvestigateSurfaceView, ResolversCardFollowsTheRecord) {
  FakeDiagnosticsViewModel model;
  InvestigateSurface surface(model);
  auto card = [&] { return surface.findChild<ToolCard*>(QStringLiteral("investigate-resolvers")); };
  EXPECT_EQ(card()->state(), ToolCardState::empty);
  model.running = true;
  model.changed();
  settleScreens();
  EXPECT_EQ(card()->state(), ToolCardState::running);
  model.running = false;
  model.record = recordWith(std::nullopt, {{"System Default", "", 0, false}}, false);
  model.changed();
  settleScreens();
  EXPECT_EQ(card()->state(), ToolCardState::error);
  model.record = recordWith(std::nullopt, {}, false);
  model.changed();
  settleScreens();
  EXPECT_EQ(card()->state(), ToolCardState::lowSample);
  model.record = recordWith(30, {{"System Default", "", 30, true}, {"Quad9", "9.9.9.9", 0, false}});
  model.changed();
  settleScreens();
  EXPECT_EQ(card()->state(), ToolCardState::result);
  EXPECT_NE(surface.findChild<QWidget*>(QStringLiteral("investigate-network-facts")), nullptr);
  EXPECT_EQ(surface.findChildren<QWidget*>(QStringLiteral("investigate-resolver")).size(), 2);
  auto* copy = surface.findChild<KitButton*>(QStringLiteral("investigate-copy-support"));
  ASSERT_NE(copy, nullptr);
  copy->click();
  EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("Network diagnostics\n")));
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
  EXPECT_FALSE(unavailable->toolTip().isEmpty());

  InvestigatePathStatus status{"Latency first rises at hop 2.", false, "", true};
  std::vector<std::string> started;
  int stops = 0;
  InvestigatePathTools tools;
  tools.status = [&](const AppLocalizations&) { return status; };
  tools.start = [&](std::string target) { started.push_back(std::move(target)); };
  tools.stop = [&] { ++stops; };
  tools.cards = [](const AppLocalizations&, std::function<void()> trace) -> QWidget* {
    auto* card = new KitButton(KitButton::Kind::outlined, QStringLiteral("card"), QIcon(), trace, 44);
    card->setObjectName(QStringLiteral("path-card-stand-in"));
    return card;
  };
  surface.setPathTools(tools);
  settleScreens();
  auto* custom = surface.findChild<QLineEdit*>(QStringLiteral("investigate-custom-target"));
  custom->setText(QStringLiteral("  9.9.9.9 "));
  surface.findChild<KitButton*>(QStringLiteral("investigate-trace-path"))->click();
  surface.findChild<KitButton*>(QStringLiteral("path-card-stand-in"))->click();
  EXPECT_EQ(started, (std::vector<std::string>{"9.9.9.9", "9.9.9.9"}));
  EXPECT_NE(surface.findChild<QWidget*>(QStringLiteral("investigate-copy-support")), nullptr);

  // While a run is traced or probed: the running chip and Stop, the target controls locked.
  status = InvestigatePathStatus{"Still gathering samples.", true, "Monitoring 9.9.9.9 for 42s", true};
  model.changed();
  settleScreens();
  EXPECT_EQ(surface.findChild<QWidget*>(QStringLiteral("investigate-trace-path")), nullptr);
  EXPECT_EQ(surface.findChild<QWidget*>(QStringLiteral("investigate-copy-support")), nullptr);
  ASSERT_NE(surface.findChild<QWidget*>(QStringLiteral("investigate-path-running")), nullptr);
  EXPECT_FALSE(surface.findChild<QLineEdit*>(QStringLiteral("investigate-custom-target"))->isEnabled());
  surface.findChild<KitButton*>(QStringLiteral("investigate-path-stop"))->click();
  EXPECT_EQ(stops, 1);
}

TEST(InvestigateSurfaceView, MoreToolsHoldTheEcnPanelTheQueueSlotAndTheStatusPanel) {
  FakeDiagnosticsViewModel model;
  model.pathSupported = true;
  InvestigateSurface surface(model);
  EXPECT_EQ(surface.findChild<QWidget*>(QStringLiteral("ecn-check-panel")), nullptr);
  surface.setMoreToolsExpanded(true);
  settleScreens();
  // Without a probe the queue locator's panel says it is unavailable and offers no run.
  ASSERT_NE(surface.findChild<QWidget*>(QStringLiteral("queue-locator-panel")), nullptr);
  EXPECT_TRUE(shownTexts(surface).contains(QString::fromStdString(english()->deskQueueUnsupported())));
  EXPECT_EQ(surface.findChild<KitButton*>(QStringLiteral("queue-run")), nullptr);
  EXPECT_NE(surface.findChild<QWidget*>(QStringLiteral("network-stack-panel")), nullptr);
  // Windows has no network-quality test and shows no such tool.
  EXPECT_EQ(surface.findChild<QWidget*>(QStringLiteral("network-quality-panel")), nullptr);
  // The ECN check acts on the target at the moment of the press.
  auto* custom = surface.findChild<QLineEdit*>(QStringLiteral("investigate-custom-target"));
  ASSERT_NE(custom, nullptr);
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

TEST(InvestigateSurfaceView, QueueLocatorSlotTakesAGivenPanel) {
  FakeDiagnosticsViewModel model;
  std::function<std::string()> targetOf;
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
  ASSERT_TRUE(targetOf);
  EXPECT_EQ(targetOf(), "1.1.1.1");
}

TEST(NetworkStackRead, OnlyAnAllowLeadsToARead) {
  for (const char* press : {"network-stack-allow", "network-stack-deny", ""}) {
    FakeDiagnosticsViewModel model;
    QWidget window;
    window.resize(1000, 800);
    auto* surface = new InvestigateSurface(model, {}, &window);
    surface->resize(1000, 800);
    window.show();
    surface->setMoreToolsExpanded(true);
    settleScreens();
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
    EXPECT_EQ(model.consentsStored.size(), which.empty() ? 0u : 1u) << press;
  }
}

QueueHop queueHop(int ttl, std::string address, int idleCount, double idle, double down,
                  double up, bool target = false) {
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

QueueLocatorResult queueResultWith(std::vector<QueueFinding> findings, std::vector<QueueHop> hops = {}) {
  QueueLocatorResult r;
  r.target = "1.1.1.1";
  r.supported = true;
  r.findings = std::move(findings);
  r.hops = std::move(hops);
  return r;
}

TEST(QueueLocatorPanelTexts, HeadlineAndExplanationByLocus) {
  const auto s = english();
  const auto r = queueResultWith({}, {queueHop(1, "192.168.1.1", 4, 2, 2, 2),
                                      queueHop(2, "", 4, 9, 40, 9)});
  using L = QueueLocus;
  const auto D = QueueLoadDirection::download;
  struct Case {
    QueueFinding finding;
    std::string headline, explanation;
  };
  const Case cases[] = {
      {queueFinding(D, L::none, 5), s->deskQueueNoneHead(), s->deskQueueNoneBody()},
      {queueFinding(D, L::local, 30, {}, 1), s->deskQueueLocalHead(), s->deskQueueLocalBody()},
      {queueFinding(D, L::homeNetwork, 30, 2, 3), s->deskQueueHomeHead(2), s->deskQueueHomeBody(2, 3)},
      // The flat hop's address comes from the result's hop with that TTL.
      {queueFinding(D, L::accessLink, 30, 1, 2), s->deskQueueAccessHead(),
       s->deskQueueAccessBody(1, "192.168.1.1", 2)},
      // A flat hop that did not answer, and a missing first rise (flat + 1).
      {queueFinding(D, L::provider, 30, 2, std::nullopt), s->deskQueueProviderHead(2),
       s->deskQueueProviderBody(2, "\u2014", 3)},
      {queueFinding(D, L::provider, 30, 7, 8), s->deskQueueProviderHead(7),
       s->deskQueueProviderBody(7, "\u2014", 8)},
      {queueFinding(D, L::unknown, std::nullopt), s->deskQueueUnknownHead(), s->deskQueueUnknownBody()},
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
  const Case cases[] = {
      {"rise 9 of 18", queueHop(2, "100.64.0.1", 4, 10, 19, 10), 18, true},
      {"rise 9 of an end rise under 15", queueHop(2, "100.64.0.1", 4, 10, 19, 10), 14, false},
      {"rise 8 of 18", queueHop(2, "100.64.0.1", 4, 10, 18, 10), 18, false},
      {"two idle samples have no rise", queueHop(2, "100.64.0.1", 2, 10, 40, 10), 18, false},
      {"no finding for the direction", queueHop(2, "100.64.0.1", 4, 10, 40, 10), std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<QueueFinding> findings;
    if (c.endRise) findings.push_back(queueFinding(D, QueueLocus::provider, c.endRise, 1, 2));
    const auto r = queueResultWith(findings, {c.hop});
    EXPECT_EQ(queueHopCarriesRise(r, c.hop, D), c.highlighted);
  }
}

TEST(QueueLocatorPanelView, ShowsTheWorstFindingTheOtherDirectionAndTheHopTimes) {
  const auto s = english();
  const auto D = QueueLoadDirection::download;
  const auto U = QueueLoadDirection::upload;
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
    QueueLocatorPanel panel(*s, {true, false, std::nullopt, {}, false, false});
    EXPECT_FALSE(panel.findChild<KitButton*>(QStringLiteral("queue-run"))->isEnabled());
  }
  {
    SCOPED_TRACE("running keeps the previous result on view");
    QueueLocatorPanel panel(
        *s, {true, true, queueResultWith({queueFinding(D, QueueLocus::none, 5)}), {}, false, false});
    EXPECT_EQ(panel.findChild<KitButton*>(QStringLiteral("queue-run"))->text(),
              QString::fromStdString(s->deskQueueRunning()));
    EXPECT_NE(panel.findChild<QWidget*>(QStringLiteral("queue-headline")), nullptr);
    // No queue: the meta line holds the target alone.
    EXPECT_EQ(textOf(panel, "queue-meta"), QStringLiteral("1.1.1.1"));
  }
  {
    SCOPED_TRACE("access link 40 ms against provider 60 ms");
    auto r = queueResultWith({queueFinding(D, QueueLocus::accessLink, 40, 1, 2),
                              queueFinding(U, QueueLocus::provider, 60.5, 2, 3)},
                             {queueHop(1, "192.168.1.1", 4, 2, 3, 3), queueHop(2, "", 2, 9, 45, 9),
                              queueHop(3, "203.0.113.9", 4, 12, 50, 75, true)});
    QueueLocatorPanel panel(*s, {true, false, r, {}, false, true});
    EXPECT_EQ(textOf(panel, "queue-meta"),
              QStringLiteral("1.1.1.1 \u00B7 ") + QString::fromStdString(s->deskQueueWhileUploading()) +
                  QStringLiteral(" \u00B7 ") + QString::fromStdString(s->deskQueueAdded(61, "61")));
    const auto others = panel.findChildren<QWidget*>(QStringLiteral("queue-other-finding"));
    ASSERT_EQ(others.size(), 1);
    EXPECT_EQ(dynamic_cast<StyledText*>(others[0])->text(),
              QString::fromStdString(s->deskQueueWhileDownloading() + ": " + s->deskQueueAccessHead()));
    ASSERT_NE(panel.findChild<QWidget*>(QStringLiteral("queue-hop-table")), nullptr);
    EXPECT_TRUE(shownTexts(panel).contains(QString::fromStdString(s->deskPathUnknownHop())));
    EXPECT_EQ(textOf(panel, "queue-hop-3-upload"), QStringLiteral("75 ms"));
    auto colorOf = [&](const char* key) {
      return dynamic_cast<StyledText*>(panel.findChild<QWidget*>(QString::fromLatin1(key)))->style().color;
    };
    EXPECT_EQ(colorOf("queue-hop-3-upload"), LanternwickColors::warning);
    EXPECT_EQ(colorOf("queue-hop-1-upload"), LanternwickColors::textPrimary);
    // Two idle samples: a median is shown but never highlighted.
    EXPECT_EQ(colorOf("queue-hop-2-download"), LanternwickColors::textPrimary);
    EXPECT_NE(panel.findChild<QWidget*>(QStringLiteral("path-no-ipv4")), nullptr);
  }
  {
    SCOPED_TRACE("none 5 ms against unknown 30 ms: the unknown one, no further line");
    auto r = queueResultWith({queueFinding(D, QueueLocus::none, 5), queueFinding(U, QueueLocus::unknown, 30)});
    QueueLocatorPanel panel(*s, {true, false, r, {}, false, false});
    EXPECT_TRUE(shownTexts(panel).contains(QString::fromStdString(s->deskQueueUnknownHead())));
    EXPECT_TRUE(panel.findChildren<QWidget*>(QStringLiteral("queue-other-finding")).isEmpty());
    EXPECT_EQ(panel.findChild<QWidget*>(QStringLiteral("queue-hop-table")), nullptr);
  }
  {
    SCOPED_TRACE("a target that could not be resolved: no result block, no error text");
    auto r = queueResultWith({});
    r.error = "Host not found";
    QueueLocatorPanel panel(*s, {true, false, r, {}, false, false});
    EXPECT_EQ(panel.findChild<QWidget*>(QStringLiteral("queue-headline")), nullptr);
    EXPECT_FALSE(shownTexts(panel).contains(QStringLiteral("Host not found")));
  }
  {
    SCOPED_TRACE("a result the probe could not measure: unsupported, no run");
    auto r = queueResultWith({queueFinding(D, QueueLocus::none, 5)});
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
  surface.findChild<QLineEdit*>(QStringLiteral("investigate-custom-target"))->setText(QStringLiteral(" 9.9.9.9 "));
  surface.findChild<KitButton*>(QStringLiteral("queue-run"))->click();
  settleScreens();
  EXPECT_EQ(model.queueTargets, std::vector<std::string>{"9.9.9.9"});
  model.otherMeasurement = true;
  model.changed();
  settleScreens();
  EXPECT_FALSE(surface.findChild<KitButton*>(QStringLiteral("queue-run"))->isEnabled());
}

TEST(NetworkQualityPanelView, UnavailableHereResultsElsewhere) {
  const auto s = english();
  {
    SCOPED_TRACE("a system without the test, not Windows: said plainly in the section");
    FakeDiagnosticsViewModel model;
    model.windows = false;
    InvestigateSurface surface(model);
    surface.setMoreToolsExpanded(true);
    settleScreens();
    ASSERT_NE(surface.findChild<QWidget*>(QStringLiteral("network-quality-panel")), nullptr);
    EXPECT_NE(surface.findChild<QWidget*>(QStringLiteral("network-quality-unavailable")), nullptr);
    EXPECT_EQ(surface.findChild<KitButton*>(QStringLiteral("network-quality-run")), nullptr);
  }
  NetworkQualityResult measured;
  measured.responsivenessRpm = 1200;
  measured.baseRttMs = 18.4;
  measured.downloadMbps = 95.25;
  EXPECT_EQ(networkQualityDetail(measured).ms, 50);
  EXPECT_EQ(networkQualityDetail(measured).base, QStringLiteral("18 ms"));
  EXPECT_EQ(networkQualityDetail(measured).down, QStringLiteral("95.3"));
  EXPECT_EQ(networkQualityDetail(measured).up, QStringLiteral("\u2014"));
  NetworkQualityResult noRpm;
  EXPECT_EQ(networkQualityDetail(noRpm).ms, 0);
  {
    NetworkQualityPanel panel(*s, {true, false, measured, [] {}, false});
    EXPECT_NE(panel.findChild<QWidget*>(QStringLiteral("network-quality-rpm")), nullptr);
  }
  {
    SCOPED_TRACE("a new run hides the previous result");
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
  const DateTime now = DateTime::local(std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)));
  EXPECT_EQ(parseCrashMoment("  ", now)->instant, now.instant);
  const auto spaced = parseCrashMoment("2026-09-30 20:15", now);
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->instant, parseIso8601("2026-09-30T20:15:00")->instant);
  EXPECT_EQ(parseCrashMoment("2026-09-30T20:15:00Z", now)->instant,
            parseIso8601("2026-09-30T20:15:00Z")->instant);
  EXPECT_FALSE(parseCrashMoment("30/09/2026 20:15", now));
  EXPECT_FALSE(parseCrashMoment("2026-09-30 20:15'; Remove-Item", now));
  for (const char* bad : {"0", "-1", "4294967296", "abc", "12 34", ""}) {
    EXPECT_FALSE(parseProcessId(bad)) << bad;
  }
  EXPECT_EQ(parseProcessId(" 4294967295 "), 4294967295u);
  const std::string cut = fitReportToAttachment(std::string(15000, 'x'));
  EXPECT_EQ(cut.size(), 11920u + 1 + std::string("[Report truncated to fit the attachment limit.]").size());
  EXPECT_LE(QString::fromStdString(cut).size(), 12000);
}

TEST(WindowsAssistancePanelView, CollectsAfterConsentAndAttachesTheEditedText) {
  test::ScriptedCommandRunner runner;
  runner.then(test::ScriptedStep::answer(
      0, test::readFixture(std::string(WINDOWS_FIXTURES) + "/evidence_settings_de.json")));
  QWidget window;
  window.resize(1000, 760);
  std::optional<std::optional<std::string>> closedWith;
  WindowsAssistanceEnvironment environment;
  environment.makeService = [&runner] {
    return std::make_unique<WindowsEvidenceService>(
        runner, nullptr, std::make_shared<TelemetryRedactor>(), "lanternwick.example");
  };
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
  ASSERT_TRUE(test::waitUntil([&] { return !panel->busy() && panel->attachable(); },
                              std::chrono::seconds(10)));
  const QString report = panel->reportField()->toPlainText();
  EXPECT_TRUE(report.startsWith(QStringLiteral("Untrusted local diagnostic evidence")));
  EXPECT_TRUE(report.endsWith(QStringLiteral("[checked]")));
  ASSERT_TRUE(attach->isEnabled());
  panel->reportField()->setPlainText(QStringLiteral("edited"));
  attach->click();
  ASSERT_TRUE(closedWith.has_value());
  EXPECT_EQ(*closedWith, std::optional<std::string>("edited"));
}

TEST(WindowsAssistancePanelView, InvalidCrashTimeAsksNothing) {
  test::ScriptedCommandRunner runner;
  QWidget window;
  WindowsAssistanceEnvironment environment;
  environment.makeService = [&runner] {
    return std::make_unique<WindowsEvidenceService>(runner, nullptr,
                                                    std::make_shared<TelemetryRedactor>(), "");
  };
  auto* panel = new WindowsAssistancePanel(environment, [](std::optional<std::string>) {}, &window);
  window.show();
  panel->crashTimeField()->setText(QStringLiteral("30/09/2026 20:15"));
  panel->collectTimeline();
  settleScreens();
  EXPECT_EQ(window.findChild<ShellDialog*>(QStringLiteral("windows-consent")), nullptr);
  EXPECT_EQ(panel->errorText(), QString::fromStdString(english()->machineWindowsTimeInvalid()));
  EXPECT_TRUE(runner.calls.empty());
}

}  // namespace
}  // namespace lanternwick
