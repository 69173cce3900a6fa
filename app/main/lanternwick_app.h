#pragma once

#include "app/core/change_notifier.h"

#include <QCoroTask>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>

namespace lanternwick {

class AppController;
class AppLocaleScope;
class DesktopShell;
class LanguagePreference;

// The root of the window's content: the one dark theme and the desktop shell. It owns the crash
// watchdog's heartbeat, ends the liveness session when the application is asked to exit, and
// follows the language choice (the shell is made again in the new language, on the section it
// showed).
class LanternwickApp : public QWidget {
 public:
  struct Liveness {
    std::function<QCoro::Task<void>()> heartbeat;  // rewrites the liveness marker
    std::function<QCoro::Task<void>()> end;        // deletes it before an orderly exit
    // Runs a callback once after the next frame has been drawn.
    std::function<void(std::function<void()>)> afterNextFrame;
  };

  static constexpr std::chrono::seconds kHeartbeatInterval{300};

  LanternwickApp(AppController& controller, Liveness liveness, LanguagePreference& language,
                 QWidget* parent = nullptr);
  ~LanternwickApp() override;

  // The platform asks whether the application may exit: the liveness marker is deleted first,
  // then the answer is yes.
  QCoro::Task<bool> requestAppExit();

  bool heartbeatRunning() const { return heartbeatTimer_.isActive(); }
  DesktopShell* shell() const { return shell_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild();
  void beat();

  AppController& controller_;
  Liveness liveness_;
  AppLocaleScope* locale_;
  DesktopShell* shell_ = nullptr;
  QTimer heartbeatTimer_;
  bool shownOnce_ = false;
};

}  // namespace lanternwick
