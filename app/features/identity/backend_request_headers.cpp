/*
 * Builds the headers for backend requests; identityAndKeyHeaders extends the list from
 * identityHeaders, so the identity always comes first.
 */
#include "app/features/identity/backend_request_headers.h"

#include "lanternwick/build_settings.h"

namespace lanternwick::backend_request {

std::string buildAppKey() {
  return build_settings::kAppKey;
}

std::string withoutTrailingSlash(std::string baseUrl) {
  // back() on an empty text is undefined, hence the check first. "host/" becomes "host", but
  // "host//" keeps one slash.
  if (!baseUrl.empty() && baseUrl.back() == '/') baseUrl.pop_back();
  return baseUrl;
}

HttpHeaders identityHeaders(const DesktopBillingIdentity& identity) {
  HttpHeaders headers;
  for (const auto& [name, value] : identity.requestHeaders()) {
    headers.emplace_back(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
  }
  return headers;
}

HttpHeaders identityAndKeyHeaders(const DesktopBillingIdentity& identity, std::string_view appKey,
                                  bool jsonBody) {
  HttpHeaders headers = identityHeaders(identity);
  // The size is passed because a string_view need not end in a null byte.
  headers.emplace_back(QByteArray(kAppKeyHeader),
                       QByteArray(appKey.data(), static_cast<qsizetype>(appKey.size())));
  if (jsonBody) headers.emplace_back(QByteArray("content-type"), QByteArray("application/json"));
  return headers;
}

}  // namespace lanternwick::backend_request
