#pragma once

#include <QAbstractButton>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace lanternwick {

class KitButton;
class StyledText;

// A dialog drawn inside the window: a dark scrim over the content and a centred card with an
// optional glyph, the title, the content and a row of buttons, the emphasised (confirming) one
// last. It answers once: the pressed button's answer, or false when it is dismissed (Escape or a
// click on the scrim) — a dismissed dialog counts as no. Dialogs that must not be interrupted
// are not dismissible.
class ShellDialog : public QWidget {
  Q_OBJECT

 public:
  struct Button {
    // A button that only answers: its label, the answer, whether it is the emphasised one, and
    // its object name.
    static Button answering(QString label, bool answer, bool emphasised, QString objectName) {
      Button button;
      button.label = std::move(label);
      button.answer = answer;
      button.emphasised = emphasised;
      button.objectName = std::move(objectName);
      return button;
    }

    QString label;
    bool answer = false;
    bool emphasised = false;
    QString objectName;
    // Pressing it answers and closes the dialog unless `keepsOpen`; `onPress` runs first.
    std::function<void()> onPress;
    bool keepsOpen = false;
    QIcon icon;
  };

  ShellDialog(QWidget* context, const QString& title, QWidget* content, std::vector<Button> buttons,
              bool dismissible = true, int width = 440);
  ~ShellDialog() override;

  // Answers and closes (once).
  void answer(bool value);
  void dismiss();
  bool dismissible() const { return dismissible_; }
  bool answered() const { return answered_; }
  // Closed without a button: Escape, a click on the scrim, or destroyed unanswered.
  bool wasDismissed() const { return dismissed_; }
  KitButton* button(const QString& objectName) const;
  void setHeaderIcon(const QIcon& icon, const QColor& color);

 Q_SIGNALS:
  void finished(bool answer);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void place();

  QWidget* card_;
  std::vector<KitButton*> buttons_;
  bool dismissible_;
  bool answered_ = false;
  bool dismissed_ = false;
  int width_;
  QPointer<QWidget> previousFocus_;
};

// Waits for the dialog's answer (false when it is destroyed without one).
QCoro::Task<bool> dialogAnswer(QPointer<ShellDialog> dialog);

// Asks a yes/no question: the title, the body and the two buttons (no first, yes last and
// emphasised). A dismissed dialog answers false.
ShellDialog* askQuestion(QWidget* context, const QString& title, const QString& body,
                         const QString& noLabel, const QString& yesLabel, const QString& objectName,
                         QWidget* extra = nullptr);

// A check box in the kit's look: an 18-pixel box (accent with a check when ticked), the title
// and an optional subtitle.
class KitCheckBox : public QAbstractButton {
 public:
  KitCheckBox(const QString& title, std::optional<QString> subtitle = std::nullopt,
              double titleSize = 13, QWidget* parent = nullptr);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString title_;
  std::optional<QString> subtitle_;
  double titleSize_;
};

}  // namespace lanternwick
