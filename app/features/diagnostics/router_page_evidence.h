#pragma once

#include "app/core/tolerant_json_reader.h"

#include <functional>
#include <optional>
#include <string>

namespace lanternwick {

// Guards and shapes what the router review may read from the router's own web page: which
// addresses may be opened at all, whether the page in view still belongs to the chosen router,
// and the redacted, plainly untrusted evidence text made from the page's visible text and named
// switches.

inline constexpr const char* kRouterPageMovedAway =
    "The browser moved away from the chosen router.";
inline constexpr const char* kRouterPageTruncated = "[Page review truncated]";
inline constexpr std::size_t kRouterPageEvidenceMaxChars = 12000;

using EvidenceRedaction = std::function<std::string(const std::string&)>;

// The router address for what the user typed ("http://" put in front when no scheme is given):
// http or https, no user information, query or fragment, and a host that is an IPv4 literal of
// 10/8, 172.16/12 or 192.168/16. None otherwise.
std::optional<std::string> localRouterUri(const std::string& typed);

// "scheme://host[:port]" of an http or https address (the port only when not the scheme's
// default), none for anything else.
std::optional<std::string> routerWebOrigin(const std::string& address);

// The page in view has the chosen router's origin (scheme, host and port).
bool sameRouterOrigin(const std::string& routerAddress, const std::string& pageAddress);

// The evidence text of a page record captured on `pageAddress`, passed through `redact` and cut
// to 12000 characters. Throws std::runtime_error(kRouterPageMovedAway) when the record is not an
// object of that origin.
std::string routerPageEvidence(const Json& record, const std::string& pageAddress,
                               const EvidenceRedaction& redact);
// The same for the record's JSON text; text that is not JSON throws the decoder's failure.
std::string routerPageEvidence(const std::string& recordText, const std::string& pageAddress,
                               const EvidenceRedaction& redact);

// Keeps the first `maxChars` characters (UTF-16 units, never half a pair) and marks the cut.
std::string capRouterPageEvidence(const std::string& text,
                                  std::size_t maxChars = kRouterPageEvidenceMaxChars);

}  // namespace lanternwick
