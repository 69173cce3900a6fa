// The application code's one exported entry point: the main program calls it once with its
// engine, on the UI thread, and the start-up continues in the event loop.
#include "app/core/atomic_file_writer.h"
#include "app/core/background_work.h"
#include "app/core/event_loop_stall_meter.h"
#include "app/core/file_ops.h"
#include "app/core/heap_release.h"
#include "app/core/path_text.h"
#include "app/core/private_folder.h"
#include "app/core/signal_wait.h"
#include "app/features/system_settings/uninstall_undo.h"
#include "app/main/app_startup.h"
#include "app/main/process_startup_services.h"
#include "app/main/watch_wake_entry.h"
#include "app/net/backend_address.h"
#include "app/ui/kit/font_assets.h"
#include "engine/app_entry.h"
#include "engine/engine.h"
#include "engine/plugin.h"
#include "engine/plugin_registrar.h"
#include "lanternwick/build_settings.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <cstdio>

#include <memory>

namespace lanternwick {
namespace {

// The application lives exactly as long as the engine: the engine's registrar keeps it, so its
// channels are gone before the engine's messenger is. (Kept in statics, they would outlive the
// engine and touch its freed messenger when the process exits.)
class ApplicationLifetime final : public Plugin {
 public:
  ~ApplicationLifetime() override {
    *alive = false;
    if (stallMeter) {
      const auto line = EventLoopStallMeter::describe("Event-loop stalls", stallMeter->summary());
      std::fprintf(stderr, "%s\n", line.c_str());
      std::fflush(stderr);
    }
    // The screens read the controller until they are gone: they go first, then the started
    // application, which uses the services.
    if (application && application->rootView) delete application->rootView.data();
    application.reset();
    services.reset();
  }
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  std::unique_ptr<ProcessStartupServices> services;
  std::unique_ptr<StartedApplication> application;
  // On request only (`--stall-meter` or LANTERNWICK_STALL_METER=1): its summary is printed when
  // the program ends.
  std::unique_ptr<EventLoopStallMeter> stallMeter;
};

// Whether this module has been started in this process; the entry point runs once.
bool& started() {
  static bool value = false;
  return value;
}

std::filesystem::path applicationSupportFolder() {
  // The history and the account's files live here: for the user alone.
  const std::filesystem::path path = applicationSupportFolderPath();
  ensurePrivateFolder(path);
  // Writers killed mid-write left their temporaries; only one instance runs, and no store has
  // written yet, so every one of them is stale.
  removeStaleTemporariesAtStart(path);
  return path;
}

// The uninstaller's request (elevated, the program closed before): "--undo-fix-changes" and the
// file for the report. The program starts as always, undoes the Fix changes still in place with
// its own "Undo all", writes the report and ends with its code (UninstallUndoReport::exitCode).
std::optional<std::filesystem::path> uninstallUndoReportPath(
    const std::vector<std::string>& arguments) {
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == "--undo-fix-changes" && !arguments[i + 1].empty())
      return pathFromUtf8(arguments[i + 1]);
  }
  return std::nullopt;
}

QCoro::Task<void> undoForUninstall(ApplicationLifetime* lifetime,
                                   std::filesystem::path reportPath) {
  std::shared_ptr<bool> alive = lifetime->alive;
  ChangesController& changes = lifetime->application->controller->changesController();
  // The start-up compares the record with the computer first, so that changes made since are
  // left alone; bounded, as nothing else waits on this run.
  for (int i = 0; i < 300 && *alive && !changes.reconciled(); ++i)
    co_await sleepFor(std::chrono::milliseconds(100));
  if (!*alive) co_return;
  const UninstallUndoReport report = co_await undoChangesForUninstall(changes);
  if (!*alive) co_return;
  const bool written = writeFileAtomically(reportPath, report.text()).ok;
  lifetime->services->exitProcess(written ? report.exitCode() : 1);
}

QCoro::Task<void> startApplication(ApplicationLifetime* lifetime,
                                   std::optional<std::filesystem::path> uninstallUndoReport) {
  std::shared_ptr<bool> alive = lifetime->alive;
  auto startup = runStartup(*lifetime->services);
  auto application = co_await std::move(startup);
  // The engine, and the lifetime with it, may have gone while start-up was waiting.
  if (!*alive) co_return;
  lifetime->application = std::move(application);
  if (uninstallUndoReport && lifetime->application && lifetime->application->controller) {
    co_await undoForUninstall(lifetime, std::move(*uninstallUndoReport));
    co_return;
  }
  // What the controller's first loads and the first screens freed goes back to the system before
  // the program idles: once the stores are read and decoded (their workers free the files' texts
  // and trees as they finish, later than start-up on a busy machine or with full stores) and the
  // screens have settled. About 6 MB on Linux with empty stores, 30-45 MB with full ones.
  for (int i = 0; i < 240 && *alive; ++i) {
    const AppController* controller =
        lifetime->application ? lifetime->application->controller.get() : nullptr;
    if (controller == nullptr ||
        (!controller->initializing() && controller->backgroundWork() == 0)) {
      break;
    }
    co_await sleepFor(std::chrono::milliseconds(250));
  }
  if (!*alive) co_return;
  co_await sleepFor(std::chrono::seconds(2));
  if (*alive) releaseFreedHeapMemory();
}

}  // namespace
}  // namespace lanternwick

extern "C" LANTERNWICK_APP_EXPORT int lanternwick_app_main(LanternwickEngine* handle) {
  using namespace lanternwick;
  try {
    if (!handle || started()) return 1;
    Engine& engine = Engine::fromHandle(handle);
    // The typefaces ship in the asset folder, and the engine has added them as it started us;
    // without them the system's fonts stand in.
    adoptAddedFonts(engine.project().fontFolder(), engine.assetFonts());
    ProcessStartupServices::Settings settings;
    settings.supportFolder = applicationSupportFolder();
    settings.apiBaseUrl = usableBackendBaseUrl(build_settings::kBackendBaseUrl,
                                               build_settings::kAllowLoopbackHttpBackend);
    settings.workerBaseUrl = build_settings::kWorkerBaseUrl;
    settings.executablePath = QCoreApplication::applicationFilePath().toStdString();
    auto lifetime = std::make_unique<ApplicationLifetime>();
    if (EventLoopStallMeter::requested(engine.project().entryPointArguments())) {
      lifetime->stallMeter = std::make_unique<EventLoopStallMeter>();
      lifetime->stallMeter->start();
    }
    lifetime->services = std::make_unique<ProcessStartupServices>(engine, std::move(settings));
    ApplicationLifetime* kept = lifetime.get();
    engine.registrarForPlugin("lanternwick_app").addPlugin(std::move(lifetime));
    started() = true;
    startDetached(
        startApplication(kept, uninstallUndoReportPath(engine.project().entryPointArguments())));
    return LANTERNWICK_APP_STARTED;
  } catch (...) {
    return 1;
  }
}
