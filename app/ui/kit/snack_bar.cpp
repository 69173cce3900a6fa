/*
 * Floats a short message over the bottom edge of a top-level window. The save helpers choose text,
 * tone and action, the shorter showSnackBar overloads fill in the rest, and the longest one clears
 * the old bars and creates the widget. The bar is a child of the window and follows its resizes
 * through an event filter. It goes by deleteLater, from the timer, the action button or the next
 * bar, whichever comes first.
 */
#include "app/ui/kit/snack_bar.h"

#include "app/l10n/app_strings.h"
#include "app/ui/kit/app_theme.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/text_painting.h"

#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace lanternwick {

namespace {

constexpr int kMargin = 16;
constexpr int kPaddingH = 16;
constexpr int kPaddingV = 14;
constexpr int kMaxWidth = 560;

// place() and paintEvent() each wrap the text, so both must subtract the same paddings and action
// width; otherwise the drawn lines would no longer match the height the bar was given.
class SnackBar : public QWidget {
 public:
  SnackBar(QWidget* window, QString text, SnackBarTone tone, const QString& actionLabel = {},
           std::function<void()> action = {})
      : QWidget(window), text_(std::move(text)), tone_(tone) {
    setObjectName(QStringLiteral("snack-bar"));
    setAccessibleName(text_);
    // Read by tests and assistive tools alike: whether the message tells of a success.
    setProperty("tone", tone == SnackBarTone::success   ? QStringLiteral("success")
                        : tone == SnackBarTone::failure ? QStringLiteral("failure")
                                                        : QStringLiteral("standard"));
    // The button exists only with an action; a label without one is ignored. Without a button the
    // bar lets the mouse through, so the widgets under it stay clickable.
    if (action) {
      QPointer<SnackBar> self(this);
      action_ = new KitButton(
          KitButton::Kind::text, actionLabel, QIcon(),
          [self, action] {
            action();
            // The action may take the window down, and the bar with it, so the pointer is tested
            // first. deleteLater is needed because the button is still inside its own click when
            // this runs.
            if (self) self->deleteLater();
          },
          32);
      action_->setParent(this);
      action_->setObjectName(QStringLiteral("snack-bar-action"));
    } else {
      setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    window->installEventFilter(this);
    place();
  }

  // Centres the bar and lets its height follow the wrapped text. In a window 800 by 600 the width
  // is min(560, 768) = 560 and x is 120; a text 20 high gives a height of 48 and y = 600 - 16 - 48
  // = 536.
  void place() {
    QWidget* window = parentWidget();
    const int width = std::min(kMaxWidth, window->width() - 2 * kMargin);
    // A button 80 wide takes 88 here, so the text wraps at 560 - 32 - 88 = 440 and ends at 456,
    // while the button starts at 560 - 8 - 80 = 472.
    const int actionWidth = action_ ? action_->sizeHint().width() + kPaddingH / 2 : 0;
    const WrappedText text(text_, style(), std::max(1, width - 2 * kPaddingH - actionWidth));
    const int height = std::max(static_cast<int>(std::ceil(text.height())) + 2 * kPaddingV,
                                action_ ? action_->sizeHint().height() + 2 * 6 : 0);
    setGeometry((window->width() - width) / 2, window->height() - kMargin - height, width, height);
    if (action_) {
      const QSize hint = action_->sizeHint();
      action_->setGeometry(width - kPaddingH / 2 - hint.width(), (height - hint.height()) / 2,
                           hint.width(), hint.height());
    }
    raise();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
  }

  void paintEvent(QPaintEvent*) override {
    const SnackBarTheme& theme = AppTheme::shared().snackBar;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset centres the 1-pixel border on whole pixels, so its straight edges stay
    // sharp and inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    shape.addRoundedRect(box, theme.radius, theme.radius);
    switch (tone_) {
      case SnackBarTone::standard:
        painter.fillPath(shape, theme.background);
        painter.setPen(QPen(lwColor(LanternwickColors::border), 1));
        painter.drawPath(shape);
        break;
      case SnackBarTone::success:
        painter.fillPath(shape, theme.successBackground);
        break;
      case SnackBarTone::failure:
        painter.fillPath(shape, theme.failureBackground);
        break;
    }
    const int actionWidth = action_ ? action_->sizeHint().width() + kPaddingH / 2 : 0;
    const WrappedText text(text_, style(), width() - 2 * kPaddingH - actionWidth);
    text.draw(painter, QPointF(kPaddingH, kPaddingV));
  }

 private:
  static TextStyle style() {
    return LanternwickType::bodyPanel().withColor(AppTheme::shared().snackBar.foreground);
  }

  QString text_;
  SnackBarTone tone_;
  KitButton* action_ = nullptr;
};

}  // namespace

QWidget* showSnackBar(QWidget* context, const QString& text, std::chrono::milliseconds duration) {
  return showSnackBar(context, text, SnackBarTone::standard, duration);
}

QWidget* showSnackBar(QWidget* context, const QString& text, SnackBarTone tone,
                      std::chrono::milliseconds duration) {
  return showSnackBar(context, text, tone, QString(), {}, duration);
}

QWidget* showSavedSnackBar(QWidget* context, const std::string& file) {
  // Tested here as well, since the context is used for the strings before showSnackBar can test
  // it.
  if (!context) return nullptr;
  return showSavedSnackBar(context, file,
                           QString::fromStdString(appStrings(context)->deskSavedTo(file)));
}

QWidget* showSavedSnackBar(QWidget* context, const std::string& file, const QString& text) {
  if (!context) return nullptr;
  const auto strings = appStrings(context);
  const QString folder = QFileInfo(QString::fromStdString(file)).absolutePath();
  // The folder is captured by value because the click comes after this function has returned.
  return showSnackBar(context, text, SnackBarTone::success,
                      QString::fromStdString(strings->deskOpenFolder()),
                      [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
}

// A written file wins over a failure; with neither, no bar appears. The failure stays 8 seconds,
// twice the default for a bar without a button.
void showSaveOutcome(QWidget* context, const std::optional<std::string>& file,
                     const std::optional<std::string>& failure) {
  if (!context) return;
  if (file) {
    showSavedSnackBar(context, *file);
  } else if (failure) {
    showSnackBar(context, QString::fromStdString(*failure), SnackBarTone::failure,
                 std::chrono::seconds(8));
  }
}

// /out/a.md and /out/a.csv give the names "a.md, a.csv" and the folder /out. The folder named and
// the folder opened both come from the first file.
QWidget* showSavedFilesSnackBar(QWidget* context, const std::vector<std::string>& files) {
  if (!context || files.empty()) return nullptr;
  if (files.size() == 1) return showSavedSnackBar(context, files.front());
  // Written side by side: the folder once, then each file by its name.
  const QString folder =
      QDir::toNativeSeparators(QFileInfo(QString::fromStdString(files.front())).absolutePath());
  QStringList names;
  for (const auto& file : files) names << QFileInfo(QString::fromStdString(file)).fileName();
  const QString text = QString::fromStdString(appStrings(context)->deskSavedFilesIn(
      names.join(QStringLiteral(", ")).toStdString(), folder.toStdString()));
  return showSavedSnackBar(context, files.front(), text);
}

void showSaveOutcome(QWidget* context, const std::optional<std::vector<std::string>>& files,
                     const std::optional<std::string>& failure) {
  if (!context) return;
  // An empty list counts as nothing written, so the failure, if there is one, is shown instead.
  if (files && !files->empty()) {
    showSavedFilesSnackBar(context, *files);
  } else if (failure) {
    showSnackBar(context, QString::fromStdString(*failure), SnackBarTone::failure,
                 std::chrono::seconds(8));
  }
}

QWidget* showSnackBar(QWidget* context, const QString& text, SnackBarTone tone,
                      const QString& actionLabel, std::function<void()> action,
                      std::chrono::milliseconds duration) {
  if (!context) return nullptr;
  QWidget* window = context->window();
  // The bars shown are cleared first: gone from the window now, deleted after this turn.
  for (QWidget* old :
       window->findChildren<QWidget*>(QStringLiteral("snack-bar"), Qt::FindDirectChildrenOnly)) {
    old->hide();
    // deleteLater leaves the old bar among the children until the event loop runs; without its
    // name, a further call in the same turn does not find it again.
    old->setObjectName(QString());
    old->deleteLater();
  }
  auto* bar = new SnackBar(window, text, tone, actionLabel, std::move(action));
  bar->show();
  QPointer<QWidget> guard(bar);
  // With the bar as the timer's context, the call is dropped if the bar is deleted first.
  QTimer::singleShot(duration, bar, [guard] {
    if (guard) guard->deleteLater();
  });
  return bar;
}

}  // namespace lanternwick
