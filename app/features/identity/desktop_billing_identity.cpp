/*
 * Writes the identity out in two forms: headers for a request and JSON text for storage.
 */
#include "app/features/identity/desktop_billing_identity.h"

#include "app/core/json.h"

namespace lanternwick {

std::vector<std::pair<std::string, std::string>> DesktopBillingIdentity::requestHeaders() const {
  return {{"authorization", "Bearer " + token_},
          {"x-lanternwick-installation-id", installationId_}};
}

std::string DesktopBillingIdentity::toJsonText() const {
  // ordered_json keeps insertion order, so installationId is written before token.
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["installationId"] = installationId_;
  json["token"] = token_;
  return json.dump();
}

}  // namespace lanternwick
