#include "app/ui/kit/view_state.h"

#include <QAbstractScrollArea>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace lanternwick {
namespace {

const char* const kViewStateKey = "lanternwickViewStateKey";

// Walks the root and its tree in child order, giving each widget a path of the object names and
// keys above it; the n-th widget of a path is told apart by its number.
void walkViewTree(QWidget& root, const std::function<void(QWidget&, const QString&)>& visit) {
  std::map<QString, int> seen;
  visit(root, QStringLiteral("#root"));
  std::function<void(QWidget&, const QString&)> walk = [&](QWidget& widget, const QString& above) {
    for (QObject* child : widget.children()) {
      auto* w = qobject_cast<QWidget*>(child);
      if (w == nullptr || w->isWindow()) continue;
      QString path = above;
      QString segment = w->objectName();
      const QVariant key = w->property(kViewStateKey);
      if (key.isValid()) segment += QLatin1Char('@') + key.toString();
      if (!segment.isEmpty()) path += QLatin1Char('/') + segment;
      const int n = seen[path]++;
      visit(*w, path + QLatin1Char('#') + QString::number(n));
      walk(*w, path);
    }
  };
  walk(root, QString());
}

// The typed text of a field, when the user (not the screen) wrote it.
bool typedText(QWidget& widget, QString& text, int& cursor) {
  if (auto* line = qobject_cast<QLineEdit*>(&widget)) {
    if (!line->isModified() || line->isReadOnly()) return false;
    text = line->text();
    cursor = line->cursorPosition();
    return true;
  }
  if (auto* plain = qobject_cast<QPlainTextEdit*>(&widget)) {
    if (!plain->document()->isModified() || plain->isReadOnly()) return false;
    text = plain->toPlainText();
    cursor = plain->textCursor().position();
    return true;
  }
  if (auto* rich = qobject_cast<QTextEdit*>(&widget)) {
    if (!rich->document()->isModified() || rich->isReadOnly()) return false;
    text = rich->toPlainText();
    cursor = rich->textCursor().position();
    return true;
  }
  return false;
}

void putTypedText(QWidget& widget, const QString& text, int cursor) {
  if (auto* line = qobject_cast<QLineEdit*>(&widget)) {
    line->setText(text);
    line->setModified(true);
    line->setCursorPosition(cursor);
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(&widget)) {
    plain->setPlainText(text);
    plain->document()->setModified(true);
    QTextCursor place = plain->textCursor();
    place.setPosition(std::min(cursor, static_cast<int>(text.size())));
    plain->setTextCursor(place);
  } else if (auto* rich = qobject_cast<QTextEdit*>(&widget)) {
    rich->setPlainText(text);
    rich->document()->setModified(true);
    QTextCursor place = rich->textCursor();
    place.setPosition(std::min(cursor, static_cast<int>(text.size())));
    rich->setTextCursor(place);
  }
}

// Keeps a wanted scroll value on a bar until the bar can take it.
class ScrollHold : public QObject {
 public:
  ScrollHold(QScrollBar& bar, int value) : QObject(&bar), bar_(&bar), value_(value) {
    setObjectName(QStringLiteral("lanternwick-scroll-hold"));
    setProperty("value", value);
    connect(&bar, &QScrollBar::rangeChanged, this, [this] { apply(); });
    // Any move of the user's own wins over the kept value.
    connect(&bar, &QScrollBar::actionTriggered, this, [this] { done(); });
    connect(&bar, &QScrollBar::sliderPressed, this, [this] { done(); });
    // So does a screen's own scroll (to a card it lands on) made while the range allowed ours.
    connect(&bar, &QScrollBar::valueChanged, this, [this](int value) {
      if (bar_ && value != value_ && bar_->maximum() >= value_) done();
    });
    QTimer::singleShot(1000, this, [this] { done(); });
    apply();
  }

 private:
  void apply() {
    if (finished_ || !bar_) return;
    bar_->setValue(value_);
    if (bar_->value() == value_) done();
  }

  // Out of reach at once (a capture no longer sees it), deleted later.
  void done() {
    setProperty("value", QVariant());
    setObjectName(QString());
    finished_ = true;
    deleteLater();
  }

  QPointer<QScrollBar> bar_;
  int value_;
  bool finished_ = false;
};

}  // namespace

void setViewStateKey(QWidget* widget, const QString& key) {
  widget->setProperty(kViewStateKey, key);
}

ViewState ViewState::capture(const QWidget& root) {
  ViewState state;
  walkViewTree(const_cast<QWidget&>(root), [&state](QWidget& widget, const QString& key) {
    if (auto* area = qobject_cast<QAbstractScrollArea*>(&widget)) {
      const int value = keptScrollValue(*area);
      if (value > 0) state.scrolls_[key] = value;
    }
    if (auto* expandable = dynamic_cast<Expandable*>(&widget)) {
      state.expanded_[key] = expandable->isExpanded();
    }
    Typed typed;
    if (typedText(widget, typed.text, typed.cursor)) {
      typed.focused = widget.hasFocus();
      state.typed_[key] = std::move(typed);
    }
    if (widget.hasFocus()) state.focused_ = key;
  });
  return state;
}

void ViewState::restore(QWidget& root) const {
  if (scrolls_.empty() && expanded_.empty() && typed_.empty() && focused_.isEmpty()) return;
  // Opened cards first: they make the content tall enough for the kept scroll position.
  std::vector<std::pair<QAbstractScrollArea*, int>> scrolls;
  walkViewTree(root, [this, &scrolls](QWidget& widget, const QString& key) {
    if (auto* expandable = dynamic_cast<Expandable*>(&widget)) {
      const auto found = expanded_.find(key);
      if (found != expanded_.end() && expandable->isExpanded() != found->second) {
        expandable->setExpanded(found->second);
      }
    }
    if (const auto typed = typed_.find(key); typed != typed_.end()) {
      putTypedText(widget, typed->second.text, typed->second.cursor);
      if (typed->second.focused) widget.setFocus(Qt::OtherFocusReason);
    }
    // The widget of the same place takes the focus back (the button just pressed, say): else
    // the focus would move on to the next widget, and the body scroll to show it.
    if (!focused_.isEmpty() && key == focused_ && widget.focusPolicy() != Qt::NoFocus) {
      widget.setFocus(Qt::OtherFocusReason);
    }
    if (auto* area = qobject_cast<QAbstractScrollArea*>(&widget)) {
      if (const auto scroll = scrolls_.find(key); scroll != scrolls_.end()) {
        scrolls.emplace_back(area, scroll->second);
      }
    }
  });
  for (auto& [area, value] : scrolls) holdScrollValue(*area, value);
}

int keptScrollValue(const QAbstractScrollArea& area) {
  const QScrollBar& bar = *area.verticalScrollBar();
  // A hold still waiting is what the user last saw.
  for (QObject* hold : bar.findChildren<QObject*>(QStringLiteral("lanternwick-scroll-hold"),
                                                  Qt::FindDirectChildrenOnly)) {
    const QVariant value = hold->property("value");
    if (value.isValid()) return value.toInt();
  }
  return bar.value();
}

void holdScrollValue(QAbstractScrollArea& area, int value) {
  QScrollBar& bar = *area.verticalScrollBar();
  for (QObject* old : bar.findChildren<QObject*>(QStringLiteral("lanternwick-scroll-hold"),
                                                 Qt::FindDirectChildrenOnly)) {
    delete old;
  }
  if (value <= 0) return;
  new ScrollHold(bar, value);
}

}  // namespace lanternwick
