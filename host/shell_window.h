#pragma once

#include "engine/encodable_value.h"
#include "engine/engine.h"
#include "engine/engine_project.h"
#include "engine/method_channel.h"
#include "host/desktop_observer.h"
#include "host/platform/session_end_watcher.h"
#include "host/tray_icon.h"
#include "host/window_placement.h"

#include <QMenu>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace lanternwick {

// What the main window builds on, so tests can put their own tray icon, observer or session
// watcher in.
struct ShellWindowParts {
  std::function<std::unique_ptr<TrayIcon>()> makeTrayIcon;
  std::function<std::unique_ptr<DesktopObserver>(BinaryMessenger&)> makeObserver;
  std::unique_ptr<SessionEndWatcher> sessionEndWatcher;  // may be null

  static ShellWindowParts forPlatform();
};

// The main window. It hosts the engine's view with the application code, owns the tray icon
// with its menu and balloons, applies the close-to-tray policy, deletes the liveness marker on an
// orderly end and at the end of the session, and answers "lanternwick/tray",
// "lanternwick/local_notifications" and "lanternwick/lifecycle". Its DesktopObserver answers the
// other two channels. Everything runs on the UI thread.
class ShellWindow : public QWidget {
 public:
  // Tray menu ids, in menu order.
  enum MenuId {
    kStatusItem = 1000,
    kOpenDashboard = 1001,
    kRunQuickTest = 1002,
    kBoost = 1003,
    kUndoAllChanges = 1004,
    kToggleOverlay = 1005,
    kEndSession = 1006,
    kExit = 1007,
  };

  explicit ShellWindow(EngineProject project,
                       ShellWindowParts parts = ShellWindowParts::forPlatform());
  ~ShellWindow() override;

  // Places the window (hidden: it shows after the application code's first frame), then starts
  // the engine and the application code and sets up plugins, observer, channels and tray.
  // False when the engine or the application code could not start; startError() says why.
  // With a placement file that holds where the window was left, the window takes that place,
  // size and maximised state instead, put on the screens there are now.
  bool createTopLevel(const QString& title, QPoint origin, QSize size);
  const QString& startError() const { return startError_; }

  // Where the window's place is kept between runs: read by createTopLevel (call this first), and
  // written when the window hides, when the user's session ends and at the window's orderly end.
  void setPlacementFile(std::filesystem::path file) { placementFile_.emplace(std::move(file)); }
  // Where the window is now, as it would be kept.
  WindowPlacement currentPlacement() const;

  // When set, the end of the window ends the event loop.
  void setQuitOnDestroy(bool quit) { quitOnDestroy_ = quit; }

  // Shows the window, restores it from minimised and brings it to the front.
  void showMainWindow();
  // Shows a balloon from the tray icon; false when there is no icon or the body is empty or not
  // valid UTF-8.
  bool showTrayBalloon(const std::string& title, const std::string& body);
  // Applies "updateStatus": tray tip and menu.
  void applyDesktopStatus(const EncodableMap& status);
  // Deletes the file the application code named, if any; the outcome is ignored.
  void deleteLivenessMarker();
  // The user's session is ending: the process may end without the window's orderly end.
  void onSessionEnding();
  // Runs a tray menu command (1001 to 1007).
  void runMenuCommand(int id);

  // Inspection.
  Engine* engine() const { return engine_.get(); }
  DesktopObserver* observer() const { return observer_.get(); }
  QMenu* trayMenu() const { return trayMenu_.get(); }
  QAction* trayAction(int id) const;
  bool trayIconAdded() const { return trayIconAdded_; }
  const QString& trayTip() const { return trayTip_; }
  bool minimizeToTray() const { return minimizeToTray_; }
  bool askOnClose() const { return askOnClose_; }
  const std::filesystem::path& livenessMarkerPath() const { return livenessMarkerPath_; }
  // True once the window has ended in order (its close was accepted).
  bool ended() const { return ended_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  bool onCreate();
  void onDestroyed();
  void showTopLevel();
  void createTrayMenu();
  void handleTrayCall(const MethodCall& call, MethodResult result);
  void handleNotificationCall(const MethodCall& call, MethodResult result);
  void handleLifecycleCall(const MethodCall& call, MethodResult result);
  void sendToApplication(const char* method);
  void savePlacement();
  void noteNormalPlace();

  // Close policy: closing hides to the tray while minimizeToTray_; with askOnClose_ as well the
  // application code is asked instead. Where no tray icon could be added, closing minimises
  // the window rather than hiding it, and asks nothing.
  bool minimizeToTray_ = true;
  bool askOnClose_ = false;
  std::unique_ptr<DesktopObserver> observer_;
  bool trayIconAdded_ = false;
  std::unique_ptr<QMenu> trayMenu_;
  std::map<int, QAction*> trayActions_;
  QString runQuickTestLabel_ = QStringLiteral("Run Quick Test");
  QString testingLabel_ = QStringLiteral("Testing Connection...");
  QString trayTip_;
  std::filesystem::path livenessMarkerPath_;
  std::unique_ptr<MethodChannel> trayChannel_;
  std::unique_ptr<MethodChannel> notificationsChannel_;
  std::unique_ptr<MethodChannel> lifecycleChannel_;
  EngineProject project_;
  std::unique_ptr<Engine> engine_;

  ShellWindowParts parts_;
  std::unique_ptr<TrayIcon> trayIcon_;
  QString startError_;
  bool quitOnDestroy_ = false;
  std::optional<WindowPlacementFile> placementFile_;
  bool placed_ = false;         // createTopLevel has put the window somewhere
  bool showMaximized_ = false;  // the kept placement was maximised
  // The window's place while it was last neither maximised nor minimised: what it returns to.
  // Kept here rather than asked of Qt, whose normal geometry not every platform keeps.
  WindowRect normalPlace_;
  bool ended_ = false;
};

}  // namespace lanternwick
