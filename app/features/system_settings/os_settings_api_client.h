#pragma once

#include "app/features/system_settings/os_settings_models.h"
#include "app/net/http_client.h"

#include <QCoroTask>
#include <QUrl>

#include <chrono>
#include <string>

namespace lanternwick {

// Fetches the recommended settings and profiles from the backend: a plain GET without identity
// or key, at most two attempts of 8 s each (the second only after a server error, a time-out or
// a connection failure).
class OsSettingsApiClient {
 public:
  OsSettingsApiClient(HttpClient& http, QUrl baseUrl,
                      std::chrono::milliseconds attemptTimeout = std::chrono::seconds(8));
  virtual ~OsSettingsApiClient() = default;

  virtual QCoro::Task<OsSettingsResponse> fetchSettingsRecommendations();

 private:
  HttpClient& http_;
  QUrl baseUrl_;
  std::chrono::milliseconds attemptTimeout_;
};

}  // namespace lanternwick
