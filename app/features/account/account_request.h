/*
 * Builds the POST that account deletion and the incident and path run uploads hand to their HTTP
 * client.
 */
#pragma once

#include "app/features/identity/backend_request_headers.h"
#include "app/net/http_request.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

namespace lanternwick {

// A POST to the account backend in the installation's name; the caller reads every status.
inline HttpRequest accountPostRequest(const std::string& url,
                                      const DesktopBillingIdentity& identity,
                                      std::string_view appKey, QByteArray body,
                                      std::chrono::milliseconds timeout) {
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = QUrl(QString::fromStdString(url));
  request.headers = backend_request::identityAndKeyHeaders(identity, appKey, true);
  request.body = std::move(body);
  request.timeout = timeout;
  // A status other than 200 has to come back as a response: deleteAccount reads the backend's
  // "error" text from it, and postBytes compares the status code itself.
  request.throwOnHttpError = false;
  return request;
}

}  // namespace lanternwick
