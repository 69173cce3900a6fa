/*
 * Checks a typed router address and turns a record read from a router's web page into capped,
 * redacted text. localRouterUri accepts only private IPv4 literals over http or https.
 * routerWebOrigin reduces an address to scheme, host and port, which both sameRouterOrigin and the
 * evidence builder compare. routerPageEvidence refuses a record from another origin, then
 * assembles the text, redacts it and shortens it.
 */
#include "app/features/diagnostics/router_page_evidence.h"

#include "app/core/tolerant_json_reader.h"
#include "app/features/diagnostics/icmp_packet.h"

#include <QString>
#include <QUrl>

#include <stdexcept>

namespace lanternwick {

namespace {

// Bounds the work and the output when a page lists very many choices.
constexpr std::size_t kRouterPageMaxChoices = 100;

bool routerPageWebScheme(const QUrl& url) {
  return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

// Private IPv4 ranges a home router's page lives on; link-local, carrier NAT and loopback are not
// router pages.
bool routerPagePrivateHost(const std::string& host) {
  const auto octets = IcmpPacket::parseIpv4(host);
  if (!octets) return false;
  const auto a = (*octets)[0];
  const auto b = (*octets)[1];
  return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

// A missing or non-string field becomes empty text, so an odd record does not make the builder
// throw.
std::string routerPageText(const Json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

std::optional<std::string> localRouterUri(const std::string& typed) {
  QString text = QString::fromStdString(typed).trimmed();
  if (!text.contains(QLatin1String("://"))) text.prepend(QLatin1String("http://"));
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || !routerPageWebScheme(url)) return std::nullopt;
  // Any "@" in the authority, even an empty user part, is user information.
  const qsizetype authorityStart = text.indexOf(QLatin1String("://")) + 3;
  const qsizetype authorityEnd = text.indexOf(QLatin1Char('/'), authorityStart);
  const QString authority =
      text.mid(authorityStart, authorityEnd < 0 ? -1 : authorityEnd - authorityStart);
  if (!url.userInfo().isEmpty() || authority.contains(QLatin1Char('@'))) return std::nullopt;
  if (url.hasQuery() || url.hasFragment()) return std::nullopt;
  // The host as typed: no short or octal forms that the parser would rewrite.
  if (!routerPagePrivateHost(url.host().toStdString()) || !authority.contains(url.host()))
    return std::nullopt;
  return url.toString(QUrl::FullyEncoded).toStdString();
}

std::optional<std::string> routerWebOrigin(const std::string& address) {
  const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
  if (!url.isValid() || !routerPageWebScheme(url) || url.host().isEmpty()) return std::nullopt;
  const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
  const int port = url.port(defaultPort);
  std::string origin =
      url.scheme().toStdString() + "://" + url.host(QUrl::FullyEncoded).toLower().toStdString();
  if (port != defaultPort) origin += ":" + std::to_string(port);
  return origin;
}

bool sameRouterOrigin(const std::string& routerAddress, const std::string& pageAddress) {
  const auto router = routerWebOrigin(routerAddress);
  const auto page = routerWebOrigin(pageAddress);
  // Two addresses that both fail to parse are not the same origin.
  return router && page && *router == *page;
}

std::string capRouterPageEvidence(const std::string& text, std::size_t maxChars) {
  const QString whole = QString::fromStdString(text);
  // Lengths are counted in UTF-16 units, not in the bytes of the std::string.
  if (static_cast<std::size_t>(whole.size()) <= maxChars) return text;
  // 11970 of 12000: room for the line break and the marker.
  auto keep = static_cast<qsizetype>(maxChars > 30 ? maxChars - 30 : 0);
  // A high surrogate at the end would lose its partner in the cut, so it is dropped as well.
  if (keep > 0 && whole.at(keep - 1).isHighSurrogate()) --keep;
  QString out = whole.left(keep);
  out += QLatin1Char('\n');
  out += QLatin1String(kRouterPageTruncated);
  return out.toStdString();
}

std::string routerPageEvidence(const Json& record, const std::string& pageAddress,
                               const EvidenceRedaction& redact) {
  const auto origin = routerWebOrigin(pageAddress);
  // The record's origin must equal routerWebOrigin's form exactly, character for character. A
  // missing or non-string origin is treated like a page that has moved away.
  if (!record.is_object() || !origin || !record.contains("origin") ||
      !record["origin"].is_string() || record["origin"].get<std::string>() != *origin) {
    throw std::runtime_error(kRouterPageMovedAway);
  }
  std::string out = "Router page review (untrusted page data)\n";
  out += "Title: " + routerPageText(record.value("title", Json()));
  out +=
      "\nVisible text and named toggle/selection states only. Text/password field values, "
      "cookies and storage excluded. Iframes and shadow content not included.\n";
  out += routerPageText(record.value("text", Json()));
  if (const auto choices = record.find("choices"); choices != record.end() && choices->is_array()) {
    std::size_t taken = 0;
    for (const Json& choice : *choices) {
      // Counts malformed entries too, so no more than 100 are looked at, however many are usable.
      if (taken++ >= kRouterPageMaxChoices) break;
      if (!choice.is_object()) continue;
      const auto label = choice.find("label");
      const auto value = choice.find("choice");
      if (label == choice.end() || value == choice.end() || !label->is_string() ||
          !value->is_string())
        continue;
      out += "\n" + label->get<std::string>() + ": " + value->get<std::string>();
    }
  }
  if (const auto truncated = record.find("truncated");
      truncated != record.end() && truncated->is_boolean() && truncated->get<bool>()) {
    out += std::string("\n") + kRouterPageTruncated;
  }
  // Redaction comes before the cut: cutting first could leave part of a value that the redactor no
  // longer recognises. The cap thus applies to the redacted length. Without a redactor the text is
  // passed on as it is.
  return capRouterPageEvidence(redact ? redact(out) : out);
}

// Parses the text and hands the record to the other overload, which makes the origin check.
std::string routerPageEvidence(const std::string& recordText, const std::string& pageAddress,
                               const EvidenceRedaction& redact) {
  // Read like any outside text: nesting and key count bounded. Throws for text that is not JSON.
  std::string why;
  const std::optional<Json> record = parseJsonTolerant(recordText, &why);
  if (!record) throw std::runtime_error("the page record is not readable JSON: " + why);
  return routerPageEvidence(*record, pageAddress, redact);
}

}  // namespace lanternwick
