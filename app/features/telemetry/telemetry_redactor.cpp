#include "app/features/telemetry/telemetry_redactor.h"

#include <QHostInfo>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cstdlib>

namespace lanternwick {
namespace {

struct Rule {
  QRegularExpression pattern;
  QString replacement;
  bool keepFirstGroup = false;
};

// Compiled once per process, shared by every redactor, applied in this order. Word characters
// are ASCII only (no Unicode mode).
const std::vector<Rule>& rules() {
  static const std::vector<Rule> compiled = [] {
    const auto cs = QRegularExpression::NoPatternOption;
    const auto ci = QRegularExpression::CaseInsensitiveOption;
    auto rule = [](const char* pattern, QRegularExpression::PatternOptions options,
                   const char* replacement, bool keepFirst = false) {
      return Rule{QRegularExpression(QString::fromLatin1(pattern), options),
                  QString::fromLatin1(replacement), keepFirst};
    };
    return std::vector<Rule>{
        rule(R"([\w.+-]+@[\w.-]+\.[A-Za-z]{2,})", cs, TelemetryRedactor::kEmail),
        rule(R"(\beyJ[\w-]+\.[\w-]+\.[\w-]*)", cs, TelemetryRedactor::kToken),
        // Payment keys (secret, publishable, restricted, access) and webhook secrets, code-host
        // personal and OAuth tokens, chat bot/user/app/refresh tokens.
        rule(R"(\b(?:sk|pk|rk|ak|whsec|ghp|gho|xox[bpar])[_-][A-Za-z0-9_-]{8,})", cs,
             TelemetryRedactor::kToken),
        rule(
            R"re(((?:authorization|api[_-]?key|access[_-]?token|refresh[_-]?token|token|)re"
            R"re(secret|password|passwd|pwd|credential)"?\s*[:=]\s*(?:(?:Bearer|Basic|Token)\s+)?"?))re"
            R"re(([^\s",;&}]{4,}))re",
            ci, TelemetryRedactor::kToken, true),
        // A bare "Bearer <token>" outside a labelled header.
        rule(R"((\bBearer\s+)([^\s",;&}\[]{8,}))", ci, TelemetryRedactor::kToken, true),
        // A drive path whole: folders before the last separator may hold spaces ("C:\Users\John
        // Smith\AppData\..."), the last part ends at a space. No folder name holds ":" or a
        // line break, so two paths in one sentence stay two. Before the share rule, which would
        // take the doubled backslash of a path inside JSON text for a share.
        rule(R"(\b[A-Za-z]:[\\/]+(?:[^\\/\t\r\n"',;:)<>|*?]+[\\/]+)*[^\s"',;)]*)", cs,
             TelemetryRedactor::kPath),
        rule(R"(\\\\(?:[?.]\\)?[\w.$-]+:?(?:[\\/][^\s",;)]*)*)", cs, TelemetryRedactor::kPath),
        rule(R"((?:/Users/|/home/|/var/folders/|/private/var/|/root/)[^\s"',;)]*)", cs,
             TelemetryRedactor::kPath),
        rule(R"(\b(?:[0-9A-Fa-f]{2}[:-]){5}[0-9A-Fa-f]{2}\b)", cs, TelemetryRedactor::kMac),
        // The dotted form network equipment prints (aabb.ccdd.eeff).
        rule(R"(\b[0-9A-Fa-f]{4}\.[0-9A-Fa-f]{4}\.[0-9A-Fa-f]{4}\b)", cs, TelemetryRedactor::kMac),
        rule(R"(\b(?:[0-9A-Fa-f]{1,4}:){1,7}:(?:[0-9A-Fa-f]{1,4}(?::[0-9A-Fa-f]{1,4}){0,6})?)"
             R"((?:%\w+)?|\b(?:[0-9A-Fa-f]{1,4}:){3,7}[0-9A-Fa-f]{1,4}(?:%\w+)?)",
             cs, TelemetryRedactor::kIp),
        rule(R"(\b(?:\d{1,3}\.){3}\d{1,3}\b)", cs, TelemetryRedactor::kIp),
        rule(R"(\b(?![A-Z_]{32,}\b)[A-Za-z0-9+_-]{32,}={0,2}\b)", cs, TelemetryRedactor::kToken),
    };
  }();
  return compiled;
}

// Whether `text` can hold anything the rules above take: each rule needs one of these characters
// (an address's "@", a dotted or colon form, "=" after a label, a path's separator, a key's "_" or
// "-", the space after "Bearer") or a run of 32 characters. Most texts sent (a screen's name, an
// event's short values) have none, and the rules are then not compiled for them, which costs
// milliseconds at the first use. A new rule keeps this list true.
bool mayMatchARule(const QString& text) {
  if (text.size() >= 32) return true;
  for (const QChar c : text) {
    if (c.isSpace()) return true;
    switch (c.unicode()) {
      case u'@':
      case u'.':
      case u':':
      case u'=':
      case u'/':
      case u'\\':
      case u'_':
      case u'-':
        return true;
      default:
        break;
    }
  }
  return false;
}

// Only letters glue a name into a longer word: digits, "_", ".", "-" and path separators are
// where names meet suffixes ("alice2", "alice_backup", "alice.old").
bool isGluingLetter(QChar c) {
  return c.isLetter();
}

// Replaces occurrences not glued to other letters, so a name that is also a common word does not
// eat the middle of longer words ("Mark" leaves "benchmark" alone).
void replaceWholeWord(QString& text, const QString& needle, const QString& replacement) {
  if (needle.isEmpty()) return;
  qsizetype from = 0;
  while ((from = text.indexOf(needle, from)) >= 0) {
    const qsizetype end = from + needle.size();
    const bool startOk =
        from == 0 || !isGluingLetter(text[from - 1]) || !isGluingLetter(needle.front());
    const bool endOk =
        end == text.size() || !isGluingLetter(text[end]) || !isGluingLetter(needle.back());
    if (startOk && endOk) {
      text.replace(from, needle.size(), replacement);
      from += replacement.size();
    } else {
      from = end;
    }
  }
}

// A short host name counts only as a word of its own: no letter, digit or "_" beside it.
bool isHostGlue(QChar c) {
  return c.isLetterOrNumber() || c == QLatin1Char('_');
}

void replaceStandaloneWord(QString& text, const QString& needle, const QString& replacement) {
  if (needle.isEmpty()) return;
  qsizetype from = 0;
  while ((from = text.indexOf(needle, from, Qt::CaseInsensitive)) >= 0) {
    const qsizetype end = from + needle.size();
    const bool alone = (from == 0 || !isHostGlue(text[from - 1])) &&
                       (end == text.size() || !isHostGlue(text[end]));
    if (alone) {
      text.replace(from, needle.size(), replacement);
      from += replacement.size();
    } else {
      from = end;
    }
  }
}

// Through Qt, which reads the wide environment on Windows: std::getenv gives the ANSI code page
// there, and a user named "Jörg" would then never match the UTF-8 texts being redacted.
std::string env(const char* name) {
  return qEnvironmentVariable(name).toStdString();
}

// The 8.3 short form Windows derives from a long name ("Annabelle Smith" -> "ANNABE~1").
std::string shortName(const std::string& name) {
  std::string compact;
  for (char c : name) {
    if (c == ' ' || c == '.') continue;
    compact.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  if (compact.size() <= 8 && compact.size() == name.size()) return {};
  return compact.substr(0, 6) + "~1";
}

}  // namespace

TelemetryRedactor::TelemetryRedactor(const std::vector<std::string>& localIdentifiers) {
  for (const auto& id : localIdentifiers) addLocalIdentifier(id);
}

TelemetryRedactor TelemetryRedactor::forThisMachine() {
  TelemetryRedactor redactor;
  for (const char* name : {"USERNAME", "USER", "USERPROFILE", "HOME", "COMPUTERNAME"}) {
    redactor.addLocalIdentifier(env(name));
  }
  redactor.addHostName(env("COMPUTERNAME"));
  redactor.addHostName(QHostInfo::localHostName().toStdString());
  // Short forms appear in temporary-folder paths and old tools' output.
  for (const char* name : {"USERNAME", "USER"}) {
    const auto shortForm = shortName(env(name));
    if (!shortForm.empty()) redactor.addLocalIdentifier(shortForm);
  }
  return redactor;
}

void TelemetryRedactor::addLocalIdentifier(const std::string& text) {
  const std::string trimmed = QString::fromStdString(text).trimmed().toStdString();
  if (QString::fromStdString(trimmed).size() < 4) return;
  if (std::find(identifiers_.begin(), identifiers_.end(), trimmed) != identifiers_.end()) return;
  identifiers_.push_back(trimmed);
  std::stable_sort(identifiers_.begin(), identifiers_.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

void TelemetryRedactor::addHostName(const std::string& text) {
  const QString trimmed = QString::fromStdString(text).trimmed();
  // The name alone as well as the full one: "mark-pc" is how "mark-pc.home.arpa" shows up.
  for (const QString& name : {trimmed, trimmed.section(QLatin1Char('.'), 0, 0)}) {
    if (name.size() >= 4) {
      addLocalIdentifier(name.toStdString());
    } else if (name.size() >= 2) {
      const std::string form = name.toStdString();
      if (std::find(shortHostNames_.begin(), shortHostNames_.end(), form) == shortHostNames_.end())
        shortHostNames_.push_back(form);
    }
  }
}

std::string TelemetryRedactor::redact(const std::optional<std::string>& text) const {
  if (!text || text->empty()) return {};
  QString out = QString::fromStdString(*text);
  const QString local = QString::fromLatin1(kLocal);
  for (const auto& id : identifiers_) {
    const QString exact = QString::fromStdString(id);
    std::vector<QString> forms{exact};
    if (exact.toLower() != exact) forms.push_back(exact.toLower());
    if (exact.toUpper() != exact) forms.push_back(exact.toUpper());
    // Paths also travel inside JSON text, with every backslash doubled.
    if (exact.contains(QLatin1Char('\\'))) {
      for (std::size_t i = 0, n = forms.size(); i < n; ++i) {
        QString escaped = forms[i];
        escaped.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
        forms.push_back(escaped);
      }
    }
    for (const auto& form : forms) replaceWholeWord(out, form, local);
  }
  for (const auto& host : shortHostNames_)
    replaceStandaloneWord(out, QString::fromStdString(host), local);
  if (!mayMatchARule(out)) return out.toStdString();
  for (const auto& rule : rules()) {
    if (!rule.keepFirstGroup) {
      out.replace(rule.pattern, rule.replacement);
      continue;
    }
    QString result;
    qsizetype last = 0;
    auto it = rule.pattern.globalMatch(out);
    while (it.hasNext()) {
      const auto match = it.next();
      result += out.mid(last, match.capturedStart(0) - last);
      result += match.captured(1);
      result += rule.replacement;
      last = match.capturedEnd(0);
    }
    result += out.mid(last);
    out = result;
  }
  return out.toStdString();
}

nlohmann::ordered_json TelemetryRedactor::redactValue(const nlohmann::ordered_json& value,
                                                      int depth) const {
  if (depth > 4) return nullptr;
  if (value.is_string()) return redact(value.get<std::string>());
  if (value.is_number() || value.is_boolean() || value.is_null()) return value;
  if (value.is_object()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [key, item] : value.items()) out[redact(key)] = redactValue(item, depth + 1);
    return out;
  }
  if (value.is_array()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& item : value) out.push_back(redactValue(item, depth + 1));
    return out;
  }
  return redact(value.dump());
}

nlohmann::ordered_json TelemetryRedactor::redactMetadata(const nlohmann::ordered_json& map) const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (!map.is_object()) return out;
  for (const auto& [key, item] : map.items()) out[redact(key)] = redactValue(item, 0);
  return out;
}

}  // namespace lanternwick
