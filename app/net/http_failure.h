#pragma once

#include <QByteArray>

#include <stdexcept>
#include <string>
#include <string_view>

namespace lanternwick {

// What went wrong with an HTTP request; callers branch on it (a time-out after a phase ended is
// quiet, a connection failure reads as offline, and so on).
enum class HttpFailureKind {
  status,      // the server answered with a status of 400 or higher
  timeout,     // the request, the connection or the response took longer than allowed
  connection,  // refused, reset, closed early, name not resolved, send or receive failed
  tls,         // the TLS handshake or the certificate check failed
  cancelled,   // cancelled through its token, or its client was destroyed
  client,      // the request itself is unusable (bad address, bad header) or anything else
  tooLarge,    // the body kept in memory grew past the request's `maxBodyBytes`
  framing,     // the reply's framing is broken: a Content-Length that is invalid, given twice
               // with different values, or not the length the request expects; a malformed reply
};

// "status", "timeout", "connection", "tls", "cancelled", "client", "tooLarge" or "framing".
std::string_view httpFailureKindName(HttpFailureKind kind);

// The failure of one request. `statusCode` and `body` are set for `status` failures (and keep
// what the server sent); `statusCode` also for `tooLarge` and `framing` failures once known;
// `curlCode` is the transport's own code, 0 when the transport was not involved.
class HttpFailure : public std::runtime_error {
 public:
  HttpFailure(HttpFailureKind kind, const std::string& message, int statusCode = 0,
              QByteArray body = {}, int curlCode = 0);

  HttpFailureKind kind() const { return kind_; }
  int statusCode() const { return statusCode_; }
  const QByteArray& body() const { return body_; }
  int curlCode() const { return curlCode_; }

 private:
  HttpFailureKind kind_;
  int statusCode_;
  QByteArray body_;
  int curlCode_;
};

}  // namespace lanternwick
