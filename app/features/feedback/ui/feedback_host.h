#pragma once

#include "app/features/feedback/feedback_service.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QAbstractButton;
class QWidget;

namespace lanternwick {

class AppLocalizations;
class ShellDialog;

// The feedback texts in the catalogue's language: title, prompt, hint, attach, remove, error,
// screenshot not attached, thanks.
QStringList feedbackCopy(const AppLocalizations& strings);

// Makes the feedback service the host owns. The program's sends to the build's backend with
// this installation's identity; tests give stand-ins.
using FeedbackServiceFactory = std::function<std::unique_ptr<FeedbackService>()>;

// The program's service: the build's backend address and the process's one identity store
// (without one, every send fails).
std::unique_ptr<FeedbackService> makeProgramFeedbackService(
    std::shared_ptr<DesktopBillingIdentityStore> identityStore);

// The largest screenshot a report carries.
inline constexpr qsizetype kMaxFeedbackScreenshotBytes = 2'097'152;

// The feedback button and its dialog. The button sits in a strip the shell keeps free at the
// bottom of the window content (kStripHeight high): 8 pixels above the bottom edge and 16 plus
// the shell's right inset from the right edge (the AI panel or the overlay stand there), so it
// never covers what a section shows. The host owns one feedback service from its start and
// disposes of it when it goes.
class FeedbackHost : public QObject {
 public:
  // `makeService` empty: the program's service without an identity store (every send fails).
  FeedbackHost(QWidget* content, std::function<QString()> screenName,
               std::function<void(const std::string&)> onEvent,
               FeedbackServiceFactory makeService = {});
  ~FeedbackHost() override;

  // The button's height and 8 pixels above and below it.
  static constexpr int kStripHeight = 36 + 2 * 8;
  void setLift(int lift);
  int lift() const { return lift_; }
  void setRightInset(int inset) { rightInset_ = inset; }
  int rightInset() const { return rightInset_; }
  void place();
  QAbstractButton* button() const { return button_; }
  bool dialogOpen() const { return dialog_ != nullptr; }
  ShellDialog* dialog() const { return dialog_; }
  void open();
  FeedbackService* service() const { return service_.get(); }

  // The window content without the button and the dialog, as PNG at the ratios 1.0, 0.6 and 0.4:
  // the first that fits the limit; none when none does.
  QCoro::Task<std::optional<QByteArray>> capture();

 private:
  QWidget* content_;
  std::function<QString()> screenName_;
  std::function<void(const std::string&)> onEvent_;
  std::unique_ptr<FeedbackService> service_;
  QAbstractButton* button_;
  QPointer<ShellDialog> dialog_;
  int lift_ = 0;
  int rightInset_ = 0;
};

}  // namespace lanternwick
