#include "app/main/lanternwick_app.h"

#include "app/core/background_work.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/language_preference.h"
#include "app/session/app_controller.h"
#include "app/ui/kit/app_theme.h"
#include "app/ui/shell/desktop_shell.h"

#include <QApplication>
#include <QPointer>
#include <QVBoxLayout>

namespace lanternwick {

LanternwickApp::LanternwickApp(AppController& controller, Liveness liveness,
                               LanguagePreference& language, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      liveness_(std::move(liveness)),
      locale_(new AppLocaleScope(language, this)) {
  setObjectName(QStringLiteral("lanternwickApp"));
  // The window is always dark: the one theme is installed for the whole application.
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) AppTheme::apply(*app);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);

  heartbeatTimer_.setInterval(kHeartbeatInterval);
  QObject::connect(&heartbeatTimer_, &QTimer::timeout, this, [this] { beat(); });
  QObject::connect(locale_, &AppLocaleScope::catalogueChanged, this, [this] { rebuild(); });
  rebuild();
}

LanternwickApp::~LanternwickApp() {
  heartbeatTimer_.stop();
}

void LanternwickApp::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shownOnce_) return;
  shownOnce_ = true;
  if (liveness_.afterNextFrame) {
    QPointer<LanternwickApp> self(this);
    liveness_.afterNextFrame([self] {
      if (self) self->beat();
    });
  }
  heartbeatTimer_.start();
}

void LanternwickApp::beat() {
  if (liveness_.heartbeat) startDetached(liveness_.heartbeat());
}

QCoro::Task<bool> LanternwickApp::requestAppExit() {
  heartbeatTimer_.stop();
  if (liveness_.end) co_await liveness_.end();
  co_return true;
}

void LanternwickApp::rebuild() {
  const auto strings = appStrings(this);
  setWindowTitle(QString::fromStdString(strings->appTitle()));
  // A new shell in the new language, on the section the old one showed.
  const DesktopSection section = shell_ ? shell_->selectedSection() : DesktopSection::home;
  auto* shell = new DesktopShell(controller_, nullptr, this);
  if (shell_) {
    layout()->replaceWidget(shell_, shell);
    // The change may come from inside the old shell (the language picker): it goes after this
    // turn of the event loop, and stops following the controller now.
    shell_->retire();
    shell_->hide();
    shell_->deleteLater();
  } else {
    layout()->addWidget(shell);
  }
  shell_ = shell;
  if (section != DesktopSection::home) shell_->select(section);
  shell_->show();
}

}  // namespace lanternwick
