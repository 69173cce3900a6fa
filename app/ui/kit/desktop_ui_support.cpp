/*
 * Helpers that screens share for wording, links and small widgets. The two support bundle
 * functions split the work: one picks the sentence, the other decides between the saved snack bar
 * and the failure one and borrows the sentence for failures. FrameBox keeps its colours and widths
 * as state that paintEvent reads, so its setters just store and ask for a repaint. Stack wraps a
 * box layout and returns itself from its adding methods so that calls can be chained. retireWidget
 * removes a widget that may still be in use by the event being handled.
 */
#include "app/ui/kit/desktop_ui_support.h"

#include <QApplication>

#include "app/ui/kit/snack_bar.h"

#include "app/l10n/app_strings.h"
#include "app/ui/kit/styled_text.h"
#include "lanternwick/build_settings.h"

#include <QBoxLayout>
#include <QDesktopServices>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace lanternwick {

QString supportBundleOutcomeText(const AppLocalizations& strings,
                                 const std::optional<std::string>& path,
                                 const std::optional<UserFailure>& reason) {
  if (path) return qs(strings.deskSupportBundleSaved());
  // A path has already won over any reason at this point. With no reason, or one whose code and
  // message are both empty, the general sentence is the last resort.
  if (!reason) return qs(strings.deskCouldNotWriteSupportBundle());
  // A coded failure is a whole sentence of the catalogue; an uncoded one is only a reason.
  if (!reason->code.empty()) return qs(userFailureText(strings, *reason));
  if (!reason->message.empty()) return qs(strings.deskSupportBundleFailedBecause(reason->message));
  return qs(strings.deskCouldNotWriteSupportBundle());
}

void showSupportBundleOutcome(QWidget* context, const AppLocalizations& strings,
                              const std::optional<std::string>& path,
                              const std::optional<UserFailure>& reason) {
  if (path) {
    showSavedSnackBar(context, *path, qs(strings.deskSupportBundleSavedTo(*path)));
    return;
  }
  showSnackBar(context, supportBundleOutcomeText(strings, path, reason), SnackBarTone::failure);
}

QString upperFor(const AppLocalizations& strings, const QString& text) {
  return QLocale(qs(strings.localeName())).toUpper(text);
}

QString upperFor(const AppLocalizations& strings, const std::string& text) {
  return upperFor(strings, qs(text));
}

StyledText* styledText(const QString& text, const TextStyle& style, int maxLines,
                       const QString& objectName) {
  auto* widget = new StyledText(text, style);
  if (maxLines > 0) widget->setMaxLines(maxLines);
  if (!objectName.isEmpty()) widget->setObjectName(objectName);
  return widget;
}

bool openWebAddress(const QUrl& address) {
  const QString scheme = address.scheme().toLower();
  // An address with another scheme, such as file: or mailto:, returns false here, before the
  // desktop is asked to open anything.
  if (!address.isValid() || (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")))
    return false;
  return QDesktopServices::openUrl(address);
}

std::optional<QUrl> makerWebPage(const QString& path) {
  const QString base = QString::fromUtf8(build_settings::kWebsiteBaseUrl);
  if (base.isEmpty()) return std::nullopt;
  QUrl url(base);
  if (!url.isValid()) return std::nullopt;
  // Slashes at the end of the base path are dropped so that "/site/" and "/help" join to
  // "/site/help". The path passed in must bring its own leading slash, since nothing is put
  // between the two.
  QString joined = url.path();
  while (joined.endsWith(QLatin1Char('/'))) joined.chop(1);
  url.setPath(joined + path);
  return url;
}

FrameBox::FrameBox(QColor fill, std::optional<QColor> border, double radius, QWidget* parent)
    : QWidget(parent), fill_(fill), border_(border), radius_(radius) {}

void FrameBox::setColors(QColor fill, std::optional<QColor> border) {
  fill_ = fill;
  border_ = border;
  update();
}

void FrameBox::setBorderWidth(double width) {
  borderWidth_ = width;
  update();
}

void FrameBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The border's stroke stays inside the widget.
  const double inset = borderWidth_ / 2;
  // A stroke lies half on each side of its path. With a width of 1 the path moves in by 0.5, so
  // the line covers exactly the outermost pixel. The fill uses the same box, with or without a
  // border.
  const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  // Half the height is the largest radius used: a box 19 high with a radius of 50 gets 9.5, which
  // makes its short ends half circles.
  const double radius = std::min(radius_, box.height() / 2);
  QPainterPath path;
  path.addRoundedRect(box, radius, radius);
  painter.fillPath(path, fill_);
  if (border_) {
    painter.setPen(QPen(*border_, borderWidth_));
    painter.drawPath(path);
  }
}

Stack::Stack(Direction direction, QWidget* widget) : widget_(widget ? widget : new QWidget) {
  // The layout installs itself on the widget, so a widget passed in must not have a layout yet. A
  // widget made here has no parent: the caller has to place it in a tree or delete it, because
  // Stack deletes nothing.
  layout_ = direction == Direction::column ? static_cast<QBoxLayout*>(new QVBoxLayout(widget_))
                                           : static_cast<QBoxLayout*>(new QHBoxLayout(widget_));
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
}

Stack& Stack::add(QWidget* child, int stretch, Qt::Alignment alignment) {
  // A null child is skipped, so an optional part can be passed without a test at the call.
  if (child) layout_->addWidget(child, stretch, alignment);
  return *this;
}

Stack& Stack::space(int pixels) {
  layout_->addSpacing(pixels);
  return *this;
}

Stack& Stack::stretch(int factor) {
  layout_->addStretch(factor);
  return *this;
}

Stack& Stack::layout(QBoxLayout* inner, int stretch) {
  layout_->addLayout(inner, stretch);
  return *this;
}

void retireWidget(QWidget* old, QObject* owner) {
  // A focused widget that hides hands the focus to the next one in the chain, and a scroll
  // area around it scrolls that one into view: a row rebuilt under the user's pressed button
  // would throw the section to some widget far below. The rebuilt row takes the focus back
  // itself (ViewState).
  if (QWidget* focused = QApplication::focusWidget();
      focused && (focused == old || old->isAncestorOf(focused))) {
    focused->clearFocus();
  }
  old->hide();
  old->setParent(nullptr);
  // Whichever comes first deletes the widget. Because `old` is also the connection's context, its
  // deletion removes the connection, and a later end of the owner cannot delete it twice. If the
  // owner goes first, the direct delete also drops the pending deleteLater.
  QObject::connect(owner, &QObject::destroyed, old, [old] { delete old; });
  old->deleteLater();
}

}  // namespace lanternwick
