/*
 * Judges a request's fields and a reply's Content-Length without changing either. A request is
 * checked in a fixed order (address, body, headers, multipart parts), and the first broken rule
 * gives the returned text; no text means it passed. On the reply side, the Content-Length fields
 * are folded into one length or a problem, which `Transfer::checkFraming` turns into a framing
 * abort.
 */
#include "app/net/http_message_rules.h"

#include <algorithm>
#include <cstring>

namespace lanternwick {
namespace {

bool isTokenChar(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  // `strchr` also finds the list's own terminator, so without the second test a NUL would count as
  // a token character.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool hasLineBreakOrNul(QByteArrayView text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

}  // namespace

std::optional<std::string> invalidRequestReason(const HttpRequest& request) {
  const QUrl& url = request.url;
  if (!url.isValid()) return "the request address is not a valid URL";
  const QString scheme = url.scheme();
  if (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")) {
    return "the request address must use http or https";
  }
  if (url.host().isEmpty()) return "the request address has no host";
  // An empty `body` or `multipart` is not counted, so a GET with empty bytes passes; a repeated
  // block counts even when its length is 0.
  const int bodyForms = (request.body.isEmpty() ? 0 : 1) + (request.uploadSource ? 1 : 0) +
                        (request.multipart.empty() ? 0 : 1) + (request.repeatedBody ? 1 : 0);
  if (bodyForms > 1) {
    return "a request carries one body: bytes, a stream, multipart parts or a repeated block";
  }
  if (request.repeatedBody &&
      (request.repeatedBody->block.isEmpty() || request.repeatedBody->length < 0)) {
    return "a repeated body needs a block and a length that is not negative";
  }
  if (request.uploadLength && (!request.uploadSource || *request.uploadLength < 0)) {
    return "an upload length needs a streamed body and cannot be negative";
  }
  if (bodyForms > 0 && (request.method == HttpMethod::get || request.method == HttpMethod::head)) {
    return "GET and HEAD requests carry no body";
  }
  for (const auto& [name, value] : request.headers) {
    if (name.isEmpty() || !std::all_of(name.begin(), name.end(), isTokenChar)) {
      return "a header name is empty or not a token";
    }
    if (hasLineBreakOrNul(value)) return "a header value contains a line break";
  }
  for (const MultipartPart& part : request.multipart) {
    if (part.name.isEmpty() || hasLineBreakOrNul(part.name) || hasLineBreakOrNul(part.fileName) ||
        hasLineBreakOrNul(part.contentType)) {
      return "a multipart part has an empty name or a line break in its name, file name or type";
    }
  }
  return std::nullopt;
}

AnnouncedLength announcedLength(const HttpHeaders& headers) {
  AnnouncedLength result;
  for (const auto& [name, value] : headers) {
    // An exact comparison is enough for replies, since `Transfer::onHeader` stores names in lower
    // case.
    if (name != "content-length") continue;
    for (const QByteArray& piece : value.split(',')) {
      const QByteArray text = piece.trimmed();
      const bool digits =
          std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
      // 18 digits always fit a `qint64`, so the conversion below cannot overflow; leading zeros
      // count towards the 18. The empty piece after the comma in `5,` is refused, and so is a
      // sign.
      if (text.isEmpty() || text.size() > 18 || !digits) {
        result.problem = "invalid Content-Length \"" + value.left(40).toStdString() + "\"";
        return result;
      }
      const qint64 length = text.toLongLong();
      // Equal repeats are accepted, in one field or several: `5, 5` gives 5, while `5, 6` is a
      // problem.
      if (result.length && *result.length != length) {
        result.problem = "contradictory Content-Length values " + std::to_string(*result.length) +
                         " and " + std::to_string(length);
        return result;
      }
      result.length = length;
    }
  }
  return result;
}

bool hasHeader(const HttpHeaders& headers, QByteArrayView name) {
  return std::any_of(headers.begin(), headers.end(), [name](const auto& field) {
    return field.first.compare(name, Qt::CaseInsensitive) == 0;
  });
}

}  // namespace lanternwick
