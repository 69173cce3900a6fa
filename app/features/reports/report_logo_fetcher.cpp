#include "app/features/reports/report_logo_fetcher.h"

#include "app/net/http_client.h"

#include <QHostAddress>
#include <QUrl>

namespace lanternwick {
namespace {

bool logoAddressAllowed(const QUrl& url, bool allowLoopbackHttp) {
  if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return false;
  if (url.scheme() == QStringLiteral("https")) return true;
  return allowLoopbackHttp && url.scheme() == QStringLiteral("http") &&
         QHostAddress(url.host()).isLoopback();
}

}  // namespace

ReportLogoFetcher::ReportLogoFetcher() : ReportLogoFetcher(Options{}) {}

ReportLogoFetcher::ReportLogoFetcher(Options options)
    : options_(options), client_(std::make_unique<HttpClient>()) {}

ReportLogoFetcher::~ReportLogoFetcher() = default;

QCoro::Task<std::optional<ReportLogo>> ReportLogoFetcher::fetch(std::string url) {
  const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
  if (!logoAddressAllowed(address, options_.allowLoopbackHttp)) co_return std::nullopt;
  HttpRequest request;
  request.url = address;
  request.timeout = options_.timeout;
  // A body past the limit fails the transfer, so an endless answer is never held.
  request.maxBodyBytes = static_cast<qint64>(ReportLogo::maxBytes);
  request.throwOnHttpError = true;
  auto sending = client_->send(std::move(request));
  HttpResponse response;
  try {
    response = co_await std::move(sending);
  } catch (...) {
    // A failed, refused, too large or late answer: the report goes out without a logo.
    co_return std::nullopt;
  }
  // Only what came back is used from here: the fetcher may be gone.
  if (response.statusCode < 200 || response.statusCode >= 300) co_return std::nullopt;
  const auto* data = reinterpret_cast<const std::uint8_t*>(response.body.constData());
  const std::span<const std::uint8_t> bytes(data, static_cast<std::size_t>(response.body.size()));
  co_return ReportLogo::fromImageBytes(bytes);
}

}  // namespace lanternwick
