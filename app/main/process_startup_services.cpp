/*
 * Supplies the start-up sequence with its working parts, built from one Settings value and the
 * engine's messenger. The constructor makes the crash watchdog and the relaunch service, because
 * several later calls share them; the other parts are made when they are asked for and handed to
 * the caller. Backend clients receive the identity store, or a callback that reads headers from
 * it, so the identity is loaded when it is needed. The root view ties the window to the watchdog
 * and puts slower housekeeping off until a frame has been drawn.
 */
#include "app/main/process_startup_services.h"

#include "app/core/path_text.h"
#include "app/core/worker_pool.h"
#include "app/features/diagnostics/ui/router_browser_engine.h"
#include "app/features/elevation/admin_relaunch_service.h"
#include "app/features/gaming/windows_endpoint_enumerator.h"
#include "app/features/identity/backend_request_headers.h"
#include "app/features/identity/file_desktop_billing_identity_store.h"
#include "app/features/identity/secure_desktop_billing_identity_store.h"
#include "app/features/monitoring/live_activity_reader.h"
#include "app/features/telemetry/file_telemetry_preference_store.h"
#include "app/features/telemetry/http_app_telemetry_service.h"
#include "app/l10n/language_preference.h"
#include "app/main/error_handlers.h"
#include "app/main/lanternwick_app.h"
#include "app/main/tray_command_handler.h"
#include "app/net/http_client.h"
#include "app/platform/build_info.h"
#include "app/platform/private_temp_folder.h"
#include "app/platform/process_desktop_command_runner.h"
#include "app/platform/qt_keychain_secure_key_storage.h"
#include "app/session/channel_desktop_system_counters.h"
#include "app/session/connection_test_adapters.h"
#include "engine/engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <cstdlib>

namespace lanternwick {
namespace {

constexpr const char* kLifecycleChannel = "lanternwick/lifecycle";

// The path is taken by value and the channel is a local, so both live in the coroutine frame until
// the platform side has answered. The messenger is only borrowed and must outlast the call.
QCoro::Task<void> nameLivenessMarker(BinaryMessenger* messenger, std::string path) {
  MethodChannel channel(*messenger, kLifecycleChannel);
  EncodableMap arguments;
  arguments[EncodableValue("path")] = EncodableValue(std::move(path));
  co_await channel.callMethod("setLivenessMarker", EncodableValue(std::move(arguments)));
}

// The store is taken by value: the coroutine frame then shares ownership while loadOrCreate is
// suspended, even if the caller lets go of its pointer.
QCoro::Task<HttpHeaders> identityHeaders(std::shared_ptr<DesktopBillingIdentityStore> store) {
  const auto identity = co_await store->loadOrCreate();
  co_return backend_request::identityHeaders(identity);
}

// The router browser's folder of a run that was killed holds the page's storage: it goes at
// this start, whether or not the browser is opened again. On a worker, after the first frame:
// the listing reads the whole temporary folder, which on a user's system can hold thousands of
// entries.
void removeLeftRouterProfiles() {
  // The temporary path is worked out on the calling thread and copied into the job, so the worker
  // shares no state with the caller.
  runOnWorker([temp = pathFromQString(QDir::tempPath())] {
    removeLeftPrivateTempFolders(temp, kRouterProfileFolderPrefix);
  });
}

}  // namespace

ProcessStartupServices::ProcessStartupServices(Engine& engine, Settings settings)
    : engine_(engine), settings_(std::move(settings)) {
  // Borrowed from the engine and captured by the watchdog's callback, so the engine must outlive
  // this object.
  BinaryMessenger* messenger = &engine_.appMessenger();
  watchdog_ = std::make_unique<NativeCrashWatchdog>(
      settings_.supportFolder, ProcessDesktopCommandRunner::shared(),
      [messenger](std::string path) { return nameLivenessMarker(messenger, std::move(path)); },
      SystemClock::instance(), systemFaultLookup(ProcessDesktopCommandRunner::shared()));
  // The callback captures `this`, which holds because relaunch_ is a member and goes with this
  // object. Both ways of ending the process therefore pass through exitProcess.
  relaunch_ = std::make_unique<AdminRelaunchService>(
      settings_.executablePath, ProcessDesktopCommandRunner::shared(), settings_.supportFolder,
      [this](int code) { exitProcess(code); });
}

ProcessStartupServices::~ProcessStartupServices() = default;

QCoro::Task<void> ProcessStartupServices::loadLanguagePreference() {
  co_await languagePreference().load();
}

QCoro::Task<void> ProcessStartupServices::hydrateBuildInfo() {
  co_await BuildInfo::hydrate();
}

std::shared_ptr<DesktopBillingIdentityStore> ProcessStartupServices::buildIdentityStore() {
  // The keychain storage and the file store in the support folder are both handed to the secure
  // store, which is the one the rest of the application sees.
  return std::make_shared<SecureDesktopBillingIdentityStore>(
      std::make_shared<QtKeychainSecureKeyStorage>(),
      std::make_shared<FileDesktopBillingIdentityStore>(settings_.supportFolder));
}

std::shared_ptr<AppTelemetryService> ProcessStartupServices::buildTelemetry(
    std::shared_ptr<DesktopBillingIdentityStore> identity) {
  return std::make_shared<HttpAppTelemetryService>(settings_.apiBaseUrl, settings_.supportFolder,
                                                   std::move(identity));
}

void ProcessStartupServices::installErrorHandlers(std::shared_ptr<AppTelemetryService> telemetry) {
  // The qualification is needed: inside the class the plain name finds this member function, which
  // would call itself without end.
  lanternwick::installErrorHandlers(std::move(telemetry));
}

QCoro::Task<std::optional<UncleanShutdown>> ProcessStartupServices::takePreviousCrash() {
  // The watchdog's task is passed straight on instead of being awaited in a second coroutine; the
  // same goes for the other watchdog and relaunch calls below.
  return watchdog_->takePreviousCrash();
}

QCoro::Task<bool> ProcessStartupServices::relaunchedAsAdmin() {
  return relaunch_->relaunchedAsAdmin();
}

void ProcessStartupServices::exitProcess(int code) {
  // At once: nothing of this process may run on once the elevated copy takes over.
  std::_Exit(code);
}

QCoro::Task<void> ProcessStartupServices::beginWatchdog() {
  return watchdog_->begin();
}

QCoro::Task<void> ProcessStartupServices::endWatchdog() {
  return watchdog_->end();
}

std::shared_ptr<PerformanceMonitor> ProcessStartupServices::buildPerformanceMonitor(
    std::shared_ptr<AppTelemetryService> telemetry) {
  // The monitor gets its own counters object over the shared messenger; buildMemoryMonitor makes
  // another.
  return std::make_shared<PerformanceMonitor>(
      std::move(telemetry),
      std::shared_ptr<TelemetryPreferenceStore>(
          FileTelemetryPreferenceStore::performanceSharing(settings_.supportFolder)),
      std::make_shared<ChannelDesktopSystemCounters>(engine_.appMessenger()),
      std::make_unique<QtFrameTimingSource>());
}

namespace {

// The activity snapshots of live incidents read the running programs (PowerShell) and their
// connection table (netstat); both exist on Windows only, elsewhere nothing is listed.
struct LiveActivitySources {
  std::unique_ptr<WindowsProcessLister> lister;
  std::unique_ptr<WindowsEndpointEnumerator> endpoints;
  // Declared last so that it is destroyed first: it holds a raw pointer to the lister, and its
  // endpoint callback holds one to the enumerator.
  std::unique_ptr<LiveActivityReader> reader;
};

}  // namespace

std::shared_ptr<LiveIncidentMonitor> ProcessStartupServices::buildLiveIncidentMonitor() {
  // Shared, because the capture lambda must be copyable to fit in a std::function, and the
  // unique_ptr members could not be copied into it one by one.
  auto sources = std::make_shared<LiveActivitySources>();
#ifdef _WIN32
  sources->lister = std::make_unique<WindowsProcessLister>(ProcessDesktopCommandRunner::shared());
  sources->endpoints =
      std::make_unique<WindowsEndpointEnumerator>(ProcessDesktopCommandRunner::shared());
#endif
  LiveActivityReader::EndpointsOf endpointsOf;
  // Outside Windows both pointers stay null, so the reader gets a null lister and an empty
  // endpoint function.
  if (sources->endpoints) {
    WindowsEndpointEnumerator* enumerator = sources->endpoints.get();
    endpointsOf = [enumerator](std::int64_t pid) -> QCoro::Task<std::vector<std::string>> {
      // The captured pointer is used only before the first suspension. Captures live in the lambda
      // object and not in the coroutine frame, so code after the co_await should keep to locals,
      // as it does here.
      auto snapshot = enumerator->snapshotFor(pid);
      const GameSocketSnapshot seen = co_await std::move(snapshot);
      std::vector<std::string> texts;
      for (const auto& endpoint : seen.endpoints) texts.push_back(endpoint.toString());
      co_return texts;
    };
  }
  sources->reader = std::make_unique<LiveActivityReader>(
      sources->lister.get(), std::move(endpointsOf), SystemClock::instance());
  // The monitor lives for the process; the lambda keeps the sources as long.
  LiveIncidentMonitor::ActivityCapture capture = [sources]() { return sources->reader->capture(); };
  return std::make_shared<LiveIncidentMonitor>(
      std::make_unique<FileLiveIncidentStore>(settings_.supportFolder), std::move(capture));
}

std::shared_ptr<MemoryMonitor> ProcessStartupServices::buildMemoryMonitor() {
  return std::make_shared<MemoryMonitor>(
      std::make_shared<ChannelDesktopSystemCounters>(engine_.appMessenger()));
}

std::shared_ptr<ports::ResultUploader> ProcessStartupServices::buildResultUploadService(
    std::shared_ptr<DesktopBillingIdentityStore> identity,
    std::shared_ptr<AnonymousResultsPreferenceStore> anonymousResults) {
  // Both callbacks share ownership of their store and ask it on each call, so headers and sharing
  // choice are those of the moment and not those of start-up.
  auto service = std::make_shared<ResultUploadService>(
      settings_.apiBaseUrl, [identity] { return identityHeaders(identity); },
      [anonymousResults] { return anonymousResults->contributeAnonymousResults(); });
  return std::make_shared<ResultUploadServiceUploader>(std::move(service));
}

std::shared_ptr<RemoteWindowUploadService> ProcessStartupServices::buildRemoteWindowUploadService(
    std::shared_ptr<DesktopBillingIdentityStore> identity,
    std::shared_ptr<AnonymousResultsPreferenceStore> anonymousResults) {
  // Copies follow the same sharing choice as result uploads.
  return std::make_shared<RemoteWindowUploadService>(
      settings_.apiBaseUrl, std::move(identity), backend_request::buildAppKey(),
      [anonymousResults] {
        // A missing store counts as no consent, so nothing is shared in that case.
        return anonymousResults && anonymousResults->contributeAnonymousResults();
      });
}

std::shared_ptr<DesktopCommandService> ProcessStartupServices::buildDesktopCommandService(
    std::shared_ptr<DesktopBillingIdentityStore> identity) {
  // This client takes a header callback, where the account, profile and chat clients below take
  // the store itself.
  return std::make_shared<DesktopCommandService>(
      settings_.apiBaseUrl, [identity] { return identityHeaders(identity); },
      backend_request::buildAppKey());
}

std::shared_ptr<AccountDeletionService> ProcessStartupServices::buildAccountDeletionService(
    std::shared_ptr<DesktopBillingIdentityStore> identity) {
  return std::make_shared<AccountDeletionService>(settings_.apiBaseUrl, std::move(identity),
                                                  backend_request::buildAppKey());
}

std::shared_ptr<ProfileSettingsService> ProcessStartupServices::buildProfileSettingsService(
    std::shared_ptr<DesktopBillingIdentityStore> identity) {
  return std::make_shared<ProfileSettingsService>(settings_.apiBaseUrl, std::move(identity),
                                                  backend_request::buildAppKey());
}

std::shared_ptr<DiagnosticChatService> ProcessStartupServices::buildDiagnosticChatService(
    std::shared_ptr<DesktopBillingIdentityStore> identity) {
  return std::make_shared<DiagnosticChatService>(settings_.apiBaseUrl, std::move(identity),
                                                 backend_request::buildAppKey());
}

std::shared_ptr<StorageExplanationService> ProcessStartupServices::buildStorageExplanationService(
    std::shared_ptr<DesktopBillingIdentityStore> identity) {
  return std::make_shared<StorageExplanationService>(settings_.apiBaseUrl, std::move(identity));
}

std::unique_ptr<AppController> ProcessStartupServices::buildController(
    AppControllerEnvironment environment) {
  // These settings serve the components that the controller has its factory make. Services already
  // built by the start-up sequence travel in `environment`, which is moved and so handed over for
  // good.
  ControllerComponentFactory::Settings factory;
  factory.supportFolder = settings_.supportFolder;
  factory.apiBaseUrl = settings_.apiBaseUrl;
  factory.workerBaseUrl = settings_.workerBaseUrl;
  factory.executablePath = settings_.executablePath;
  // A borrowed pointer: the engine has to outlive the controller and its components.
  factory.messenger = &engine_.appMessenger();
  return std::make_unique<AppController>(std::move(environment),
                                         std::make_unique<ControllerComponentFactory>(factory));
}

std::shared_ptr<LiveLatency> ProcessStartupServices::buildLiveLatency() {
  return std::make_shared<LiveLatency>();
}

std::shared_ptr<DesktopStatusSink> ProcessStartupServices::buildStatusSink() {
  return std::make_shared<MethodChannelDesktopStatusSink>(engine_.appMessenger());
}

std::unique_ptr<MethodChannel> ProcessStartupServices::registerTrayChannel(
    AppController& controller) {
  // The qualification picks the free function, which the member of the same name would otherwise
  // hide. The caller owns the returned channel.
  return lanternwick::registerTrayChannel(controller, engine_.appMessenger());
}

QWidget* ProcessStartupServices::showRootView(AppController& controller) {
  // The liveness callbacks outlive this call and hold raw pointers, so this object and the engine
  // must stay alive as long as the root view can beat or be asked to exit.
  NativeCrashWatchdog* watchdog = watchdog_.get();
  Engine* engine = &engine_;
  LanternwickApp::Liveness liveness;
  // The root view calls this after its first frame and then at each kHeartbeatInterval, 300
  // seconds or five minutes.
  liveness.heartbeat = [watchdog] { return watchdog->heartbeat(); };
  liveness.end = [watchdog] { return watchdog->end(); };
  liveness.afterNextFrame = [engine](std::function<void()> callback) {
    engine->addNextFrameCallback(std::move(callback));
  };
  // May be null; the root then has no parent and is shown as a window of its own.
  EngineView* view = engine_.view();
  // Built inside the view it is shown in, so it is polished once, where it is shown (a tree moved
  // to another parent is restyled as a whole wherever a style sheet applies).
  auto* root = new LanternwickApp(controller, std::move(liveness), languagePreference(), view);
  if (view) {
    // libcurl is not needed for the first frame; loaded beside it, it kept the UI thread waiting
    // for the dynamic loader. Loaded once the window is up, the first request finds it in place.
    engine_.addNextFrameCallback([] {
      // The zero timer queues the work for a later turn of the event loop, so it does not run
      // inside the frame callback and hold up that frame.
      QTimer::singleShot(0, QCoreApplication::instance(), [] {
        loadHttpTransportInBackground();
        removeLeftRouterProfiles();
      });
    });
    // The frame callback is registered before the content is set, so it is already in place when
    // the content's first frame is drawn.
    view->setContent(root);
  } else {
    root->show();
    // Without a view the clean-up does not wait for a frame, and the HTTP library is not loaded
    // ahead of time.
    removeLeftRouterProfiles();
  }
  // With a view the root is a child widget and Qt's parent deletes it. StartedApplication keeps
  // only a QPointer, which turns null when that happens.
  return root;
}

}  // namespace lanternwick
