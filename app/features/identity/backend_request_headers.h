#pragma once

#include "app/features/identity/desktop_billing_identity.h"
#include "app/net/http_request.h"

#include <string>
#include <string_view>

namespace lanternwick {

// The request conventions every client of the maker's backend follows: base address without one
// trailing "/", the identity headers, the application key, then the content type, all with
// lower-case names.
namespace backend_request {

inline constexpr const char* kAppKeyHeader = "x-lanternwick-app-key";

// The `appKey` build setting; never written into code.
std::string buildAppKey();

// The base address with one final "/" cut (once).
std::string withoutTrailingSlash(std::string baseUrl);

// A fresh header list from the identity's `requestHeaders`.
HttpHeaders identityHeaders(const DesktopBillingIdentity& identity);

// For clients that send both: the identity headers, the application key, and for a JSON body
// "content-type" "application/json", in this order.
HttpHeaders identityAndKeyHeaders(const DesktopBillingIdentity& identity, std::string_view appKey,
                                  bool jsonBody);

}  // namespace backend_request
}  // namespace lanternwick
