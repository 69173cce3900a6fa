#pragma once

#include <QString>

#include <map>

class QAbstractScrollArea;
class QWidget;

namespace lanternwick {

// A widget that the user opens and closes (a card with details, a tile with a report). Screens
// rebuild from their models; what the user opened is the user's, so the kit carries it over to
// the rebuilt widget of the same place.
class Expandable {
 public:
  virtual ~Expandable() = default;
  virtual bool isExpanded() const = 0;
  virtual void setExpanded(bool expanded) = 0;
};

// Names what a widget shows (an incident's start, a finding's id) so that its state follows that
// thing when a rebuild moves it in a list; without a key a widget is known by its place.
void setViewStateKey(QWidget* widget, const QString& key);

// What the user did to a screen that its model does not hold: how far each scrolling area is
// scrolled, which Expandable widgets are open, which widget has the keyboard focus, and text
// typed into fields (a field whose text the
// screen set itself is left to the screen). Widgets are matched by their object names, keys and
// order under the root.
class ViewState {
 public:
  static ViewState capture(const QWidget& root);
  // Applies the state to a freshly built tree. A scroll position waits until the new content is
  // tall enough to take it (layouts settle later), unless the user scrolls first.
  void restore(QWidget& root) const;

 private:
  struct Typed {
    QString text;
    int cursor = 0;
    bool focused = false;
  };
  std::map<QString, int> scrolls_;
  std::map<QString, bool> expanded_;
  std::map<QString, Typed> typed_;
  // The widget that had the keyboard focus.
  QString focused_;
};

// Puts `value` on the area's vertical scroll bar now, or as soon as its range reaches it; given up
// when the user moves the bar, when a later call replaces it, or after a second in which the
// content never grew tall enough (it became shorter).
void holdScrollValue(QAbstractScrollArea& area, int value);
// The area's vertical scroll value, or the value a hold still waits to put there.
int keptScrollValue(const QAbstractScrollArea& area);

}  // namespace lanternwick
