#pragma once

// The state of one request inside HttpClient and libcurl's callbacks for it. Private to
// app/net: it exposes curl.

#include "app/net/curl_library.h"
#include "app/net/http_client.h"

#include <QTimer>

#include <coroutine>
#include <exception>
#include <optional>
#include <string>

#include <curl/curl.h>

namespace lanternwick {

// libcurl's functions: loaded by the time a client has a multi handle or a transfer a handle.
inline const CurlLibrary& curl() {
  return *curlLibrary();
}

enum class HttpClient::Abort {
  none,
  cancelled,
  responseTimeout,
  sinkStopped,
  callbackThrew,
  sourceFailed,
  clientClosed,
  tooLarge,
  framing,
};

struct HttpClient::Transfer {
  quint64 id = 0;
  CURL* easy = nullptr;
  HttpRequest request;
  QByteArray url;
  curl_slist* headerList = nullptr;
  curl_mime* mime = nullptr;
  qint64 uploadOffset = 0;
  // What the transport's upload buffer holds of a repeated body: where it starts, at which
  // offset of the block, and how many bytes.
  const char* repeatBuffer = nullptr;
  qint64 repeatPhase = 0;
  qint64 repeatBytes = 0;
  bool bodyStarted = false;
  HttpClient* owner = nullptr;
  // The connection the transfer runs on, once the transport has named it.
  std::optional<curl_socket_t> socket;
  bool headDelivered = false;  // trailers of a chunked body end with a blank line too
  bool sinkTakesBody = false;
  QTimer* responseTimer = nullptr;
  quint64 cancelSubscription = 0;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  HttpResponse response;
  Abort abort = Abort::none;
  std::string abortDetail;
  std::exception_ptr callbackError;
  std::optional<HttpFailure> failure;
  bool done = false;
  std::coroutine_handle<> waiter;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() { releaseResources(); }

  bool cancelRequested() const {
    return request.cancellation && request.cancellation->isCancelled();
  }

  void fail(HttpFailureKind kind, const std::string& message, int curlCode = 0) {
    failure.emplace(kind, message, 0, QByteArray(), curlCode);
  }

  // Frees what the transport holds; the handle must already be out of the multi handle.
  void releaseResources();

  // A 2xx reply to a request that asked for an exact body length.
  bool expectsLength() const {
    return request.expectedBodyBytes && request.method != HttpMethod::head &&
           response.statusCode >= 200 && response.statusCode < 300;
  }
  // The framing of the final reply, checked before a body byte is taken.
  bool checkFraming();
  bool abortWith(Abort reason, std::string detail) {
    abort = reason;
    abortDetail = std::move(detail);
    return false;
  }

  size_t readBody(char* buffer, qint64 capacity);
  size_t readRepeated(char* buffer, qint64 capacity);
  size_t sourceFailed(const char* detail) {
    abort = Abort::sourceFailed;
    abortDetail = detail;
    return CURL_READFUNC_ABORT;
  }

  // libcurl's per-transfer callbacks.
  static size_t onHeader(char* data, size_t size, size_t count, void* user);
  static size_t onWrite(char* data, size_t size, size_t count, void* user);
  static size_t onRead(char* buffer, size_t size, size_t count, void* user);
  static int onSeek(void* user, curl_off_t offset, int origin);
  static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
};

}  // namespace lanternwick
