/*
 * Turns failure kinds into fixed names and builds the exception that carries a failed request's
 * kind, message, status, body and transport code.
 */
#include "app/net/http_failure.h"

#include <utility>

namespace lanternwick {

std::string_view httpFailureKindName(HttpFailureKind kind) {
  switch (kind) {
    case HttpFailureKind::status:
      return "status";
    case HttpFailureKind::timeout:
      return "timeout";
    case HttpFailureKind::connection:
      return "connection";
    case HttpFailureKind::tls:
      return "tls";
    case HttpFailureKind::cancelled:
      return "cancelled";
    case HttpFailureKind::client:
      return "client";
    case HttpFailureKind::tooLarge:
      return "tooLarge";
    case HttpFailureKind::framing:
      return "framing";
  }
  // Reached only by a value outside the enumerators; with no `default` above, compilers can warn
  // when a new kind lacks its case.
  return "client";
}

HttpFailure::HttpFailure(HttpFailureKind kind, const std::string& message, int statusCode,
                         QByteArray body, int curlCode)
    : std::runtime_error(message),
      kind_(kind),
      statusCode_(statusCode),
      body_(std::move(body)),
      curlCode_(curlCode) {}

}  // namespace lanternwick
