#pragma once

#include "app/net/cancellation_token.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace lanternwick {

class UploadMeter;

enum class HttpMethod { get, head, post, put, del };

// Header fields in the order they are sent (requests) or arrived (responses).
using HttpHeaders = std::vector<std::pair<QByteArray, QByteArray>>;

// Receives the body of a response chunk by chunk, with the response's status code, while it
// arrives. The chunk is only valid during the call. Return false to stop reading: the transfer
// ends and the request completes with what has arrived so far (`HttpResponse::stoppedBySink`).
// Runs on the client's thread inside the transfer: it must not destroy the client.
using DownloadSink = std::function<bool(int statusCode, QByteArrayView chunk)>;

// Sees the status code and header fields of the final response once they have arrived, before
// any body byte. Return false to leave the body unread: the transfer ends and the request
// completes with `HttpResponse::stoppedBySink`. Runs on the client's thread inside the transfer:
// it must not destroy the client.
using ResponseHeadSink = std::function<bool(int statusCode, const HttpHeaders& headers)>;

// Asked for the next piece of a streamed request body: writes at most `buffer.size()` bytes into
// `buffer` and returns how many it wrote; 0 ends the body, a negative value fails the request.
using UploadSource = std::function<qint64(std::span<char> buffer)>;

// A body of `length` bytes made of `block` repeated: the load of a speed test. Once the
// transport's buffer holds the block, the block is not copied into it again.
struct RepeatedBody {
  QByteArray block;
  qint64 length = 0;
};

// One part of a multipart/form-data body: a text field (no file name) or a file.
struct MultipartPart {
  QByteArray name;
  QByteArray data;
  QByteArray fileName;     // empty: a plain field
  QByteArray contentType;  // empty: none given
};

// Backend replies are small JSON documents; this is far above any of them and far below what a
// reply that never ends would otherwise make us hold.
inline constexpr qint64 kDefaultMaxBodyBytes = 4LL * 1024 * 1024;
// For replies that only acknowledge what was sent (an upload, a telemetry batch, a result).
inline constexpr qint64 kAcknowledgementMaxBodyBytes = 16LL * 1024;

struct HttpRequest {
  HttpMethod method = HttpMethod::get;
  QUrl url;
  HttpHeaders headers;

  // At most one of the four body forms may be used, and only with POST, PUT or DELETE.
  QByteArray body;                     // sent as it is; shared, never copied whole
  UploadSource uploadSource;           // streamed body
  std::optional<qint64> uploadLength;  // length of the streamed body; absent: chunked
  std::vector<MultipartPart> multipart;
  std::optional<RepeatedBody> repeatedBody;

  // Whole request, from start to the last body byte.
  std::optional<std::chrono::milliseconds> timeout;
  // Until the connection is established.
  std::optional<std::chrono::milliseconds> connectTimeout;
  // Until the status line and header fields of the response have arrived.
  std::optional<std::chrono::milliseconds> responseTimeout;

  // Off: no "Accept-Encoding" is sent (unless given in `headers`) and bodies arrive as sent.
  bool decompress = false;
  // A status of 400 or higher fails the request with an `HttpFailure` of kind `status` that keeps
  // the body (the sink is not called for it). Off: the response is returned like any other.
  bool throwOnHttpError = true;

  // The most body bytes kept in memory: `HttpResponse::body`, or the body of a `status` failure
  // (also when a download sink is set, since an error body is kept, not given to the sink). A
  // body that grows past it fails the request with kind `tooLarge`. Bytes given to a sink are not
  // kept and do not count.
  qint64 maxBodyBytes = kDefaultMaxBodyBytes;
  // Set: a successful (2xx) reply must carry exactly this many body bytes. A Content-Length that
  // says otherwise, or a body that ends at another length, fails with kind `framing`; a body
  // the sink stopped early is not checked.
  std::optional<qint64> expectedBodyBytes;

  DownloadSink downloadSink;  // set: the body goes here and `HttpResponse::body` stays empty
  // Set: follows how much of the body has crossed the link while it is sent.
  std::shared_ptr<UploadMeter> uploadMeter;
  ResponseHeadSink responseHeadSink;
  std::optional<CancellationToken> cancellation;
};

}  // namespace lanternwick
