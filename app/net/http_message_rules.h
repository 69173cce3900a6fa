#pragma once

#include "app/net/http_request.h"

#include <QByteArrayView>

#include <optional>
#include <string>

namespace lanternwick {

// The rules a request must follow before it is sent, and what a reply's framing fields say;
// plain functions of the message, apart from the transport.

// Why a request is unusable, or nothing when it can be sent.
std::optional<std::string> invalidRequestReason(const HttpRequest& request);

// What the Content-Length fields of a reply say: nothing, one length, or why they are unusable
// (several fields or a list that disagree, a value that is not a plain decimal number). The
// transport reads only one of them, so a reply that says two things must not be read at all.
struct AnnouncedLength {
  std::optional<qint64> length;
  std::string problem;
};

AnnouncedLength announcedLength(const HttpHeaders& headers);

// Whether a header of that name (any case) is present.
bool hasHeader(const HttpHeaders& headers, QByteArrayView name);

}  // namespace lanternwick
