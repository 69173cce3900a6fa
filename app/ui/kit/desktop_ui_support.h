#pragma once

#include "app/l10n/user_failure.h"
#include "app/ui/kit/lanternwick_tokens.h"

#include <QString>
#include <QUrl>
#include <QWidget>

#include <optional>
#include <string>
#include <string_view>

class QBoxLayout;

namespace lanternwick {

class AppLocalizations;
class StyledText;

// A catalogue or record text (UTF-8) as a QString.
// Takes a replaced widget out of the tree at once (so that nothing finds it) and deletes it after
// this turn of the event loop, or with `owner` if that goes first: a widget that listens to the
// controller must never outlive it in the event queue.
void retireWidget(QWidget* old, QObject* owner);

inline QString qs(const std::string& text) {
  return QString::fromStdString(text);
}
inline QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Texts shown in capitals are kept in normal case and upper-cased for display, by the rules of
// the catalogue's language (a Turkish "i" becomes "İ").
QString upperFor(const AppLocalizations& strings, const QString& text);
QString upperFor(const AppLocalizations& strings, const std::string& text);

// What an export of the support bundle tells: saved, or why it could not be written (the
// reason the application recorded, when it has one).
QString supportBundleOutcomeText(const AppLocalizations& strings,
                                 const std::optional<std::string>& path,
                                 const std::optional<UserFailure>& reason);
// The support bundle's outcome as a snack bar: a saved bundle names its file and offers its
// folder; a failure says why when the reason is known.
void showSupportBundleOutcome(QWidget* context, const AppLocalizations& strings,
                              const std::optional<std::string>& path,
                              const std::optional<UserFailure>& reason);

// A text in one style; outside texts are never read as markup (the kit draws plain text).
StyledText* styledText(const QString& text, const TextStyle& style, int maxLines = 0,
                       const QString& objectName = {});

// Opens a web address in the external browser; only http and https addresses are opened.
bool openWebAddress(const QUrl& address);
// A page of the maker's web site by its path, or none when this build names no web site.
std::optional<QUrl> makerWebPage(const QString& path);

// A rounded box painted behind its children: a fill and an optional border, 1 pixel wide unless
// set otherwise.
class FrameBox : public QWidget {
 public:
  FrameBox(QColor fill, std::optional<QColor> border, double radius, QWidget* parent = nullptr);
  void setColors(QColor fill, std::optional<QColor> border);
  void setBorderWidth(double width);
  const std::optional<QColor>& border() const { return border_; }
  double borderWidth() const { return borderWidth_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor fill_;
  std::optional<QColor> border_;
  double radius_;
  double borderWidth_ = 1;
};

// Builds a row or a column of widgets with fixed spaces between them.
class Stack {
 public:
  enum class Direction { row, column };
  explicit Stack(Direction direction, QWidget* widget = nullptr);

  Stack& add(QWidget* child, int stretch = 0, Qt::Alignment alignment = {});
  Stack& space(int pixels);
  Stack& stretch(int factor = 1);
  Stack& layout(QBoxLayout* inner, int stretch = 0);
  QWidget* widget() const { return widget_; }
  QBoxLayout* boxLayout() const { return layout_; }

 private:
  QWidget* widget_;
  QBoxLayout* layout_;
};

inline Stack column(QWidget* widget = nullptr) {
  return Stack(Stack::Direction::column, widget);
}
inline Stack row(QWidget* widget = nullptr) {
  return Stack(Stack::Direction::row, widget);
}

}  // namespace lanternwick
