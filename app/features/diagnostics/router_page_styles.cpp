#include "app/features/diagnostics/router_page_styles.h"

#include <QRegularExpression>
#include <QStringList>

#include <optional>

namespace lanternwick {

namespace {

// Bounds for a hostile page: the style text read, the selectors kept, the compounds of one.
constexpr qsizetype kStylesMaxChars = 1024 * 1024;
constexpr std::size_t kStylesMaxSelectors = 5000;
constexpr std::size_t kStylesMaxCompounds = 16;

using Simple = RouterPageStyles::Simple;
using Compound = RouterPageStyles::Compound;
using Selector = RouterPageStyles::Selector;

bool stylesHiding(const QString& declarations) {
  QString text = declarations.toLower();
  text.remove(QRegularExpression(QStringLiteral("\\s+")));
  static const QRegularExpression hiding(QStringLiteral(
      "(^|;)(display:none|visibility:hidden|visibility:collapse|opacity:0(\\.0*)?%?)(;|!|$)"));
  return hiding.match(text).hasMatch();
}

bool stylesIdentChar(QChar c) {
  return c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') ||
         c.unicode() > 0x7F;
}

QString stylesIdent(const QString& text, qsizetype& i) {
  const qsizetype start = i;
  while (i < text.size() && stylesIdentChar(text[i])) ++i;
  return text.mid(start, i - start);
}

std::optional<Simple> stylesAttribute(const QString& inside) {
  static const QRegularExpression re(QStringLiteral(
      "^\\s*([^\\s~|^$*=\\]]+)\\s*(?:([~|^$*]?=)\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s\\]]+))\\s*"
      "[iIsS]?\\s*)?$"));
  const auto m = re.match(inside);
  if (!m.hasMatch()) return std::nullopt;
  Simple simple;
  simple.kind = Simple::Kind::attribute;
  simple.name = m.captured(1).toLower();
  simple.op = m.captured(2);
  simple.value = m.captured(3) + m.captured(4) + m.captured(5);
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
    } else if (stylesIdentChar(c)) {
      Simple simple;
      simple.kind = Simple::Kind::tag;
      simple.name = stylesIdent(text, i).toLower();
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

bool stylesSimpleMatches(const Simple& simple, const RouterStyledElement& element) {
  switch (simple.kind) {
    case Simple::Kind::tag:
      return element.name == simple.name;
    case Simple::Kind::id:
      return stylesAttr(element, QStringLiteral("id")) == simple.name;
    case Simple::Kind::className:
      return stylesAttr(element, QStringLiteral("class"))
          .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)
          .contains(simple.name);
    case Simple::Kind::attribute: {
      const auto it = element.attributes.find(simple.name);
      if (it == element.attributes.end()) return false;
      const QString& v = it->second;
      const QString& want = simple.value;
      if (simple.op.isEmpty()) return true;
      if (simple.op == QLatin1String("=")) return v == want;
      if (simple.op == QLatin1String("~="))
        return v.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)
            .contains(want);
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

bool stylesCompoundMatches(const Compound& compound, const RouterStyledElement& element) {
  for (const Simple& simple : compound.parts)
    if (!stylesSimpleMatches(simple, element)) return false;
  return true;
}

// Compounds 0..k match with compound k at path[j] (`unchecked`: compound k stands for a sibling
// the reader does not track, taken to match). Memoised: a hostile selector cannot make it
// exponential.
bool stylesMatchAt(const Selector& selector, std::size_t k, std::size_t j, bool unchecked,
                   const std::vector<const RouterStyledElement*>& path,
                   std::vector<signed char>& memo) {
  const std::size_t key = (k * path.size() + j) * 2 + (unchecked ? 1 : 0);
  if (memo[key] >= 0) return memo[key] == 1;
  bool result = false;
  if (unchecked || stylesCompoundMatches(selector[k], *path[j])) {
    if (k == 0) {
      result = true;
    } else {
      const QChar combinator = selector[k].combinator;
      if (combinator == QLatin1Char('>')) {
        result = j > 0 && stylesMatchAt(selector, k - 1, j - 1, false, path, memo);
      } else if (combinator == QLatin1Char('+') || combinator == QLatin1Char('~')) {
        result = stylesMatchAt(selector, k - 1, j, true, path, memo);
      } else {
        for (std::size_t a = j; a-- > 0 && !result;)
          result = stylesMatchAt(selector, k - 1, a, false, path, memo);
      }
    }
  }
  memo[key] = result ? 1 : 0;
  return result;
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
    const qsizetype boundary = std::max(prelude.lastIndexOf(QLatin1Char('}')),
                                        prelude.lastIndexOf(QLatin1Char(';')));
    if (boundary >= 0) prelude = prelude.mid(boundary + 1);
    prelude = prelude.trimmed();
    if (prelude.startsWith(QLatin1Char('@'))) {
      from = open + 1;
      continue;
    }
    const qsizetype close = css.indexOf(QLatin1Char('}'), open);
    const QString block = css.mid(open + 1, close < 0 ? -1 : close - open - 1);
    from = close < 0 ? css.size() : close + 1;
    if (!stylesHiding(block)) continue;
    for (const QString& one : prelude.split(QLatin1Char(','))) {
      if (auto selector = stylesSelector(one.trimmed())) {
        styles.selectors_.push_back(std::move(*selector));
        if (styles.selectors_.size() >= kStylesMaxSelectors) break;
      }
    }
  }
  return styles;
}

bool RouterPageStyles::hides(const std::vector<const RouterStyledElement*>& path) const {
  if (path.empty()) return false;
  std::vector<signed char> memo;
  for (const Selector& selector : selectors_) {
    if (!stylesCompoundMatches(selector.back(), *path.back())) continue;
    memo.assign(selector.size() * path.size() * 2, -1);
    if (stylesMatchAt(selector, selector.size() - 1, path.size() - 1, false, path, memo))
      return true;
  }
  return false;
}

}  // namespace lanternwick
