/*
 * Loads and saves the account's settings over HTTP. load() and save() differ only in method and
 * body; both go through request(), which adds the identity headers, limits time and size, and
 * passes a 200 body to parseAnswer(). An empty result is the single sign of failure, so a caller
 * cannot tell a lost connection from a malformed answer. A successful save returns the settings
 * the server answered with, not the ones sent.
 */
#include "app/session/profile_settings_service.h"

#include "app/core/json_fields.h"
#include "app/core/tolerant_json_reader.h"
#include "app/features/identity/backend_request_headers.h"

#include <QUrl>

namespace lanternwick {

ProfileSettingsService::ProfileSettingsService(
    std::string apiBaseUrl, std::shared_ptr<DesktopBillingIdentityStore> identityStore,
    std::string appKey)
    : baseUrl_(backend_request::withoutTrailingSlash(std::move(apiBaseUrl))),
      identityStore_(std::move(identityStore)),
      appKey_(std::move(appKey)),
      http_(std::make_unique<HttpClient>()) {}

QCoro::Task<std::optional<ProfileSettingsResult>> ProfileSettingsService::load() {
  return request(HttpMethod::get, QByteArray());
}

QCoro::Task<std::optional<ProfileSettingsResult>> ProfileSettingsService::save(
    AppPreferences preferences) {
  Json body = Json::object();
  body["settings"] = preferences.toJson();
  return request(HttpMethod::put, QByteArray::fromStdString(body.dump()));
}

std::optional<ProfileSettingsResult> ProfileSettingsService::parseAnswer(const QByteArray& body) {
  const auto json = parseJsonTolerant(body.toStdString());
  if (!json || !json->is_object()) return std::nullopt;
  const Json* settings = json_fields::optObject(*json, "settings");
  // Without "settings" the whole answer is rejected, while a missing "exists" just reads as false
  // and a missing "updatedAt" is left unset.
  if (!settings) return std::nullopt;
  ProfileSettingsResult result;
  result.settings = AppPreferences::fromJson(*settings);
  result.exists = json_fields::optBool(*json, "exists").value_or(false);
  if (const auto updatedAt = json_fields::optString(*json, "updatedAt")) {
    result.updatedAt = parseIso8601(*updatedAt);
  }
  return result;
}

QCoro::Task<std::optional<ProfileSettingsResult>> ProfileSettingsService::request(HttpMethod method,
                                                                                  QByteArray body) {
  // Tested before the identity store is used, so an unconfigured service neither loads nor creates
  // an identity.
  if (!isConfigured() || !identityStore_) co_return std::nullopt;
  try {
    const auto identity = co_await identityStore_->loadOrCreate();
    HttpRequest request;
    request.method = method;
    request.url = QUrl(QString::fromStdString(baseUrl_ + kPath));
    if (!request.url.isValid()) co_return std::nullopt;
    request.headers = backend_request::identityAndKeyHeaders(identity, appKey_, true);
    request.body = std::move(body);
    request.timeout = kTimeout;
    // Error statuses arrive as ordinary responses and are turned down by the status test below,
    // where even a 204 counts as failure.
    request.throwOnHttpError = false;
    request.maxBodyBytes = kDefaultMaxBodyBytes;
    const auto response = co_await http_->send(std::move(request));
    if (response.statusCode != 200) co_return std::nullopt;
    co_return parseAnswer(response.body);
  } catch (...) {
    co_return std::nullopt;
  }
}

}  // namespace lanternwick
