#pragma once

#include "app/features/identity/desktop_billing_identity_store.h"
#include "app/net/http_client.h"
#include "app/session/app_preferences.h"

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace lanternwick {

// The account's copy of the portable settings at "/api/account/settings" of the maker's backend:
// GET reads it, PUT replaces it. Neither ever fails: every failure (no backend, identity,
// connection, time-out, status, body) answers none.
class ProfileSettingsService {
 public:
  static constexpr const char* kPath = "/api/account/settings";
  static constexpr std::chrono::seconds kTimeout{10};

  // `apiBaseUrl` may end in one "/"; an empty one leaves the service unconfigured.
  ProfileSettingsService(std::string apiBaseUrl,
                         std::shared_ptr<DesktopBillingIdentityStore> identityStore,
                         std::string appKey);
  virtual ~ProfileSettingsService() = default;

  bool isConfigured() const { return !baseUrl_.empty(); }

  virtual QCoro::Task<std::optional<ProfileSettingsResult>> load();
  virtual QCoro::Task<std::optional<ProfileSettingsResult>> save(AppPreferences preferences);

  // Reads an answer body: an object whose "settings" is an object, else none.
  static std::optional<ProfileSettingsResult> parseAnswer(const QByteArray& body);

 private:
  QCoro::Task<std::optional<ProfileSettingsResult>> request(HttpMethod method, QByteArray body);

  std::string baseUrl_;
  std::shared_ptr<DesktopBillingIdentityStore> identityStore_;
  std::string appKey_;
  std::unique_ptr<HttpClient> http_;
};

}  // namespace lanternwick
