#include "app/features/diagnostics/router_page_styles.h"

#include <QRegularExpression>
#include <QStringList>

#include <cctype>
#include <optional>
#include <utility>

namespace lanternwick {

namespace {

// Bounds for a hostile page: the style text read, the selectors kept, the compounds of one.
constexpr qsizetype kStylesMaxChars = 1024 * 1024;
constexpr std::size_t kStylesMaxSelectors = 5000;
constexpr std::size_t kStylesMaxCompounds = 16;

using Simple = RouterPageStyles::Simple;
using Compound = RouterPageStyles::Compound;
using Selector = RouterPageStyles::Selector;

// The character a CSS escape stands for; `i` is just past the backslash and ends past the
// escape (a hexadecimal one takes one white-space character after it with it).
QString stylesEscapeAt(const QString& text, qsizetype& i) {
  qsizetype end = i;
  while (end < text.size() && end - i < 6 &&
         isxdigit(text[end].unicode() < 0x80 ? text[end].toLatin1() : 'g'))
    ++end;
  if (end == i) return QString(text[i++]);
  bool ok = false;
  const uint code = text.mid(i, end - i).toUInt(&ok, 16);
  i = end;
  if (i < text.size() && text[i].isSpace()) ++i;
  const char32_t c = (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                         ? U'\uFFFD'
                         : static_cast<char32_t>(code);
  return QString::fromUcs4(&c, 1);
}

// CSS text with its escapes resolved; an escaped line break is dropped.
QString stylesUnescape(const QString& text) {
  if (!text.contains(QLatin1Char('\\'))) return text;
  QString out;
  out.reserve(text.size());
  qsizetype i = 0;
  while (i < text.size()) {
    if (text[i] != QLatin1Char('\\')) {
      out += text[i++];
      continue;
    }
    ++i;
    if (i >= text.size()) break;
    if (text[i] == QLatin1Char('\n')) {
      ++i;
      continue;
    }
    out += stylesEscapeAt(text, i);
  }
  return out;
}

bool stylesIdentChar(QChar c) {
  return c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') ||
         c.unicode() > 0x7F;
}

// An identifier, its escapes resolved (".a\\.b" names the class "a.b").
QString stylesIdent(const QString& text, qsizetype& i) {
  QString out;
  while (i < text.size()) {
    const QChar c = text[i];
    if (c == QLatin1Char('\\')) {
      if (i + 1 >= text.size() || text[i + 1] == QLatin1Char('\n')) break;
      ++i;
      out += stylesEscapeAt(text, i);
    } else if (stylesIdentChar(c)) {
      out += c;
      ++i;
    } else {
      break;
    }
  }
  return out;
}

std::optional<Simple> stylesAttribute(const QString& inside) {
  static const QRegularExpression re(QStringLiteral(
      "^\\s*([^\\s~|^$*=\\]]+)\\s*(?:([~|^$*]?=)\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s\\]]+))\\s*"
      "[iIsS]?\\s*)?$"));
  const auto m = re.match(inside);
  if (!m.hasMatch()) return std::nullopt;
  Simple simple;
  simple.kind = Simple::Kind::attribute;
  simple.name = stylesUnescape(m.captured(1)).toLower();
  simple.op = m.captured(2);
  simple.value = stylesUnescape(m.captured(3) + m.captured(4) + m.captured(5));
  return simple;
}

// One selector of a list; none when it names a pseudo-element (its content is not the page's
// text) or cannot be read at all.
std::optional<Selector> stylesSelector(const QString& text) {
  Selector out;
  Compound current;
  bool started = false;
  QChar pending;
  const auto flush = [&] {
    if (!started) return;
    out.push_back(std::move(current));
    current = Compound{};
    started = false;
  };
  qsizetype i = 0;
  while (i < text.size()) {
    const QChar c = text[i];
    if (c.isSpace()) {
      if (started) {
        flush();
        pending = QLatin1Char(' ');
      }
      ++i;
      continue;
    }
    if (c == QLatin1Char('>') || c == QLatin1Char('+') || c == QLatin1Char('~')) {
      flush();
      pending = c;
      ++i;
      continue;
    }
    if (!started) {
      current.combinator = out.empty() ? QChar() : (pending.isNull() ? QChar(u' ') : pending);
      pending = QChar();
      started = true;
    }
    if (c == QLatin1Char('*')) {
      ++i;
    } else if (c == QLatin1Char('.') || c == QLatin1Char('#')) {
      ++i;
      Simple simple;
      simple.kind = c == QLatin1Char('.') ? Simple::Kind::className : Simple::Kind::id;
      simple.name = stylesIdent(text, i);
      if (simple.name.isEmpty()) return std::nullopt;
      current.parts.push_back(std::move(simple));
    } else if (c == QLatin1Char('[')) {
      const qsizetype end = text.indexOf(QLatin1Char(']'), i);
      if (end < 0) return std::nullopt;
      auto simple = stylesAttribute(text.mid(i + 1, end - i - 1));
      current.parts.push_back(simple ? std::move(*simple) : Simple{});
      i = end + 1;
    } else if (c == QLatin1Char(':')) {
      ++i;
      if (i < text.size() && text[i] == QLatin1Char(':')) return std::nullopt;
      const QString name = stylesIdent(text, i).toLower();
      if (name == QLatin1String("before") || name == QLatin1String("after") ||
          name == QLatin1String("first-line") || name == QLatin1String("first-letter"))
        return std::nullopt;
      if (i < text.size() && text[i] == QLatin1Char('(')) {
        int depth = 0;
        for (; i < text.size(); ++i) {
          if (text[i] == QLatin1Char('(')) ++depth;
          if (text[i] == QLatin1Char(')') && --depth == 0) {
            ++i;
            break;
          }
        }
      }
      // A state or position the reader cannot judge: taken to match.
      current.parts.push_back(Simple{});
    } else if (stylesIdentChar(c) || c == QLatin1Char('\\')) {
      Simple simple;
      simple.kind = Simple::Kind::tag;
      simple.name = stylesIdent(text, i).toLower();
      if (simple.name.isEmpty()) return std::nullopt;
      current.parts.push_back(std::move(simple));
    } else {
      return std::nullopt;
    }
  }
  flush();
  if (out.empty()) return std::nullopt;
  if (out.size() > kStylesMaxCompounds) {
    // The compounds farthest to the left only narrow the match: dropping them hides more.
    out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(kStylesMaxCompounds));
    out.front().combinator = QChar();
  }
  return out;
}

QString stylesAttr(const RouterStyledElement& element, const QString& name) {
  const auto it = element.attributes.find(name);
  return it == element.attributes.end() ? QString() : it->second;
}

QStringList stylesWords(const QString& text) {
  static const QRegularExpression space(QStringLiteral("\\s+"));
  return text.split(space, Qt::SkipEmptyParts);
}

// One element as the matching reads it: its class list split once.
struct StylesSubject {
  const RouterStyledElement& element;
  QStringList classes;
};

bool stylesSimpleMatches(const Simple& simple, const StylesSubject& subject) {
  const RouterStyledElement& element = subject.element;
  switch (simple.kind) {
    case Simple::Kind::tag:
      return element.name == simple.name;
    case Simple::Kind::id:
      return stylesAttr(element, QStringLiteral("id")) == simple.name;
    case Simple::Kind::className:
      return subject.classes.contains(simple.name);
    case Simple::Kind::attribute: {
      const auto it = element.attributes.find(simple.name);
      if (it == element.attributes.end()) return false;
      const QString& v = it->second;
      const QString& want = simple.value;
      if (simple.op.isEmpty()) return true;
      if (simple.op == QLatin1String("=")) return v == want;
      if (simple.op == QLatin1String("~=")) return stylesWords(v).contains(want);
      if (simple.op == QLatin1String("|="))
        return v == want || v.startsWith(want + QLatin1Char('-'));
      if (want.isEmpty()) return false;
      if (simple.op == QLatin1String("^=")) return v.startsWith(want);
      if (simple.op == QLatin1String("$=")) return v.endsWith(want);
      return v.contains(want);
    }
    case Simple::Kind::unknown:
      return true;
  }
  return true;
}

bool stylesCompoundMatches(const Compound& compound, const StylesSubject& subject) {
  for (const Simple& simple : compound.parts)
    if (!stylesSimpleMatches(simple, subject)) return false;
  return true;
}

bool stylesBit(const RouterPageStyles::MatchState* state, std::size_t bit) {
  return state && !state->bits.empty() && ((state->bits[bit / 64] >> (bit % 64)) & 1U) != 0;
}

void stylesSetBit(RouterPageStyles::MatchState& state, std::size_t bit) {
  state.bits[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

}  // namespace

RouterPageStyles RouterPageStyles::parse(const QString& cssText) {
  RouterPageStyles styles;
  QString css = cssText.left(kStylesMaxChars);
  static const QRegularExpression comments(QStringLiteral("/\\*.*?(\\*/|$)"),
                                           QRegularExpression::DotMatchesEverythingOption);
  css.remove(comments);
  qsizetype from = 0;
  while (from < css.size() && styles.selectors_.size() < kStylesMaxSelectors) {
    const qsizetype open = css.indexOf(QLatin1Char('{'), from);
    if (open < 0) break;
    // The prelude runs from the last block boundary; an at-rule's own block is read as plain
    // rules inside it.
    QString prelude = css.mid(from, open - from);
    const qsizetype boundary =
        std::max(prelude.lastIndexOf(QLatin1Char('}')), prelude.lastIndexOf(QLatin1Char(';')));
    if (boundary >= 0) prelude = prelude.mid(boundary + 1);
    prelude = prelude.trimmed();
    if (prelude.startsWith(QLatin1Char('@'))) {
      from = open + 1;
      continue;
    }
    const qsizetype close = css.indexOf(QLatin1Char('}'), open);
    const QString block = css.mid(open + 1, close < 0 ? -1 : close - open - 1);
    from = close < 0 ? css.size() : close + 1;
    if (!declarationsHide(block)) continue;
    for (const QString& one : prelude.split(QLatin1Char(','))) {
      if (auto selector = stylesSelector(one.trimmed())) {
        styles.selectors_.push_back(std::move(*selector));
        if (styles.selectors_.size() >= kStylesMaxSelectors) break;
      }
    }
  }
  for (const Selector& selector : styles.selectors_) {
    styles.offsets_.push_back(styles.compounds_);
    styles.compounds_ += selector.size();
  }
  return styles;
}

bool RouterPageStyles::declarationsHide(const QString& declarations) {
  static const QRegularExpression comments(QStringLiteral("/\\*.*?(\\*/|$)"),
                                           QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression important(QStringLiteral("!\\s*important\\s*$"));
  QString text = declarations;
  text.remove(comments);
  for (const QString& declaration : text.split(QLatin1Char(';'))) {
    const qsizetype colon = declaration.indexOf(QLatin1Char(':'));
    if (colon < 0) continue;
    const QString property = stylesUnescape(declaration.left(colon)).trimmed().toLower();
    QString value = stylesUnescape(declaration.mid(colon + 1)).toLower();
    value.remove(important);
    value = value.trimmed();
    if (property == QLatin1String("display") && value == QLatin1String("none")) return true;
    if (property == QLatin1String("visibility") &&
        (value == QLatin1String("hidden") || value == QLatin1String("collapse")))
      return true;
    if (property == QLatin1String("opacity")) {
      // Opacity is clamped to 0..1: anything at or below nothing is invisible.
      if (value.endsWith(QLatin1Char('%'))) value.chop(1);
      bool ok = false;
      const double opacity = value.toDouble(&ok);
      if (ok && opacity <= 0) return true;
    }
  }
  return false;
}

bool RouterPageStyles::hides(const RouterStyledElement& element, const MatchState* parent,
                             MatchState& state, std::size_t& work) const {
  state.bits.assign((compounds_ * 2 + 63) / 64, 0);
  if (selectors_.empty()) return false;
  // Bit 2c: the selector's compounds up to c match with compound c at this element. Bit 2c+1:
  // that holds at this element or at one of its ancestors. A compound is checked only when
  // the part of its selector to its left already holds for it, as the parent's bits say.
  const StylesSubject subject{element, stylesWords(stylesAttr(element, QStringLiteral("class")))};
  bool hidden = false;
  for (std::size_t s = 0; s < selectors_.size(); ++s) {
    const Selector& selector = selectors_[s];
    const std::size_t base = offsets_[s];
    bool leftHolds = true;
    bool previousLeftHolds = true;
    for (std::size_t k = 0; k < selector.size(); ++k) {
      const std::size_t here = 2 * (base + k);
      if (k > 0) {
        const QChar combinator = selector[k].combinator;
        const std::size_t left = 2 * (base + k - 1);
        if (combinator == QLatin1Char('>')) {
          leftHolds = stylesBit(parent, left);
        } else if (combinator == QLatin1Char('+') || combinator == QLatin1Char('~')) {
          // The compound on the left stands for a sibling the reader does not track: taken to
          // match, as far as its own left side holds.
          leftHolds = previousLeftHolds;
        } else {
          leftHolds = stylesBit(parent, left + 1);
        }
      }
      previousLeftHolds = leftHolds;
      bool matched = false;
      if (leftHolds) {
        ++work;
        matched = stylesCompoundMatches(selector[k], subject);
      }
      if (matched) stylesSetBit(state, here);
      if (matched || stylesBit(parent, here + 1)) stylesSetBit(state, here + 1);
    }
    if (stylesBit(&state, 2 * (base + selector.size() - 1))) hidden = true;
  }
  return hidden;
}

bool RouterPageStyles::hides(const std::vector<const RouterStyledElement*>& path) const {
  MatchState parent;
  MatchState state;
  std::size_t work = 0;
  bool hidden = false;
  for (std::size_t j = 0; j < path.size(); ++j) {
    hidden = hides(*path[j], j == 0 ? nullptr : &parent, state, work);
    std::swap(parent, state);
  }
  return hidden;
}

}  // namespace lanternwick
