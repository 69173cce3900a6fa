#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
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

  // What matching knows of one element for its descendants: for every compound of every
  // selector, whether the selector up to that compound matches at this element, and whether it
  // does at this element or one of its ancestors. Kept by the caller beside each open element.
  struct MatchState {
    std::vector<std::uint64_t> bits;
  };

  // Whether a rule hides `element`, the child of the element whose state is `parent` (none for
  // the root); fills `state` for `element`'s own children. Each selector is matched from its
  // right end with what the ancestors already know, so an element costs at most one check per
  // compound of the sheet, whatever the page's depth; `work` counts those checks.
  bool hides(const RouterStyledElement& element, const MatchState* parent, MatchState& state,
             std::size_t& work) const;
  // The same for the element at the end of `path` (the root first), its ancestors matched anew.
  bool hides(const std::vector<const RouterStyledElement*>& path) const;
  bool empty() const { return selectors_.empty(); }
  // The compound checks one element may cost at most.
  std::size_t compoundCount() const { return compounds_; }

  // Whether CSS declarations (a rule's block or a style attribute) take content off the screen:
  // display none, visibility hidden or collapse, opacity 0 or less (a number or a percentage).
  static bool declarationsHide(const QString& declarations);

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
  std::vector<std::size_t> offsets_;  // of each selector's first compound among all compounds
  std::size_t compounds_ = 0;
};

}  // namespace lanternwick
