#include "app/net/http_client_transfer.h"

#include "app/net/http_message_rules.h"
#include "app/net/upload_meter.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>

namespace lanternwick {

namespace {

// A body whose announced length is larger than this grows as it arrives instead of being
// reserved up front, so a hostile length cannot make us allocate it.
constexpr curl_off_t kMaxReserveBytes = 64LL * 1024 * 1024;

}  // namespace

// Frees what the transport holds; the handle must already be out of the multi handle.
void HttpClient::Transfer::releaseResources() {
  if (request.cancellation) request.cancellation->unsubscribe(cancelSubscription);
  cancelSubscription = 0;
  if (responseTimer != nullptr) {
    responseTimer->stop();
    QObject::disconnect(responseTimer, nullptr, nullptr, nullptr);
    // It may be the very timer whose time-out brought us here.
    responseTimer->deleteLater();
    responseTimer = nullptr;
  }
  if (easy != nullptr) curl().easyCleanup(std::exchange(easy, nullptr));
  if (mime != nullptr) curl().mimeFree(std::exchange(mime, nullptr));
  if (headerList != nullptr) curl().slistFreeAll(std::exchange(headerList, nullptr));
}

size_t HttpClient::Transfer::onHeader(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<Transfer*>(user);
  const size_t length = size * count;
  QByteArrayView line(data, static_cast<qsizetype>(length));
  while (!line.isEmpty() && (line.back() == '\n' || line.back() == '\r')) line.chop(1);
  if (line.startsWith("HTTP/")) {
    // A new header block: an interim (1xx) block is replaced by the final one.
    self->response.headers.clear();
  } else if (line.isEmpty()) {
    long status = 0;
    curl().easyGetinfo(self->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) {
      self->response.statusCode = static_cast<int>(status);
      if (self->responseTimer != nullptr) self->responseTimer->stop();
      if (!self->checkFraming()) return 0;
      if (self->request.responseHeadSink && !std::exchange(self->headDelivered, true)) {
        try {
          if (!self->request.responseHeadSink(self->response.statusCode, self->response.headers)) {
            self->abort = Abort::sinkStopped;
            return 0;
          }
        } catch (...) {
          self->callbackError = std::current_exception();
          self->abort = Abort::callbackThrew;
          return 0;
        }
      }
    }
  } else {
    const qsizetype colon = line.indexOf(':');
    if (colon > 0) {
      self->response.headers.emplace_back(line.first(colon).trimmed().toByteArray().toLower(),
                                          line.sliced(colon + 1).trimmed().toByteArray());
    }
  }
  return length;
}

// The framing of the final reply, checked before a body byte is taken.
bool HttpClient::Transfer::checkFraming() {
  const AnnouncedLength announced = announcedLength(response.headers);
  if (!announced.problem.empty()) return abortWith(Abort::framing, announced.problem);
  if (expectsLength() && announced.length && *announced.length != *request.expectedBodyBytes) {
    return abortWith(Abort::framing, "Content-Length " + std::to_string(*announced.length) +
                                         " where " + std::to_string(*request.expectedBodyBytes) +
                                         " bytes were asked for");
  }
  return true;
}

size_t HttpClient::Transfer::onWrite(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (self->cancelRequested()) {
    self->abort = Abort::cancelled;
    return CURL_WRITEFUNC_ERROR;
  }
  if (!self->bodyStarted) {
    self->bodyStarted = true;
    long status = 0;
    curl().easyGetinfo(self->easy, CURLINFO_RESPONSE_CODE, &status);
    self->response.statusCode = static_cast<int>(status);
    self->sinkTakesBody = static_cast<bool>(self->request.downloadSink) &&
                          !(self->request.throwOnHttpError && status >= 400);
    curl_off_t announced = -1;
    curl().easyGetinfo(self->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (!self->sinkTakesBody && announced > self->request.maxBodyBytes) {
      self->abortWith(Abort::tooLarge, {});
      return CURL_WRITEFUNC_ERROR;
    }
    if (!self->sinkTakesBody && announced > 0 && announced <= kMaxReserveBytes) {
      self->response.body.reserve(static_cast<qsizetype>(announced));
    }
  }
  self->response.bodyBytes += static_cast<qint64>(length);
  if (!self->sinkTakesBody) {
    if (self->response.body.size() + static_cast<qint64>(length) > self->request.maxBodyBytes) {
      self->abortWith(Abort::tooLarge, {});
      return CURL_WRITEFUNC_ERROR;
    }
    self->response.body.append(data, static_cast<qsizetype>(length));
    return length;
  }
  try {
    if (!self->request.downloadSink(self->response.statusCode,
                                    QByteArrayView(data, static_cast<qsizetype>(length)))) {
      self->abort = Abort::sinkStopped;
      return CURL_WRITEFUNC_ERROR;
    }
  } catch (...) {
    self->callbackError = std::current_exception();
    self->abort = Abort::callbackThrew;
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

// libcurl hands the same upload buffer to every read of a transfer and, with the length
// announced, writes nothing into it between reads; so when a read starts at the same offset of
// the block as the bytes the buffer already holds, those bytes are the ones to send.
size_t HttpClient::Transfer::readRepeated(char* buffer, qint64 capacity) {
  const RepeatedBody& repeated = *request.repeatedBody;
  const qint64 blockSize = repeated.block.size();
  const qint64 chunk = std::min(repeated.length - uploadOffset, capacity);
  const qint64 phase = uploadOffset % blockSize;
  if (buffer != repeatBuffer || phase != repeatPhase || chunk > repeatBytes) {
    for (qint64 written = 0; written < chunk;) {
      const qint64 at = (phase + written) % blockSize;
      const qint64 piece = std::min(chunk - written, blockSize - at);
      std::memcpy(buffer + written, repeated.block.constData() + at, static_cast<size_t>(piece));
      written += piece;
    }
    repeatBuffer = buffer;
    repeatPhase = phase;
    repeatBytes = chunk;
  }
  uploadOffset += chunk;
  return static_cast<size_t>(chunk);
}

size_t HttpClient::Transfer::onRead(char* buffer, size_t size, size_t count, void* user) {
  auto* self = static_cast<Transfer*>(user);
  UploadMeter* meter = self->request.uploadMeter.get();
  const size_t given = self->readBody(buffer, static_cast<qint64>(size * count));
  if (meter != nullptr && given <= size * count) meter->transportHanded(self->uploadOffset);
  return given;
}

size_t HttpClient::Transfer::readBody(char* buffer, qint64 capacity) {
  Transfer* self = this;
  if (self->cancelRequested()) {
    self->abort = Abort::cancelled;
    return CURL_READFUNC_ABORT;
  }
  if (self->request.repeatedBody) return self->readRepeated(buffer, capacity);
  if (!self->request.uploadSource) {
    const qint64 left = self->request.body.size() - self->uploadOffset;
    const qint64 chunk = std::min(left, capacity);
    std::memcpy(buffer, self->request.body.constData() + self->uploadOffset,
                static_cast<size_t>(chunk));
    self->uploadOffset += chunk;
    return static_cast<size_t>(chunk);
  }
  qint64 written = 0;
  try {
    written = self->request.uploadSource(std::span<char>(buffer, static_cast<size_t>(capacity)));
  } catch (...) {
    self->callbackError = std::current_exception();
    self->abort = Abort::callbackThrew;
    return CURL_READFUNC_ABORT;
  }
  const std::optional<qint64>& announced = self->request.uploadLength;
  if (written < 0 || written > capacity) {
    return self->sourceFailed("the upload source failed");
  }
  if (announced && self->uploadOffset + written > *announced) {
    return self->sourceFailed("the upload source gave more bytes than its announced length");
  }
  if (announced && written == 0 && self->uploadOffset < *announced) {
    return self->sourceFailed("the upload source ended before its announced length");
  }
  self->uploadOffset += written;
  return static_cast<size_t>(written);
}

// A kept-alive connection that turns out closed makes the transport send the body again.
int HttpClient::Transfer::onSeek(void* user, curl_off_t offset, int origin) {
  auto* self = static_cast<Transfer*>(user);
  if (self->request.uploadSource) return CURL_SEEKFUNC_CANTSEEK;
  const qint64 length =
      self->request.repeatedBody ? self->request.repeatedBody->length : self->request.body.size();
  if (origin != SEEK_SET || offset < 0 || offset > length) return CURL_SEEKFUNC_FAIL;
  self->uploadOffset = static_cast<qint64>(offset);
  // A resend may pass through the upload buffer (TLS keeps the very bytes it tried).
  self->repeatBuffer = nullptr;
  if (self->request.uploadMeter) {
    // Sent again, most likely on another connection: that one's count starts anew.
    self->request.uploadMeter->transportDetach();
    self->request.uploadMeter->transportHanded(self->uploadOffset);
    self->socket.reset();
  }
  return CURL_SEEKFUNC_OK;
}

// Called about once a second while nothing moves, so a cancellation ends a stalled transfer
// even before its queued abort arrives.
int HttpClient::Transfer::onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* self = static_cast<Transfer*>(user);
  if (!self->cancelRequested()) return 0;
  self->abort = Abort::cancelled;
  return 1;
}

}  // namespace lanternwick
