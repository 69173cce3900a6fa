#pragma once

#include "app/features/updates/desktop_update.h"
#include "app/features/updates/desktop_update_downloader.h"
#include "app/features/updates/updates_view_model.h"

#include <QCoroTask>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace lanternwick {

// A session call of the crash watchdog (`end` or `begin`).
using WatchdogCall = std::function<QCoro::Task<void>()>;

// What installing an update does outside the window: the downloader it uses, how it opens the
// installer and how it ends the program. Empty members take the running program's own.
struct UpdateInstallEnvironment {
  std::function<std::unique_ptr<DesktopUpdateDownloader>()> makeDownloader;
  // Opens the file with the system's default handler; true when it opened.
  std::function<bool(const std::filesystem::path&)> openFile;
  // Ends the program; empty: nothing ends it.
  std::function<QCoro::Task<void>()> exitApplication;
  // Between opening the installer and the end of the program.
  std::chrono::milliseconds exitDelay{300};
};

// The environment of the running program: the build's downloader, the system's file handler,
// and the controller's exit through the main program.
UpdateInstallEnvironment updateInstallEnvironment(UpdatesViewModel& controller);

// Opens a local file with the system's default handler.
bool openWithDefaultHandler(const std::filesystem::path& file);

// Hands the verified installer to the system: ends the watchdog session (the coming exit is not
// a crash), opens the file and, when it opened, ends the program after a short pause. When it
// did not open, the watchdog session starts again and the result is false.
QCoro::Task<bool> handOffToInstaller(std::filesystem::path file, WatchdogCall watchdogEnd,
                                     WatchdogCall watchdogBegin,
                                     UpdateInstallEnvironment environment = {});

// Downloads, verifies and opens an update behind a progress dialog that cannot be dismissed;
// every outcome ends in a snack bar on the context's window while the context is there.
QCoro::Task<void> installDesktopUpdate(QWidget* context, DesktopUpdateBuild build,
                                       WatchdogCall watchdogEnd, WatchdogCall watchdogBegin,
                                       std::string latestVersion,
                                       UpdateInstallEnvironment environment = {});

}  // namespace lanternwick
