/*
 * Puts the TrayIcon interface on top of one QSystemTrayIcon. Qt's activation signal is turned into
 * an Activation and passed to the stored handler, and reasons without a counterpart are dropped.
 * The icon's visibility is the shared state: setTip and showBalloon report false before add has
 * shown the icon and after remove has hidden it.
 */
#include "host/tray_icon.h"

#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

namespace lanternwick {
namespace {

class SystemTrayIcon final : public TrayIcon {
 public:
  SystemTrayIcon() {
    // The icon is also the context object, so the connection, whose lambda captures this, ends
    // with it.
    QObject::connect(&icon_, &QSystemTrayIcon::activated, &icon_,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                       // A click may come before a handler is set, and calling an empty
                       // std::function throws.
                       if (!handler_) return;
                       switch (reason) {
                         // A right click (Context) opens the context menu through Qt itself.
                         case QSystemTrayIcon::Trigger:
                           // The signal carries no position, so the cursor's is used as the
                           // anchor.
                           handler_(Activation::OpenMenu, QCursor::pos());
                           break;
                         case QSystemTrayIcon::DoubleClick:
                           handler_(Activation::DoubleClick, QCursor::pos());
                           break;
                         default:
                           break;
                       }
                     });
  }

  bool add(const QIcon& icon, const QString& tip) override {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
    icon_.setIcon(icon);
    icon_.setToolTip(tip);
    icon_.show();
    return icon_.isVisible();
  }

  bool setTip(const QString& tip) override {
    icon_.setToolTip(tip);
    return icon_.isVisible();
  }

  bool showBalloon(const QString& title, const QString& body) override {
    // showMessage returns nothing, so whether a balloon can appear has to be asked beforehand.
    if (!icon_.isVisible() || !QSystemTrayIcon::supportsMessages()) return false;
    icon_.showMessage(title, body, QSystemTrayIcon::Information);
    return true;
  }

  void remove() override { icon_.hide(); }

  void setMenu(QMenu* menu) override { icon_.setContextMenu(menu); }

  void setActivationHandler(ActivationHandler handler) override { handler_ = std::move(handler); }

 private:
  QSystemTrayIcon icon_;
  ActivationHandler handler_;
};

}  // namespace

std::unique_ptr<TrayIcon> createSystemTrayIcon() {
  return std::make_unique<SystemTrayIcon>();
}

}  // namespace lanternwick
