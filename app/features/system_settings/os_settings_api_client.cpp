/*
 * Fetches the settings recommendations with at most two attempts, then parses the reply. A
 * timeout, a connection failure or a 5xx status earns the second attempt; other failures go to the
 * caller at once.
 */
#include "app/features/system_settings/os_settings_api_client.h"

#include "app/net/http_failure.h"

#include <stdexcept>

namespace lanternwick {

OsSettingsApiClient::OsSettingsApiClient(HttpClient& http, QUrl baseUrl,
                                         std::chrono::milliseconds attemptTimeout)
    : http_(http), baseUrl_(std::move(baseUrl)), attemptTimeout_(attemptTimeout) {}

QCoro::Task<OsSettingsResponse> OsSettingsApiClient::fetchSettingsRecommendations() {
  QUrl url = baseUrl_;
  // Trailing slashes are removed before the path is added, so a base of "/v1/" gives
  // "/v1/api/os-settings" without a double slash.
  QString path = url.path();
  while (path.endsWith(QLatin1Char('/'))) path.chop(1);
  url.setPath(path + QStringLiteral("/api/os-settings"));
  HttpResponse kept;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    HttpRequest request;
    request.method = HttpMethod::get;
    request.url = url;
    request.timeout = attemptTimeout_;
    // Keeps error statuses as ordinary replies, so the loop can see a 5xx and retry.
    request.throwOnHttpError = false;
    try {
      kept = co_await http_.send(std::move(request));
    } catch (const HttpFailure& failure) {
      const bool transport = failure.kind() == HttpFailureKind::timeout ||
                             failure.kind() == HttpFailureKind::connection;
      if (attempt == 1 && transport) continue;
      throw;
    }
    if (kept.statusCode < 500) break;
  }
  // Also catches a 5xx left over from the second attempt.
  if (kept.statusCode >= 400) {
    throw std::runtime_error("Failed to fetch /api/os-settings: " +
                             std::to_string(kept.statusCode));
  }
  const auto body = parseJsonTolerant(kept.body.toStdString());
  if (!body) throw std::invalid_argument("The settings reply is not JSON.");
  co_return OsSettingsResponse::fromJson(*body);
}

}  // namespace lanternwick
