/*
 * Runs the start-up as one coroutine that asks a StartupServices for each piece in turn and
 * gathers the results in a StartedApplication. Identity and telemetry come first because the error
 * handlers, the crash report and most later pieces need them. The hand-over to an elevated copy is
 * decided before the watchdog begins and before the controller is built. At the end the
 * controller, the live latency and the language notifier feed the status bridge, which calls
 * currentDesktopStatus for its snapshots.
 */
#include "app/main/app_startup.h"

#include <QDesktopServices>
#include <QUrl>

#include "app/l10n/app_strings.h"
#include "app/platform/build_info.h"

namespace lanternwick {

DesktopStatusSnapshot currentDesktopStatus(const AppController& controller,
                                           const LiveLatency& liveLatency) {
  // The catalogue of the chosen language is looked up anew for every snapshot; a change of the
  // choice notifies the bridge itself.
  const auto strings = appStringsForSystemLocale();
  // Of the last test only its existence is passed on, not its time. The local `strings` keeps the
  // catalogue alive while it is dereferenced for this call.
  return DesktopStatusSnapshot::fromAppState(
      controller.activeGameName(), controller.canApplySystemChanges(),
      controller.lastTestAt().has_value(), controller.isGamingSessionActive(),
      controller.isTesting(), liveLatency.valueMs(), controller.optimizationStatus(),
      controller.quickStats(), *strings);
}

// `services` is held by reference across every suspension, and the watchdog callbacks below keep a
// pointer to it, so it must outlive both this coroutine and the controller.
QCoro::Task<std::unique_ptr<StartedApplication>> runStartup(StartupServices& services) {
  auto app = std::make_unique<StartedApplication>();
  const std::string apiBaseUrl = services.apiBaseUrl();

  co_await services.loadLanguagePreference();
  co_await services.hydrateBuildInfo();
  app->identityStore = services.buildIdentityStore();
  app->telemetry = services.buildTelemetry(app->identityStore);
  services.installErrorHandlers(app->telemetry);

  // Taken before beginWatchdog, so that the answer concerns the previous run and not this one, and
  // after telemetry exists, because the report below needs it.
  app->previousCrash = co_await services.takePreviousCrash();
  if (app->previousCrash) {
    // Reported for every unclean end, without waiting; a failed report is dropped.
    auto report = app->telemetry->error(TelemetryError{AbnormalExit::kType, AbnormalExit::kMessage},
                                        std::nullopt, false,
                                        app->previousCrash->toContext(BuildInfo::buildNumber()));
    static_cast<void>(report);
  }

  if (co_await services.relaunchedAsAdmin()) {
    // The elevated copy takes over; nothing else happens in this process.
    app->relaunchedElevated = true;
    services.exitProcess(0);
    // Reached only with services whose exitProcess returns. The caller then gets an application
    // without a controller, bridge or view and has to check `relaunchedElevated` first.
    co_return app;
  }

  // Begun only in the process that stays, so a hand-over to the elevated copy never leaves a begun
  // watchdog behind.
  co_await services.beginWatchdog();

  app->performanceMonitor = services.buildPerformanceMonitor(app->telemetry);
  co_await app->performanceMonitor->initialize();
  app->liveIncidents = services.buildLiveIncidentMonitor();
  app->memoryMonitor = services.buildMemoryMonitor();

  AppControllerEnvironment env;
  env.apiBaseUrl = apiBaseUrl;
  env.telemetry = app->telemetry;
  env.liveIncidents = app->liveIncidents;
  env.memoryMonitor = app->memoryMonitor;
  env.performanceMonitor = app->performanceMonitor;
  env.identityStore = app->identityStore;
  // One store serves both upload services, so a single sharing choice governs them.
  env.anonymousResults =
      std::make_shared<AnonymousResultsPreferenceStore>(services.supportFolder());
  env.resultUpload = services.buildResultUploadService(app->identityStore, env.anonymousResults);
  env.remoteWindowUpload =
      services.buildRemoteWindowUploadService(app->identityStore, env.anonymousResults);
  env.desktopCommands = services.buildDesktopCommandService(app->identityStore);
  env.accountDeletion = services.buildAccountDeletionService(app->identityStore);
  env.profileSettings = services.buildProfileSettingsService(app->identityStore);
  env.diagnosticChat = services.buildDiagnosticChatService(app->identityStore);
  env.storageExplanation = services.buildStorageExplanationService(app->identityStore);
  StartupServices* s = &services;
  // Web addresses open for http and https only.
  env.openUrl = [](const std::string& uri) {
    const QUrl url(QString::fromStdString(uri));
    const QString scheme = url.scheme().toLower();
    // A `file:` address, or a text without a scheme, returns false here and never reaches
    // QDesktopServices.
    if (scheme != QStringLiteral("https") && scheme != QStringLiteral("http")) return false;
    return QDesktopServices::openUrl(url);
  };
  env.watchdogEnd = [s] { return s->endWatchdog(); };
  env.watchdogBegin = [s] { return s->beginWatchdog(); };

  app->controller = services.buildController(std::move(env));
  // The controller hears only of crashes that pass worthReporting, while the telemetry report
  // above is made for each one.
  if (app->previousCrash && app->previousCrash->worthReporting()) {
    app->controller->setPreviousCrash(app->previousCrash);
  }

  app->liveLatency = services.buildLiveLatency();
  // The listeners below capture raw pointers. They stay valid when `app` is handed to the caller,
  // because moving the unique_ptr does not move the objects it leads to.
  AppController* controller = app->controller.get();
  LiveLatency* liveLatency = app->liveLatency.get();
  // The tray's live latency follows the shared ping while the live-incident feed holds it.
  auto followLatency = [controller, liveLatency] {
    liveLatency->setValueMs(controller->monitoring().liveLatencyMs());
  };
  controller->monitoring().pings().addPointListener(
      [followLatency](const PingDataPoint&) { followLatency(); });
  // Controller changes are followed as well as ping points, so a latency that changes without a
  // new point still reaches the tray.
  controller->addListener(followLatency);
  app->languageChanges = std::make_unique<LanguageChangeNotifier>(languagePreference());
  std::vector<ChangeNotifier*> sources;
  sources.push_back(controller);
  sources.push_back(liveLatency);
  // The snapshot's texts depend on the language, so a new choice has to trigger a snapshot just as
  // a state change does.
  sources.push_back(app->languageChanges.get());
  app->statusBridge = std::make_unique<DesktopStatusBridge>(
      std::move(sources),
      [controller, liveLatency] { return currentDesktopStatus(*controller, *liveLatency); },
      services.buildStatusSink());
  app->trayChannel = services.registerTrayChannel(*controller);
  app->rootView = services.showRootView(*controller);
  // Started last, once the tray channel and the root view exist.
  app->statusBridge->start();
  co_return app;
}

}  // namespace lanternwick
