#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>

class QAbstractButton;
class QWidget;

namespace lanternwick {

class ShellDialog;

// The feedback texts by language code (not in the catalogue): title, prompt, hint, attach,
// remove, error, screenshot not attached, thanks. A language without a list gets English.
const QStringList& feedbackCopy(const QString& languageCode);

// Sends a report: the screen name, the screenshot (PNG) or none, and the text as written.
// Answers whether the screenshot was accepted; throws when the report could not be sent.
using FeedbackSender =
    std::function<QCoro::Task<bool>(QString screen, std::optional<QByteArray> png, QString text)>;

// The largest screenshot a report carries.
inline constexpr qsizetype kMaxFeedbackScreenshotBytes = 2'097'152;

// The floating feedback button over the window content and its dialog. The button sits 16
// pixels from the right edge and 16 plus the shell's lift from the bottom.
class FeedbackHost : public QObject {
 public:
  FeedbackHost(QWidget* content, std::function<QString()> screenName,
               std::function<void(const std::string&)> onEvent, FeedbackSender sender = {});

  void setLift(int lift);
  int lift() const { return lift_; }
  void place();
  QAbstractButton* button() const { return button_; }
  bool dialogOpen() const { return dialog_ != nullptr; }
  ShellDialog* dialog() const { return dialog_; }
  void open();

  // The window content without the button and the dialog, as PNG at the ratios 1.0, 0.6 and 0.4:
  // the first that fits the limit; none when none does.
  QCoro::Task<std::optional<QByteArray>> capture();

 private:
  QWidget* content_;
  std::function<QString()> screenName_;
  std::function<void(const std::string&)> onEvent_;
  FeedbackSender sender_;
  QAbstractButton* button_;
  QPointer<ShellDialog> dialog_;
  int lift_ = 0;
};

}  // namespace lanternwick
