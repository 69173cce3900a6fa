#pragma once

// A screenshot's session: the real controller over a temporary folder in a chosen language,
// testing against a speed-test worker with short phases, and the window with its shell; and the
// waits that let the event loop run meanwhile.

#include "app/l10n/language_preference.h"
#include "app/session/app_controller.h"
#include "app/ui/shell/desktop_shell.h"

#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace lanternwick::screenshots {

// Runs the event loop until `done`, or false after `timeout`.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
// Runs the event loop for `ms` milliseconds.
void settle(int ms = 300);

struct Session {
  QTemporaryDir folder;
  std::unique_ptr<LanguagePreference> language;
  std::unique_ptr<AppController> controller;
  std::unique_ptr<QWidget> window;
  DesktopShell* shell = nullptr;
};

// Starts the session's controller and builds its window (not yet shown); `seedHistory`: Home's
// overview reads the seeded week; `liveLog`: the live monitor keeps its log in the session's
// folder (where the seeded one is read); `machineDiagnostics`: the diagnostics walk the route and
// run the commands of the machine the tool runs on (start it in a network namespace).
bool startSession(Session& session, const std::string& language, const QUrl& worker,
                  bool seedHistory, bool liveLog = false, bool machineDiagnostics = false);

}  // namespace lanternwick::screenshots
