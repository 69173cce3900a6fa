#pragma once

#include <QString>

#include <map>
#include <vector>

namespace lanternwick {

// An element as the router page reader sees it: its name and attributes (names in lower case).
struct RouterStyledElement {
  QString name;
  std::map<QString, QString> attributes;
};

// The rules of a router page's style sheets that take content off the screen (display none,
// visibility hidden or collapse, opacity 0), so that the text reader, which runs no browser,
// never takes such text for visible. Read on the safe side: a selector part it cannot judge
// (pseudo-classes, sibling combinators) is taken to match, so text is left out rather than shown
// wrongly; a rule that shows an element again is not weighed against one that hides it.
class RouterPageStyles {
 public:
  // Reads CSS text: comments dropped, at-rule blocks (media, supports) read as if they applied.
  static RouterPageStyles parse(const QString& css);

  // Whether a rule hides the element at the end of `path` (the root first, the element last).
  bool hides(const std::vector<const RouterStyledElement*>& path) const;
  bool empty() const { return selectors_.empty(); }

  struct Simple {
    enum class Kind { tag, id, className, attribute, unknown } kind = Kind::unknown;
    QString name;   // tag, id, class or attribute name
    QString op;     // attribute operator: "", "=", "~=", "|=", "^=", "$=", "*="
    QString value;  // attribute value
  };
  struct Compound {
    std::vector<Simple> parts;
    QChar combinator;  // to the compound on its left: ' ', '>', '+', '~'; null for the first
  };
  using Selector = std::vector<Compound>;

 private:
  std::vector<Selector> selectors_;
};

}  // namespace lanternwick
