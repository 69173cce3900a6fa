#include "app/features/diagnostics/router_page_reader.h"

#include "app/features/diagnostics/router_page_evidence.h"
#include "app/features/diagnostics/router_page_styles.h"

#include <QRegularExpression>
#include <QString>
#include <QUrl>

#include <map>
#include <optional>
#include <set>

namespace lanternwick {

namespace {

constexpr int kReaderMaxNodes = 3000;
constexpr qsizetype kReaderMaxChars = 10000;
constexpr qsizetype kReaderMaxLine = 500;
constexpr int kReaderMaxFields = 100;
constexpr std::size_t kReaderMaxLinks = 200;
// A page nested deeper than this is read as if the deeper elements were not there (their text
// still counts); it keeps a hostile page from making every closing tag walk a huge stack.
constexpr std::size_t kReaderMaxDepth = 512;
constexpr qsizetype kReaderMaxLabel = 400;
// Compound checks the style matching may spend on one page. A page and sheet that would cost
// more are read only up to where the budget ran out, the rest left out as if hidden.
constexpr std::size_t kReaderMaxMatchWork = 5'000'000;

struct ReaderTag {
  QString name;
  std::map<QString, QString> attributes;
  bool closing = false;
  bool selfClosing = false;
};

QString readerDecodeEntities(const QString& text) {
  static const std::map<QString, QString> named = {
      {QStringLiteral("amp"), QStringLiteral("&")},  {QStringLiteral("lt"), QStringLiteral("<")},
      {QStringLiteral("gt"), QStringLiteral(">")},   {QStringLiteral("quot"), QStringLiteral("\"")},
      {QStringLiteral("apos"), QStringLiteral("'")}, {QStringLiteral("nbsp"), QStringLiteral(" ")}};
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != QLatin1Char('&')) {
      out += text[i];
      continue;
    }
    const qsizetype end = text.indexOf(QLatin1Char(';'), i);
    if (end < 0 || end - i > 10) {
      out += text[i];
      continue;
    }
    const QString entity = text.mid(i + 1, end - i - 1);
    bool ok = false;
    uint code = 0;
    if (entity.startsWith(QLatin1String("#x")) || entity.startsWith(QLatin1String("#X"))) {
      code = entity.mid(2).toUInt(&ok, 16);
    } else if (entity.startsWith(QLatin1Char('#'))) {
      code = entity.mid(1).toUInt(&ok, 10);
    }
    if (ok && code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
      const char32_t c = code;
      out += QString::fromUcs4(&c, 1);
      i = end;
    } else if (const auto it = named.find(entity.toLower()); it != named.end()) {
      out += it->second;
      i = end;
    } else {
      out += text[i];
    }
  }
  return out;
}

QString readerCollapse(const QString& text) {
  return readerDecodeEntities(text).simplified();
}

std::optional<ReaderTag> readerParseTag(const QString& raw) {
  static const QRegularExpression nameRe(QStringLiteral("^\\s*(/?)\\s*([A-Za-z][A-Za-z0-9:-]*)"));
  static const QRegularExpression attrRe(
      QStringLiteral("([^\\s\"'>/=]+)(?:\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]+)))?"));
  const auto m = nameRe.match(raw);
  if (!m.hasMatch()) return std::nullopt;
  ReaderTag tag;
  tag.closing = !m.captured(1).isEmpty();
  tag.name = m.captured(2).toLower();
  tag.selfClosing = raw.trimmed().endsWith(QLatin1Char('/'));
  auto it = attrRe.globalMatch(raw, m.capturedEnd());
  while (it.hasNext()) {
    const auto a = it.next();
    QString value = a.captured(2);
    if (value.isEmpty()) value = a.captured(3);
    if (value.isEmpty()) value = a.captured(4);
    tag.attributes.emplace(a.captured(1).toLower(), readerDecodeEntities(value));
  }
  return tag;
}

bool readerHas(const ReaderTag& tag, const char* name) {
  return tag.attributes.count(QString::fromLatin1(name)) > 0;
}
QString readerAttr(const ReaderTag& tag, const char* name) {
  const auto it = tag.attributes.find(QString::fromLatin1(name));
  return it == tag.attributes.end() ? QString() : it->second;
}

// Hidden by itself: the attributes and inline styles that keep an element and its content off
// the screen, and editable content, which is the user's input rather than the page's.
bool readerHiddenTag(const ReaderTag& tag) {
  if (readerHas(tag, "hidden")) return true;
  if (readerAttr(tag, "aria-hidden").trimmed().toLower() == QLatin1String("true")) return true;
  if (readerHas(tag, "contenteditable") &&
      readerAttr(tag, "contenteditable").trimmed().toLower() != QLatin1String("false"))
    return true;
  if (readerAttr(tag, "type").toLower() == QLatin1String("hidden")) return true;
  // A dialog is shown only while open.
  if (tag.name == QLatin1String("dialog") && !readerHas(tag, "open")) return true;
  return RouterPageStyles::declarationsHide(readerAttr(tag, "style"));
}

// Where the tag that starts at `lt` ends: its '>', read past quoted attribute values (which may
// hold a '>'); -1 when the page ends first.
qsizetype readerTagEnd(const QString& html, qsizetype lt) {
  qsizetype i = lt + 1;
  while (i < html.size()) {
    const QChar c = html[i];
    if (c == QLatin1Char('>')) return i;
    ++i;
    if (c != QLatin1Char('=')) continue;
    while (i < html.size() && html[i].isSpace()) ++i;
    if (i < html.size() && (html[i] == QLatin1Char('"') || html[i] == QLatin1Char('\''))) {
      const qsizetype close = html.indexOf(html[i], i + 1);
      if (close < 0) return -1;
      i = close + 1;
    }
  }
  return -1;
}

bool readerVoid(const QString& name) {
  static const std::set<QString> voids = {
      QStringLiteral("area"),  QStringLiteral("base"),  QStringLiteral("br"),
      QStringLiteral("col"),   QStringLiteral("embed"), QStringLiteral("hr"),
      QStringLiteral("img"),   QStringLiteral("input"), QStringLiteral("link"),
      QStringLiteral("meta"),  QStringLiteral("param"), QStringLiteral("source"),
      QStringLiteral("track"), QStringLiteral("wbr")};
  return voids.count(name) > 0;
}

// Elements whose content is never page text.
bool readerOpaque(const QString& name) {
  static const std::set<QString> opaque = {
      QStringLiteral("script"),   QStringLiteral("style"),    QStringLiteral("noscript"),
      QStringLiteral("template"), QStringLiteral("textarea"), QStringLiteral("select"),
      QStringLiteral("option"),   QStringLiteral("optgroup"), QStringLiteral("iframe"),
      QStringLiteral("object"),   QStringLiteral("svg"),      QStringLiteral("head")};
  return opaque.count(name) > 0;
}

struct ReaderField {
  QString id;
  bool select = false;
  bool checked = false;
  QStringList selected;
  int wrappingLabel = -1;
  bool hidden = false;
};

struct ReaderOpen {
  QString name;
  bool hidden = false;  // its content is off the screen
  bool opaque = false;
  // A closed details element whose first summary child is still shown (the rest of its
  // content is hidden).
  bool showsSummary = false;
  RouterPageStyles::MatchState styleState;
};

// The text of the page's own style elements; an element left open ends the search.
QString readerStyleText(const QString& html) {
  QString out;
  qsizetype from = 0;
  while (true) {
    const qsizetype start = html.indexOf(QLatin1String("<style"), from, Qt::CaseInsensitive);
    if (start < 0) break;
    const qsizetype open = readerTagEnd(html, start);
    if (open < 0) break;
    const qsizetype close = html.indexOf(QLatin1String("</style"), open, Qt::CaseInsensitive);
    if (close < 0) break;
    out += html.mid(open + 1, close - open - 1) + QLatin1Char('\n');
    from = close + 7;
  }
  return out;
}

}  // namespace

std::vector<std::string> routerPageStyleLinks(const std::string& htmlText,
                                              const std::string& pageAddress) {
  const QString html = QString::fromUtf8(htmlText.data(), static_cast<qsizetype>(htmlText.size()));
  const QUrl page(QString::fromStdString(pageAddress));
  const auto origin = routerWebOrigin(pageAddress);
  static const QRegularExpression link(QStringLiteral("<link\\b((?:[^>\"']|\"[^\"]*\"|'[^']*')*)>"),
                                       QRegularExpression::CaseInsensitiveOption);
  std::vector<std::string> out;
  auto it = link.globalMatch(html);
  while (it.hasNext() && out.size() < kRouterPageMaxStyleLinks) {
    const auto tag = readerParseTag(QStringLiteral("link ") + it.next().captured(1));
    if (!tag || !readerAttr(*tag, "rel")
                     .toLower()
                     .split(QLatin1Char(' '))
                     .contains(QStringLiteral("stylesheet")))
      continue;
    const std::string address = page.resolved(QUrl(readerAttr(*tag, "href").trimmed()))
                                    .adjusted(QUrl::RemoveFragment)
                                    .toString()
                                    .toStdString();
    if (origin && routerWebOrigin(address) == origin) out.push_back(address);
  }
  return out;
}

RouterPageRead readRouterPage(const std::string& htmlText, const std::string& pageAddress,
                              const std::string& styleSheets) {
  const QString html = QString::fromUtf8(htmlText.data(), static_cast<qsizetype>(htmlText.size()));
  const QUrl page(QString::fromStdString(pageAddress));
  const auto origin = routerWebOrigin(pageAddress);
  const RouterPageStyles styles = RouterPageStyles::parse(
      QString::fromStdString(styleSheets) + QLatin1Char('\n') + readerStyleText(html));

  std::vector<ReaderOpen> open;
  QStringList lines;
  qsizetype collected = 0;
  int nodes = 0;
  bool truncated = false;
  QString title;
  bool inTitle = false;

  std::vector<QString> labelTexts;  // by label index
  std::vector<QString> labelFor;
  std::vector<int> labelStack;
  std::vector<ReaderField> fields;
  int fieldCount = 0;
  std::optional<std::size_t> openSelect;
  std::optional<bool> optionSelected;
  QString optionText;
  std::optional<std::size_t> openLink;
  RouterPageRead read;
  std::vector<QString> linkTexts;
  std::size_t matchWork = 0;
  bool matchBudgetSpent = false;

  const auto hiddenNow = [&] { return !open.empty() && open.back().hidden; };
  const auto opaqueNow = [&] { return !open.empty() && open.back().opaque; };

  const auto addText = [&](const QString& raw) {
    if (inTitle) {
      title += raw;
      return;
    }
    if (openSelect && optionSelected) optionText += raw;
    const QString line = readerCollapse(raw).left(kReaderMaxLine);
    if (line.isEmpty()) return;
    if (!hiddenNow()) {
      // Only the innermost label: nested labels are not valid, and a page full of them must not
      // copy every line into each.
      if (!labelStack.empty()) {
        QString& label = labelTexts[static_cast<std::size_t>(labelStack.back())];
        if (label.size() < kReaderMaxLabel) label += QLatin1Char(' ') + line;
      }
      if (openLink && linkTexts[*openLink].size() < kReaderMaxLabel)
        linkTexts[*openLink] += QLatin1Char(' ') + line;
    }
    if (opaqueNow() || hiddenNow() || truncated) return;
    if (++nodes >= kReaderMaxNodes) truncated = true;
    lines << line;
    collected += line.size() + 1;
    if (collected >= kReaderMaxChars) truncated = true;
  };

  qsizetype i = 0;
  while (i < html.size()) {
    const qsizetype lt = html.indexOf(QLatin1Char('<'), i);
    if (lt < 0) {
      addText(html.mid(i));
      break;
    }
    if (lt > i) addText(html.mid(i, lt - i));
    if (html.mid(lt, 4) == QLatin1String("<!--")) {
      const qsizetype end = html.indexOf(QLatin1String("-->"), lt + 4);
      i = end < 0 ? html.size() : end + 3;
      continue;
    }
    if (lt + 1 < html.size() &&
        (html[lt + 1] == QLatin1Char('!') || html[lt + 1] == QLatin1Char('?'))) {
      const qsizetype end = html.indexOf(QLatin1Char('>'), lt);
      i = end < 0 ? html.size() : end + 1;
      continue;
    }
    const qsizetype gt = readerTagEnd(html, lt);
    if (gt < 0) break;
    const auto tag = readerParseTag(html.mid(lt + 1, gt - lt - 1));
    i = gt + 1;
    if (!tag) {
      addText(html.mid(lt, gt - lt + 1));
      continue;
    }
    // Raw text: skip to the closing tag without reading anything inside.
    if (!tag->closing &&
        (tag->name == QLatin1String("script") || tag->name == QLatin1String("style") ||
         tag->name == QLatin1String("textarea") || tag->name == QLatin1String("template") ||
         tag->name == QLatin1String("noscript"))) {
      const qsizetype end = html.indexOf(QLatin1String("</") + tag->name, i, Qt::CaseInsensitive);
      if (end < 0) break;
      const qsizetype close = html.indexOf(QLatin1Char('>'), end);
      i = close < 0 ? html.size() : close + 1;
      continue;
    }
    if (tag->name == QLatin1String("title")) {
      inTitle = !tag->closing;
      continue;
    }
    if (tag->closing) {
      for (auto it = open.rbegin(); it != open.rend(); ++it) {
        if (it->name == tag->name) {
          open.erase(std::next(it).base(), open.end());
          break;
        }
      }
      if (tag->name == QLatin1String("label") && !labelStack.empty()) labelStack.pop_back();
      if (tag->name == QLatin1String("a")) openLink.reset();
      if (tag->name == QLatin1String("option") && openSelect && optionSelected) {
        if (*optionSelected) fields[*openSelect].selected << readerCollapse(optionText).left(100);
        optionSelected.reset();
      }
      if (tag->name == QLatin1String("select")) openSelect.reset();
      continue;
    }
    const ReaderOpen* parent = open.empty() ? nullptr : &open.back();
    // The first summary of a closed details element stays shown; the rest of it does not.
    const bool shownSummary =
        parent && parent->showsSummary && tag->name == QLatin1String("summary");
    bool hidden = (!shownSummary && hiddenNow()) || readerHiddenTag(*tag);
    // Below an element hidden for good, nothing can show again: no style matching needed.
    const bool parentFinal = parent && parent->hidden && !parent->showsSummary;
    RouterPageStyles::MatchState styleState;
    if (!styles.empty() && !parentFinal && !matchBudgetSpent) {
      const RouterStyledElement self{tag->name, tag->attributes};
      if (styles.hides(self, parent ? &parent->styleState : nullptr, styleState, matchWork))
        hidden = true;
      if (matchWork > kReaderMaxMatchWork) {
        matchBudgetSpent = true;
        truncated = true;
      }
    }
    if (matchBudgetSpent) hidden = true;
    if (shownSummary) open.back().showsSummary = false;
    if (tag->name == QLatin1String("label")) {
      labelTexts.emplace_back();
      labelFor.push_back(readerAttr(*tag, "for"));
      labelStack.push_back(static_cast<int>(labelTexts.size()) - 1);
    }
    if (tag->name == QLatin1String("a") && readerHas(*tag, "href") && origin &&
        read.links.size() < kReaderMaxLinks) {
      const QUrl target = page.resolved(QUrl(readerAttr(*tag, "href").trimmed()));
      const std::string address = target.adjusted(QUrl::RemoveFragment).toString().toStdString();
      if (routerWebOrigin(address) == origin && !hidden) {
        read.links.push_back(RouterPageLink{"", address});
        linkTexts.emplace_back();
        openLink = read.links.size() - 1;
      }
    }
    const QString type = readerAttr(*tag, "type").toLower();
    const bool field = (tag->name == QLatin1String("input") &&
                        (type == QLatin1String("checkbox") || type == QLatin1String("radio"))) ||
                       tag->name == QLatin1String("select");
    if (field && fieldCount++ < kReaderMaxFields) {
      ReaderField f;
      f.id = readerAttr(*tag, "id");
      f.select = tag->name == QLatin1String("select");
      f.checked = readerHas(*tag, "checked");
      f.wrappingLabel = labelStack.empty() ? -1 : labelStack.back();
      f.hidden = hidden;
      fields.push_back(std::move(f));
      if (tag->name == QLatin1String("select")) openSelect = fields.size() - 1;
    }
    if (tag->name == QLatin1String("option") && openSelect) {
      optionSelected = readerHas(*tag, "selected");
      optionText.clear();
    }
    if (!readerVoid(tag->name) && !tag->selfClosing && open.size() < kReaderMaxDepth) {
      // A details element without "open" shows only its summary.
      const bool closedDetails = tag->name == QLatin1String("details") && !readerHas(*tag, "open");
      open.push_back(ReaderOpen{tag->name, hidden || closedDetails,
                                opaqueNow() || readerOpaque(tag->name), closedDetails && !hidden,
                                std::move(styleState)});
    }
  }

  static const QRegularExpression secretLabel(
      QStringLiteral("password|passphrase|secret|token|key|credential"),
      QRegularExpression::CaseInsensitiveOption);
  Json choices = Json::array();
  for (const ReaderField& f : fields) {
    if (f.hidden) continue;
    QStringList parts;
    for (std::size_t l = 0; l < labelTexts.size(); ++l) {
      if ((!f.id.isEmpty() && labelFor[l] == f.id) || static_cast<int>(l) == f.wrappingLabel)
        parts << labelTexts[l].simplified();
    }
    const QString label = parts.join(QLatin1Char(' ')).trimmed().left(200);
    if (label.isEmpty() || secretLabel.match(label).hasMatch()) continue;
    const QString choice = f.select ? f.selected.join(QStringLiteral(", "))
                                    : (f.checked ? QStringLiteral("on") : QStringLiteral("off"));
    choices.push_back(Json{{"label", label.toStdString()}, {"choice", choice.toStdString()}});
  }
  for (std::size_t l = 0; l < read.links.size(); ++l) {
    read.links[l].text = linkTexts[l].simplified().left(200).toStdString();
    if (read.links[l].text.empty()) read.links[l].text = read.links[l].address;
  }

  read.record = Json::object();
  read.record["origin"] = origin.value_or("");
  read.record["title"] = readerCollapse(title).left(200).toStdString();
  read.record["text"] = lines.join(QLatin1Char('\n')).left(kReaderMaxChars).toStdString();
  read.record["choices"] = std::move(choices);
  read.record["truncated"] = truncated;
  return read;
}

}  // namespace lanternwick
