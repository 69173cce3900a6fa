#pragma once

#include <QIcon>
#include <QPoint>
#include <QString>

#include <functional>
#include <memory>

class QMenu;

namespace lanternwick {

// The notification-area icon as the main window uses it: add, change the tip, show a balloon,
// remove, and report clicks. Behind an interface so the window's tray rules can be tested on a
// platform without a notification area.
class TrayIcon {
 public:
  enum class Activation {
    OpenMenu,     // a click or keyboard selection that opens the menu at `anchor`
    DoubleClick,  // opens the window
  };
  using ActivationHandler = std::function<void(Activation activation, QPoint anchor)>;

  virtual ~TrayIcon() = default;
  // Shows the icon; false when the system has no place for it.
  virtual bool add(const QIcon& icon, const QString& tip) = 0;
  virtual bool setTip(const QString& tip) = 0;
  // Whether the balloon was handed to the system.
  virtual bool showBalloon(const QString& title, const QString& body) = 0;
  virtual void remove() = 0;
  // The popup menu (not owned); the system shows it on a right click by itself.
  virtual void setMenu(QMenu* menu) = 0;
  virtual void setActivationHandler(ActivationHandler handler) = 0;
};

// QSystemTrayIcon.
std::unique_ptr<TrayIcon> createSystemTrayIcon();

}  // namespace lanternwick
