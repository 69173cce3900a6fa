// The Investigate section and the Windows assistance dialog, from a model holding a finished
// diagnostics run and ECN results (this build offers no ECN check of its own), at 1280 × 720 and
// the compact width, in English and German; and the section while its diagnostics run.
#include "tools/screenshots/investigate_shots.h"

#include "app/core/background_work.h"
#include "app/features/diagnostics/ui/investigate_surface.h"
#include "app/features/diagnostics/ui/windows_assistance_panel.h"
#include "app/features/monitoring/ui/devices_card.h"
#include "app/features/path_monitor/ui/path_trace_card.h"
#include "app/features/telemetry/telemetry_redactor.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/language_preference.h"
#include "app/ui/kit/shell_dialog.h"
#include "tests/support/scripted_command_runner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QVBoxLayout>

#include <memory>

namespace lanternwick {
namespace {

// Runs the event loop for about `ms` milliseconds instead of just sleeping, so that timers,
// layouts, repaints and waiting coroutines get their turn. The short sleep keeps the loop from
// using a whole processor core.
void investigateSettle(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!timer.hasExpired(ms)) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
}

// A grab draws the widget and its child widgets, not other top-level windows. The result is
// returned so that the caller can go on and still report the failure at the end.
bool investigateSave(QWidget& window, const QString& path) {
  const bool ok = window.grab().save(path);
  QTextStream(stdout) << (ok ? "wrote " : "could not write ") << path << Qt::endl;
  return ok;
}

// A model whose answers are its public fields or constants. The shots write the fields and then
// call changed(). The run and read actions are coroutines that finish at once and touch nothing,
// so a state stays on screen until the next write.
class ShowcaseModel final : public ChangeNotifier, public DiagnosticsViewModel {
 public:
  bool compact = false;
  bool ping = true;  // the system's ping speaks the Windows options
  bool running = false;
  // This and the other optional results are handed out by reference, so the model has to outlive
  // whoever holds one of them.
  std::optional<NetworkDiagnostics> record;
  std::optional<EcnPathResult> l4s;
  std::optional<EcnPathResult> classic;
  std::optional<EcnServerResult> server;
  bool locating = false;
  std::optional<QueueLocatorResult> queue;
  std::optional<NetworkQualityResult> quality;
  bool windows = true;
  std::vector<std::string> stackLines;

  // Writing a field tells nobody. Calling this once after a group of writes lets listeners see the
  // new state whole rather than half changed.
  void changed() { notifyListeners(Changes::all()); }
  ListenerId addListener(Listener listener) override {
    // The qualified name matters: without it the function would call itself forever.
    return ChangeNotifier::addListener(std::move(listener));
  }
  void removeListener(ListenerId id) override { ChangeNotifier::removeListener(id); }
  bool compactLayout() const override { return compact; }
  bool isTesting() const override { return false; }
  bool pingCommandAvailable() const override { return ping; }
  std::vector<std::string> pathMonitorTargets() const override {
    return {"192.168.178.1", "1.1.1.1", "8.8.8.8"};
  }
  const std::optional<NetworkDiagnostics>& diagnostics() const override { return record; }
  bool isRunningDiagnostics() const override { return running; }
  QCoro::Task<void> runDiagnostics() override { co_return; }
  bool ecnPathSupported() const override { return true; }
  bool ecnServerConfigured() const override { return true; }
  bool isCheckingEcn() const override { return false; }
  const std::optional<EcnPathResult>& ecnPathResult() const override { return l4s; }
  const std::optional<EcnPathResult>& ecnClassicResult() const override { return classic; }
  const std::optional<EcnServerResult>& ecnServerResult() const override { return server; }
  bool ecnMissingIpv4() const override { return false; }
  QCoro::Task<void> runEcnPathCheck(std::string) override { co_return; }
  bool queueLocatorSupported() const override { return true; }
  bool isLocatingQueue() const override { return locating; }
  // Derived from `locating`, so a search can't be shown as running and ready to start at the same
  // time.
  bool canLocateQueue() const override { return !locating; }
  const std::optional<QueueLocatorResult>& lastQueueLocatorResult() const override { return queue; }
  bool queueLocatorNoIpv4() const override { return false; }
  QCoro::Task<void> runQueueLocator(std::string) override { co_return; }
  // The check is never offered, which is why fillShowcase leaves `quality` empty.
  bool networkQualityOffered() const override { return false; }
  bool isReadingNetworkQuality() const override { return false; }
  const std::optional<NetworkQualityResult>& networkQualityResult() const override {
    return quality;
  }
  QCoro::Task<void> runNetworkQuality() override { co_return; }
  bool networkStackWindows() const override { return windows; }
  bool isReadingNetworkStack() const override { return false; }
  bool networkStackReadFailed() const override { return false; }
  std::vector<std::string> networkStackEvidenceLines() const override { return stackLines; }
  bool networkStackConsentGranted() const override { return true; }
  QCoro::Task<void> setNetworkStackConsent(bool) override { co_return; }
  QCoro::Task<void> readNetworkStackStatus() override { co_return; }
};

void fillShowcase(ShowcaseModel& model) {
  NetworkDiagnostics d;
  d.timestamp = DateTime::local(std::chrono::system_clock::now());
  d.dnsResolutionMs = 38;
  d.hopCount = 9;
  d.mtuBytes = 1492;
  d.defaultGateway = "192.168.178.1";
  d.activeInterface = "WLAN";
  d.dnsResolverResults = {{"System Default", "", 38, true},
                          {"Cloudflare", "1.1.1.1", 14, true},
                          {"Google", "8.8.8.8", 19, true},
                          {"Quad9", "9.9.9.9", 0, false}};
  model.record = d;
  const auto at = DateTime::local(std::chrono::system_clock::now());
  // The ect1 run. Hop 3 has neither address nor readings, as a router that doesn't answer, and the
  // readings change from 1 to 0 between hops 2 and 4, which gives the analysis a change to place
  // on the path.
  model.l4s = analyzeEcnPath({{1, "192.168.178.1", {1, 1, 1}},
                              {2, "100.64.12.1", {1, 1}},
                              {3, std::nullopt, {}},
                              {4, "62.155.245.1", {0, 0, 0}},
                              {5, "1.1.1.1", {0}}},
                             at, true, EcnCodepoint::ect1, "1.1.1.1", "icmp");
  // The ect0 run over the same route. The silent hop is left out here instead of being listed
  // empty, and a single 3 stands among the 2s at hop 4.
  model.classic = analyzeEcnPath({{1, "192.168.178.1", {2, 2}},
                                  {2, "100.64.12.1", {2}},
                                  {4, "62.155.245.1", {2, 3}},
                                  {5, "1.1.1.1", {2}}},
                                 at, true, EcnCodepoint::ect0, "1.1.1.1", "icmp");
  model.server = EcnServerResult{EcnServerVerdict::stripped, false, "ipv4", at};

  // A bottleneck on the access link: hop 1 stays flat, hop 2 onwards rise under load.
  QueueLocatorResult queue;
  queue.target = "1.1.1.1";
  queue.supported = true;
  queue.measuredAt = at;
  // Spreads four samples around each given value so that the analysis has a series to work on. For
  // hop 2 an idle value of 9.8 becomes 9.8, 10.2, 9.6 and 9.9, and an upload value of 95 becomes
  // 95, 97, 94 and 95.5.
  auto hop = [](int ttl, std::string address, double idle, double down, double up, bool target) {
    QueueHop h;
    h.ttl = ttl;
    h.address = std::move(address);
    h.isTarget = target;
    h.idleSamples = {idle, idle + 0.4, idle - 0.2, idle + 0.1};
    h.downloadSamples = {down, down + 1, down - 1, down + 0.5};
    h.uploadSamples = {up, up + 2, up - 1, up + 0.5};
    return h;
  };
  queue.hops = {hop(1, "192.168.178.1", 2.1, 2.6, 3.0, false),
                hop(2, "100.64.12.1", 9.8, 48.0, 95.0, false), hop(3, "", 0, 0, 0, false),
                hop(4, "62.155.245.1", 12.4, 50.2, 98.3, false),
                hop(5, "1.1.1.1", 13.0, 51.0, 99.6, true)};
  // Hop 3 stands for a router that doesn't answer, but the helper made samples such as 0.4 and
  // -0.2 from its zeros. They have to go before analyzeQueue runs, or they would count as measured
  // times.
  queue.hops[2].idleSamples.clear();
  queue.hops[2].downloadSamples.clear();
  queue.hops[2].uploadSamples.clear();
  // One finding for each direction, worked out only now that the hops are final.
  queue.findings = {analyzeQueue(queue.hops, QueueLoadDirection::download),
                    analyzeQueue(queue.hops, QueueLoadDirection::upload)};
  model.queue = queue;
  // Ready-made sentences, the same for each language that is shot.
  model.stackLines = {
      "Windows background transfers (read as the latest Lanternwick test finished): Delivery "
      "Optimization (Windows Update/Store) had 1 download in progress; Delivery Optimization was "
      "using 24.5 Mbps down. A Windows Update download was likely active during the test, so its "
      "throughput and loaded latency may include that traffic; a retest once it finishes would "
      "confirm.",
      "Windows network settings: connection not metered; 1 of 2 configured DNS servers have a "
      "DNS-over-HTTPS template (DoH available; per-adapter use not read)."};
}

// A watch that probes 1.1.1.1 (the card itself is shown by the path monitor's own shots), and
// a home network of five devices.
void fillPathAndDevices(InvestigateSurface& surface) {
  InvestigatePathTools tools;
  // The status is worked out at each call from the strings passed in, so its sentences come in the
  // language being shot. The 252 seconds are a running time of 4 minutes 12 seconds.
  tools.status = [](const AppLocalizations& s) {
    InvestigatePathStatus status;
    status.sentence = s.deskPathRiseAt(2);
    status.busy = true;
    status.monitoring = true;
    status.supported = true;
    status.runningText = s.deskPathRunning("1.1.1.1", pathDuration(s, std::chrono::seconds(252)));
    return status;
  };
  // The actions are present but do nothing, so the watch keeps the state given above.
  tools.start = [](std::string) {};
  tools.stop = [] {};
  tools.markSymptom = [] {};
  tools.runLoadTest = [] {};
  surface.setPathTools(std::move(tools));
  // The inputs are built afresh at each call, because buildDevicesCard takes them by move and
  // nothing would be left for a second one.
  surface.setDevicesCard([](const AppLocalizations& s) {
    DevicesCardInputs inputs;
    inputs.supported = true;
    auto device = [](std::string address, NetworkDeviceKind kind, std::optional<std::string> host,
                     std::optional<std::string> vendor) {
      NetworkDevice d;
      // The id has to be copied before the next line moves the address away.
      d.id = address;
      d.address = std::move(address);
      d.kind = kind;
      d.hostName = std::move(host);
      d.vendor = std::move(vendor);
      return d;
    };
    // Covers the combinations a row can have: host name and vendor, vendor only, host name only,
    // and neither.
    inputs.devices = {
        device("192.168.178.1", NetworkDeviceKind::router, "fritz.box", "AVM"),
        device("192.168.178.20", NetworkDeviceKind::computer, "desktop-anna", "Intel"),
        device("192.168.178.31", NetworkDeviceKind::gameConsole, std::nullopt, "Sony"),
        device("192.168.178.42", NetworkDeviceKind::phone, "pixel-8", std::nullopt),
        device("192.168.178.57", NetworkDeviceKind::unknown, std::nullopt, std::nullopt)};
    inputs.refresh = [] {};
    return buildDevicesCard(s, std::move(inputs));
  });
}

// The order of the members matters. They are destroyed from last to first, so the window goes
// before the language preference its locale scope refers to, and the temporary folder goes last.
struct InvestigateWindow {
  QTemporaryDir folder;
  std::unique_ptr<LanguagePreference> language;
  std::unique_ptr<QWidget> window;
};

// Fills `w` and returns whether the language was selected within five seconds. The preference gets
// a temporary folder, so each window starts without an earlier choice.
bool openWindow(InvestigateWindow& w, const std::string& language) {
  w.language = std::make_unique<LanguagePreference>(w.folder.path().toStdString());
  bool selected = false;
  // The coroutine reaches `w`, `language` and `selected` through this closure, so the closure is a
  // named local that is still there when the coroutine resumes. A temporary one would be gone
  // after the statement that started it.
  auto choose = [&]() -> QCoro::Task<void> {
    co_await w.language->select(language);
    selected = true;
  };
  startDetached(choose());
  // The selection may need the event loop to complete, so the wait runs events in steps of 10 ms.
  QElapsedTimer timer;
  timer.start();
  while (!selected && !timer.hasExpired(5000)) investigateSettle(10);
  w.window = std::make_unique<QWidget>();
  w.window->setObjectName(QStringLiteral("screenshot-window"));
  // The scope and the layout belong to the window through Qt's parent ownership and need no
  // delete.
  new AppLocaleScope(*w.language, w.window.get());
  new QVBoxLayout(w.window.get());
  w.window->layout()->setContentsMargins(0, 0, 0, 0);
  return selected;
}

}  // namespace

// Each language and width gets a new window and model, and one surface is then led through its
// states in order: filled, tools expanded, as on Linux, and running. A window whose language can't
// be selected ends everything with false, while a failed save only clears `ok` and the other
// pictures are still taken. `out` must exist.
bool shootInvestigate(const QString& out, const QStringList& languages, const QList<int>& widths) {
  bool ok = true;
  for (const QString& tag : languages) {
    const std::string language = tag.toStdString();
    for (const int width : widths) {
      const QString size = QString::number(width);
      InvestigateWindow w;
      if (!openWindow(w, language)) return false;
      ShowcaseModel model;
      // Set before the surface is built, so it starts in the right layout: 1280 is full, anything
      // under 1000 is compact.
      model.compact = width < 1000;
      fillShowcase(model);
      auto* surface = new InvestigateSurface(model, {}, w.window.get());
      fillPathAndDevices(*surface);
      w.window->layout()->addWidget(surface);
      w.window->resize(width, 720);
      w.window->show();
      investigateSettle(400);
      // With &= the picture is taken even when an earlier one failed; `ok && ...` would skip it.
      // Language "de" at 1280 gives investigate-de-1280.png.
      ok &= investigateSave(*w.window,
                            QStringLiteral("%1/investigate-%2-%3.png").arg(out, tag, size));
      surface->setMoreToolsExpanded(true);
      investigateSettle(300);
      if (auto* body = surface->findChild<QScrollArea*>()) {
        auto* bar = body->verticalScrollBar();
        for (int step = 1; step <= 3; ++step) {
          // The maximum is read after the tools have opened and settled, since they make the body
          // longer. Multiplying first matters in whole numbers: a maximum of 900 gives 300, 600
          // and 900, whereas step / 3 would be 0 until the last step.
          bar->setValue(bar->maximum() * step / 3);
          investigateSettle(120);
          ok &= investigateSave(
              *w.window,
              QStringLiteral("%1/investigate-tools-%2-%3-%4.png").arg(out, tag, size).arg(step));
        }
      }
      // The same section as a Linux build shows it: no ping with the Windows options, so no ECN
      // check, queue locator or router check.
      model.windows = false;
      model.ping = false;
      // Also turns canLocateQueue() to false, so the locator can't be started.
      model.locating = true;
      model.stackLines = {
          "Linux queue discipline on this computer's default-route interface (tc): fq_codel across "
          "4 transmit queues, active queue management, so this computer's own upload queue is kept "
          "short. Counters since the qdisc was created: 3 drops, 3 ECN marks, backlog now 1514 "
          "bytes. This covers only this computer's own egress, not the router or ISP."};
      // The writes above become visible only with this call; the pause after it lets the surface
      // redraw before its scroll range is read.
      model.changed();
      investigateSettle(300);
      if (auto* body = surface->findChild<QScrollArea*>()) {
        auto* bar = body->verticalScrollBar();
        // Only the two lower positions, 600 and 900 for a maximum of 900.
        for (int step = 2; step <= 3; ++step) {
          bar->setValue(bar->maximum() * step / 3);
          investigateSettle(120);
          ok &= investigateSave(*w.window, QStringLiteral("%1/investigate-tools-linux-%2-%3-%4.png")
                                               .arg(out, tag, size)
                                               .arg(step));
        }
      }
      model.running = true;
      // Without a record the section shows a run that has no earlier result to fall back on.
      model.record.reset();
      model.changed();
      // The Linux pictures left the body scrolled to its end.
      if (auto* body = surface->findChild<QScrollArea*>()) body->verticalScrollBar()->setValue(0);
      investigateSettle(300);
      ok &= investigateSave(*w.window,
                            QStringLiteral("%1/investigate-running-%2-%3.png").arg(out, tag, size));
      // `model` was declared after `w`, so it is destroyed first, while the window still owns the
      // surface. The surface is therefore retired here, while the model it refers to still exists.
      surface->retire();
    }

    // The Windows assistance dialog with a collected settings report.
    InvestigateWindow w;
    // Taken once for each language, at one fixed size whatever the widths.
    if (!openWindow(w, language)) return false;
    w.window->resize(1280, 760);
    w.window->show();
    auto runner = std::make_shared<test::ScriptedCommandRunner>();
    QFile fixture(
        QStringLiteral(LANTERNWICK_SCREENSHOT_WINDOWS_FIXTURES "/evidence_settings_de.json"));
    fixture.open(QIODevice::ReadOnly);
    // The scripted runner replies with the stored report, so the pictures don't depend on the
    // computer they are taken on. The same German report serves each language.
    runner->then(test::ScriptedStep::answer(0, fixture.readAll().toStdString()));
    WindowsAssistanceEnvironment environment;
    // The service is built on a plain reference to the runner. The shared pointer captured here,
    // and copied along with the environment, keeps the runner alive for as long as a service can
    // still be made.
    environment.makeService = [runner] {
      return std::make_unique<WindowsEvidenceService>(*runner, nullptr,
                                                      std::make_shared<TelemetryRedactor>(), "");
    };
    startDetached(
        [](QPointer<QWidget> context, WindowsAssistanceEnvironment e) -> QCoro::Task<void> {
          co_await showWindowsAssistance(context, std::move(e));
        }(w.window.get(), environment));
    investigateSettle(400);
    ok &= investigateSave(*w.window, QStringLiteral("%1/windows-assistance-%2.png").arg(out, tag));
    if (auto* panel = dynamic_cast<WindowsAssistancePanel*>(
            w.window->findChild<QWidget*>(QStringLiteral("windows-assistance-panel")))) {
      // Collecting asks for consent first, so that question is pictured before it is answered.
      panel->collectSettings();
      investigateSettle(300);
      ok &= investigateSave(*w.window,
                            QStringLiteral("%1/windows-assistance-consent-%2.png").arg(out, tag));
      if (auto* consent = w.window->findChild<ShellDialog*>(QStringLiteral("windows-consent"))) {
        // Agreeing lets the collection go on to the report; the longer pause that follows gives it
        // time to arrive.
        consent->answer(true);
      }
      investigateSettle(600);
      ok &= investigateSave(*w.window,
                            QStringLiteral("%1/windows-assistance-report-%2.png").arg(out, tag));
      if (auto* dialog = w.window->findChild<ShellDialog*>(QStringLiteral("windows-assistance"))) {
        // Closes the dialog, and the pause after it lets the detached coroutine run on while the
        // window still exists.
        dialog->answer(false);
      }
      investigateSettle(100);
    }
  }
  return ok;
}

}  // namespace lanternwick
