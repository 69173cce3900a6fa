/*
 * Sends one HTTP request to a configured server and turns its JSON answer into an EcnServerResult.
 * The constructor vets the address once through configuredUrl, and run gives up at once if nothing
 * passed. The response goes through the status check, the tolerant JSON reader and
 * EcnServerResult::parse, and a miss at one of these steps ends as no result.
 */
#include "app/features/diagnostics/ecn_server_check.h"

#include "app/core/tolerant_json_reader.h"
#include "app/net/http_client.h"

#include <QString>

namespace lanternwick {

EcnServerCheck::EcnServerCheck(std::shared_ptr<HttpClient> http, const Clock& clock,
                               std::string address)
    : http_(std::move(http)), clock_(clock), url_(configuredUrl(address)) {}

std::optional<QUrl> EcnServerCheck::configuredUrl(const std::string& address) {
  const QString trimmed = QString::fromStdString(address).trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  const QUrl url(trimmed, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if (scheme == QStringLiteral("https")) return url;
  const QString host = url.host().toLower();
  if (scheme == QStringLiteral("http") &&
      (host == QStringLiteral("localhost") || host == QStringLiteral("127.0.0.1"))) {
    return url;
  }
  return std::nullopt;
}

QCoro::Task<std::optional<EcnServerResult>> EcnServerCheck::run() {
  if (!url_) co_return std::nullopt;
  HttpRequest request;
  request.url = *url_;
  // ECN is negotiated in the TCP handshake, so the connection is not to be kept open for a later
  // check to reuse.
  request.headers = {{QByteArrayLiteral("connection"), QByteArrayLiteral("close")}};
  request.timeout = kTimeout;
  // With throwing turned off, an error status reaches the check for 200 below.
  request.throwOnHttpError = false;
  request.maxBodyBytes = kAcknowledgementMaxBodyBytes;
  try {
    const HttpResponse response = co_await http_->send(std::move(request));
    if (response.statusCode != 200) co_return std::nullopt;
    const auto json = parseJsonTolerant(response.body.toStdString());
    if (!json) co_return std::nullopt;
    co_return EcnServerResult::parse(*json, DateTime::local(clock_.now()));
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

}  // namespace lanternwick
