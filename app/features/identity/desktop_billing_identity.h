#pragma once

#include <string>
#include <utility>
#include <vector>

namespace lanternwick {

// This installation's identity towards the maker's backend: a version-4 UUID and a bearer
// token. The token is a secret: it goes only into request headers and the key store, never into
// logs, telemetry or error texts.
class DesktopBillingIdentity {
 public:
  DesktopBillingIdentity(std::string installationId, std::string token)
      : installationId_(std::move(installationId)), token_(std::move(token)) {}

  const std::string& installationId() const { return installationId_; }
  const std::string& token() const { return token_; }

  // "authorization" ("Bearer " and the token), then "x-lanternwick-installation-id". Callers
  // copy it into a fresh header list per request and add their own headers after it.
  std::vector<std::pair<std::string, std::string>> requestHeaders() const;

  // The stored form, compact: {"installationId": ..., "token": ...}.
  std::string toJsonText() const;

  friend bool operator==(const DesktopBillingIdentity&, const DesktopBillingIdentity&) = default;

 private:
  std::string installationId_;
  std::string token_;
};

}  // namespace lanternwick
