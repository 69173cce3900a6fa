#include "host/shell_window.h"

#include "app/core/path_text.h"
#include "engine/screen_dpi.h"
#include "host/channel_names.h"
#include "host/platform/system_theme.h"
#include "host/plugin_libraries.h"
#include "host/program_icon.h"
#include "host/text_conversion.h"
#include "host/window_geometry.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QMetaObject>
#include <QMoveEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <exception>

namespace lanternwick {

namespace {

struct MenuEntry {
  int id;  // 0: separator
  const char* text;
  bool enabled;
};

constexpr MenuEntry kTrayMenu[] = {
    {ShellWindow::kStatusItem, "Waiting for first test", false},
    {0, nullptr, false},
    {ShellWindow::kOpenDashboard, "Open Dashboard", true},
    {ShellWindow::kRunQuickTest, "Run Quick Test", true},
    {ShellWindow::kBoost, "Boost...", true},
    {ShellWindow::kUndoAllChanges, "Undo All Changes", true},
    {ShellWindow::kToggleOverlay, "Toggle Network Overlay", true},
    {ShellWindow::kEndSession, "End Active Session", false},
    {0, nullptr, false},
    {ShellWindow::kExit, "Exit", true},
};

const char* const kDefaultTip = "Lanternwick";

}  // namespace

ShellWindowParts ShellWindowParts::forPlatform() {
  ShellWindowParts parts;
  parts.makeTrayIcon = &createSystemTrayIcon;
  parts.makeObserver = &DesktopObserver::forPlatform;
  parts.sessionEndWatcher = createSessionEndWatcher();
  return parts;
}

ShellWindow::ShellWindow(EngineProject project, ShellWindowParts parts)
    : project_(std::move(project)), parts_(std::move(parts)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  setWindowIcon(programIcon(kFirstWindowIconSize));
}

ShellWindow::~ShellWindow() {
  // Everything that refers to the engine's messenger or to the menu goes before them.
  observer_.reset();
  trayIcon_.reset();
  trayChannel_.reset();
  notificationsChannel_.reset();
  lifecycleChannel_.reset();
  trayMenu_.reset();
  engine_.reset();
}

bool ShellWindow::createTopLevel(const QString& title, QPoint origin, QSize size) {
  setWindowTitle(title);
  WindowRect geometry;
  const std::optional<WindowPlacement> kept =
      placementFile_ ? placementFile_->load().toOptional() : std::optional<WindowPlacement>();
  if (kept) {
    // Where the window was left, kept in device-independent pixels already; the screen it was on
    // may be gone or smaller now, so it goes onto the free area of a screen there is.
    std::vector<WindowRect> areas;
    if (const QScreen* primary = QGuiApplication::primaryScreen()) {
      const QRect area = primary->availableGeometry();
      areas.push_back({area.x(), area.y(), area.width(), area.height()});
    }
    for (const QScreen* screen : QGuiApplication::screens()) {
      if (screen == QGuiApplication::primaryScreen()) continue;
      const QRect area = screen->availableGeometry();
      areas.push_back({area.x(), area.y(), area.width(), area.height()});
    }
    geometry = placeOnScreens(kept->normal, areas);
    showMaximized_ = kept->maximized;
  } else {
    // The window's size is given in pixels at 96 DPI and scales with the monitor nearest to its
    // origin. Qt geometry is device independent and Qt applies the monitor's scale itself, so
    // the scaled rectangle goes back to device-independent pixels here.
    const int dpi = screenDpiNear(origin);
    const WindowRect scaled =
        scaleForDpi({origin.x(), origin.y(), size.width(), size.height()}, dpi);
    geometry = toDeviceIndependent(scaled, dpi);
    // At a high scale on a small screen the scaled size is larger than the screen: the window
    // is fitted into the screen's free area (without the taskbar), which Qt gives in the same
    // pixels.
    const QScreen* screen = QGuiApplication::screenAt(QPoint(geometry.x, geometry.y));
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen != nullptr) {
      const QRect area = screen->availableGeometry();
      geometry = fitInside(geometry, {area.x(), area.y(), area.width(), area.height()});
    }
  }
  placed_ = true;
  normalPlace_ = geometry;
  move(geometry.x, geometry.y);
  resize(geometry.width, geometry.height);
  applySystemTheme(reinterpret_cast<void*>(winId()));
  return onCreate();
}

bool ShellWindow::onCreate() {
  engine_ = std::make_unique<Engine>(project_, size());
  if (engine_->view() == nullptr) {
    startError_ = QStringLiteral("The engine's view could not be created.");
    return false;
  }
  registerPluginLibraries(*engine_);
  if (parts_.makeObserver) observer_ = parts_.makeObserver(engine_->messenger());

  // The view fills the client area and takes the keyboard focus.
  EngineView* view = engine_->view();
  layout()->addWidget(view);
  view->setFocus();

  trayChannel_ = std::make_unique<MethodChannel>(engine_->messenger(), channels::kTray);
  trayChannel_->setMethodCallHandler([this](const MethodCall& call, MethodResult result) {
    handleTrayCall(call, std::move(result));
  });
  notificationsChannel_ =
      std::make_unique<MethodChannel>(engine_->messenger(), channels::kLocalNotifications);
  notificationsChannel_->setMethodCallHandler([this](const MethodCall& call, MethodResult result) {
    handleNotificationCall(call, std::move(result));
  });
  lifecycleChannel_ = std::make_unique<MethodChannel>(engine_->messenger(), channels::kLifecycle);
  lifecycleChannel_->setMethodCallHandler([this](const MethodCall& call, MethodResult result) {
    handleLifecycleCall(call, std::move(result));
  });

  // Channels and plugins are in place: the application code may now start and call them (its
  // messages arrive through the event loop, so the tray set up below is there for them too).
  try {
    engine_->run();
  } catch (const std::exception& error) {  // AppCodeError with its reason
    startError_ = QString::fromStdString(error.what());
    return false;
  }

  if (!trayIconAdded_) {
    if (!trayIcon_ && parts_.makeTrayIcon) trayIcon_ = parts_.makeTrayIcon();
    trayTip_ = QString::fromUtf8(kDefaultTip);
    trayIconAdded_ = trayIcon_ && trayIcon_->add(windowIcon(), trayTip_);
  }
  // The menu exists also when the icon could not be added.
  createTrayMenu();

  if (parts_.sessionEndWatcher) parts_.sessionEndWatcher->start([this] { onSessionEnding(); });

  // The window shows once the application code has drawn its first frame.
  QPointer<ShellWindow> self(this);
  engine_->addNextFrameCallback([self] {
    if (self) self->showTopLevel();
  });
  view->update();
  return true;
}

void ShellWindow::showTopLevel() {
  if (ended_) return;
  if (showMaximized_) {
    showMaximized();
  } else {
    showNormal();
  }
  // The icon's large sizes once the window has been drawn on screen.
  QPointer<ShellWindow> self(this);
  engine_->addNextFrameCallback([self] {
    if (self) self->setWindowIcon(programIcon());
  });
}

WindowPlacement ShellWindow::currentPlacement() const {
  return {normalPlace_, isMaximized()};
}

void ShellWindow::noteNormalPlace() {
  if (!placed_ ||
      (windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen))) {
    return;
  }
  // The frame's origin, as move() takes it, and the client size, as resize() takes it.
  normalPlace_ = {pos().x(), pos().y(), width(), height()};
}

void ShellWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  noteNormalPlace();
}

void ShellWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  noteNormalPlace();
}

void ShellWindow::savePlacement() {
  if (!placementFile_ || !placed_) return;
  // A window that cannot be kept opens where a first start puts it; nothing else depends on it.
  placementFile_->save(currentPlacement());
}

void ShellWindow::createTrayMenu() {
  if (trayMenu_) return;
  trayMenu_ = std::make_unique<QMenu>();
  trayMenu_->setObjectName(QStringLiteral("trayMenu"));
  for (const MenuEntry& entry : kTrayMenu) {
    if (entry.id == 0) {
      trayMenu_->addSeparator();
      continue;
    }
    QAction* action = trayMenu_->addAction(QString::fromUtf8(entry.text));
    action->setData(entry.id);
    action->setEnabled(entry.enabled);
    if (entry.id != kStatusItem) {
      const int id = entry.id;
      QObject::connect(action, &QAction::triggered, this, [this, id] { runMenuCommand(id); });
    }
    trayActions_[entry.id] = action;
  }
  if (trayIcon_) {
    trayIcon_->setMenu(trayMenu_.get());
    trayIcon_->setActivationHandler([this](TrayIcon::Activation activation, QPoint anchor) {
      if (activation == TrayIcon::Activation::DoubleClick) {
        showMainWindow();
      } else if (trayMenu_) {
        // The menu's bottom edge sits at the click, as a notification-area menu does.
        trayMenu_->popup(anchor - QPoint(0, trayMenu_->sizeHint().height()));
      }
    });
  }
}

QAction* ShellWindow::trayAction(int id) const {
  const auto found = trayActions_.find(id);
  return found == trayActions_.end() ? nullptr : found->second;
}

void ShellWindow::showMainWindow() {
  if (ended_) return;
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  show();
  raise();
  activateWindow();
}

void ShellWindow::sendToApplication(const char* method) {
  // Sent without waiting: whatever the application code answers is ignored.
  if (trayChannel_) trayChannel_->invokeMethod(method);
}

void ShellWindow::runMenuCommand(int id) {
  switch (id) {
    case kOpenDashboard:
      showMainWindow();
      break;
    case kRunQuickTest:
      sendToApplication("tray.runQuickTest");
      break;
    case kBoost:
      showMainWindow();
      sendToApplication("tray.openBoost");
      break;
    case kUndoAllChanges:
      showMainWindow();
      sendToApplication("tray.undoAllChanges");
      break;
    case kToggleOverlay:
      sendToApplication("tray.toggleOverlay");
      break;
    case kEndSession:
      sendToApplication("tray.endSession");
      break;
    case kExit: {
      // For good: this close ends the program whatever the application code set before.
      minimizeToTray_ = false;
      QPointer<ShellWindow> self(this);
      QMetaObject::invokeMethod(
          this,
          [self] {
            if (self) self->close();
          },
          Qt::QueuedConnection);
      break;
    }
    default:
      break;
  }
}

void ShellWindow::closeEvent(QCloseEvent* event) {
  if (ended_) {
    event->accept();
    return;
  }
  if (minimizeToTray_) {
    event->ignore();
    if (!trayIconAdded_) {
      // No notification area to hide to: a hidden window would have no way back, and asking
      // "tray or quit" would offer what is not there. The window goes to the taskbar instead.
      showMinimized();
    } else if (!askOnClose_) {
      // The process often ends from the tray while hidden, or with the session: the place is
      // kept now, while the window still has it.
      savePlacement();
      hide();
    } else {
      sendToApplication("tray.closeRequested");
    }
    return;
  }
  event->accept();
  onDestroyed();
  if (quitOnDestroy_) QCoreApplication::exit(0);
}

bool ShellWindow::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
  if (isThemeChangeMessage(message)) applySystemTheme(reinterpret_cast<void*>(winId()));
  return QWidget::nativeEvent(eventType, message, result);
}

void ShellWindow::onSessionEnding() {
  savePlacement();
  deleteLivenessMarker();
}

void ShellWindow::onDestroyed() {
  if (ended_) return;
  savePlacement();
  ended_ = true;
  observer_.reset();
  deleteLivenessMarker();
  if (trayIconAdded_) {
    trayIcon_->remove();
    trayIconAdded_ = false;
  }
  if (trayIcon_) {
    trayIcon_->setMenu(nullptr);
    trayIcon_->setActivationHandler({});
  }
  trayActions_.clear();
  trayMenu_.reset();
  trayChannel_.reset();
  notificationsChannel_.reset();
  lifecycleChannel_.reset();
  // The view is a child of this window: the engine deletes it with itself.
  engine_.reset();
}

void ShellWindow::deleteLivenessMarker() {
  if (livenessMarkerPath_.empty()) return;
  QFile::remove(QString::fromStdU16String(livenessMarkerPath_.u16string()));
}

bool ShellWindow::showTrayBalloon(const std::string& title, const std::string& body) {
  if (!trayIconAdded_) return false;
  const QString text = utf8ToWide(body);
  if (text.isEmpty()) return false;
  return trayIcon_->showBalloon(cutToUnits(utf8ToWide(title), kBalloonTitleUnits),
                                cutToUnits(text, kBalloonBodyUnits));
}

void ShellWindow::applyDesktopStatus(const EncodableMap& status) {
  const std::string title = findString(status, "title").value_or("Lanternwick connection health");
  const std::string detail = findString(status, "detail").value_or("");
  const std::string tooltip =
      findString(status, "tooltip").value_or("Lanternwick - " + title + " - " + detail);
  const bool isTesting = findBool(status, "isTesting").value_or(false);
  const bool isSessionActive = findBool(status, "isSessionActive").value_or(false);
  const bool canOptimize = findBool(status, "canOptimize").value_or(false);

  // An empty (or invalid) tooltip leaves the tip as it is.
  if (const QString tip = utf8ToWide(tooltip); !tip.isEmpty()) {
    trayTip_ = cutToUnits(tip, kTrayTipUnits);
    if (trayIconAdded_) trayIcon_->setTip(trayTip_);
  }

  if (!trayMenu_) return;
  // The entries in the application's language when it sends them; the built-in English until.
  if (const auto found = status.find(EncodableValue("menu")); found != status.end()) {
    if (const auto* menu = found->second.getIf<EncodableMap>()) {
      const std::pair<const char*, int> entries[] = {
          {"openWindow", kOpenDashboard},      {"boost", kBoost},
          {"undoAllChanges", kUndoAllChanges}, {"toggleOverlay", kToggleOverlay},
          {"endSession", kEndSession},         {"exit", kExit}};
      for (const auto& [entry, id] : entries) {
        if (const auto label = findString(*menu, entry); label && !label->empty()) {
          trayAction(id)->setText(utf8ToWide(*label));
        }
      }
      if (const auto label = findString(*menu, "runQuickTest"))
        runQuickTestLabel_ = utf8ToWide(*label);
      if (const auto label = findString(*menu, "testing")) testingLabel_ = utf8ToWide(*label);
    }
  }
  trayAction(kStatusItem)->setText(trayMenuTitle(utf8ToWide(title)));
  QAction* quickTest = trayAction(kRunQuickTest);
  quickTest->setText(isTesting ? testingLabel_ : runQuickTestLabel_);
  quickTest->setEnabled(!isTesting);
  trayAction(kBoost)->setEnabled(canOptimize);
  trayAction(kEndSession)->setEnabled(isSessionActive);
}

void ShellWindow::handleTrayCall(const MethodCall& call, MethodResult result) {
  if (call.method == "exitApplication") {
    // The reply goes first, so the application code has it before the window closes.
    result.success();
    QPointer<ShellWindow> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
          if (self) self->runMenuCommand(kExit);
        },
        Qt::QueuedConnection);
  } else if (call.method == "setMinimizeToTray") {
    if (const auto* arguments = call.arguments.getIf<EncodableMap>()) {
      if (const auto enabled = findBool(*arguments, "enabled")) minimizeToTray_ = *enabled;
      if (const auto ask = findBool(*arguments, "askOnClose")) askOnClose_ = *ask;
    }
    result.success();
  } else if (call.method == "hideWindow") {
    savePlacement();
    hide();
    result.success();
  } else if (call.method == "showWindow") {
    showMainWindow();
    result.success();
  } else if (call.method == "updateStatus") {
    const auto* status = call.arguments.getIf<EncodableMap>();
    if (status == nullptr) {
      result.error("ERR_INVALID_STATUS", "Desktop status payload was missing.");
      return;
    }
    applyDesktopStatus(*status);
    result.success();
  } else {
    result.notImplemented();
  }
}

void ShellWindow::handleNotificationCall(const MethodCall& call, MethodResult result) {
  if (call.method == "requestPermission") {
    // No prompt: balloons are possible exactly when the icon is there.
    result.success(trayIconAdded_);
  } else if (call.method == "show") {
    const auto* arguments = call.arguments.getIf<EncodableMap>();
    const auto title = arguments ? findString(*arguments, "title") : std::nullopt;
    const auto body = arguments ? findString(*arguments, "body") : std::nullopt;
    if (!title || !body) {
      result.error("ERR_INVALID_NOTIFICATION", "Notification title or body was missing.");
      return;
    }
    result.success(showTrayBalloon(*title, *body));
  } else {
    result.notImplemented();
  }
}

void ShellWindow::handleLifecycleCall(const MethodCall& call, MethodResult result) {
  if (call.method == "setLivenessMarker") {
    const auto* arguments = call.arguments.getIf<EncodableMap>();
    const auto path = arguments ? findString(*arguments, "path") : std::nullopt;
    if (!path) {
      result.error("ERR_INVALID_MARKER", "Liveness marker path was missing.");
      return;
    }
    // A path that is not valid UTF-8 becomes empty: nothing is deleted later.
    livenessMarkerPath_ = pathFromQString(utf8ToWide(*path));
    result.success();
  } else {
    result.notImplemented();
  }
}

}  // namespace lanternwick
