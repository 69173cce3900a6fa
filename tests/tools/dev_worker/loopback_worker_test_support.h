/*
 * Provides a blocking HTTP client that works on raw bytes, together with builders for the requests
 * it sends. Requests come as plain byte arrays from get(), post() and chunked(), so a test can
 * join several into one write. RawClient::send() flushes them, and read() or receiveFor() take the
 * answers from one shared buffer in order of arrival. Bytes beyond the current response stay in
 * that buffer for the next call.
 */
#pragma once

// What the loopback worker test files share: a raw HTTP/1.1 client, request builders and the
// fixture.
#include "support/loopback_worker_fixture.h"

#include <QtCore/qtestsupport_core.h>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lanternwick::loopback_worker_test {

using test::LoopbackWorkerFixture;
using namespace std::chrono_literals;

// An upper limit in milliseconds for waits that normally end much sooner; it is reached only when
// something expected does not happen.
constexpr int kWaitMs = 10000;

struct Response {
  int status = 0;
  std::map<QByteArray, QByteArray> headers;  // lower-case names
  QByteArray body;

  // A missing header and an empty one both give an empty array. The name must be passed in lower
  // case, since the keys were lowered while parsing.
  QByteArray header(const QByteArray& lowerName) const {
    const auto it = headers.find(lowerName);
    return it == headers.end() ? QByteArray() : it->second;
  }
};

// A blocking HTTP/1.1 client on one connection, so tests control exactly what goes on the wire
// (pipelining, partial requests, bodies) and see exactly what comes back.
class RawClient {
 public:
  explicit RawClient(quint16 port) {
    socket_.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    // A failed connection is only recorded, because a constructor cannot use ASSERT. The flag is
    // not updated later; for the current state ask socket().
    connected_ = socket_.waitForConnected(kWaitMs);
  }

  bool connected() const { return connected_; }
  QTcpSocket& socket() { return socket_; }

  void send(const QByteArray& bytes) {
    socket_.write(bytes);
    // write() only queues the bytes. Waiting here pushes them out without an event loop; the loop
    // gives up quietly on an error or timeout, which then shows in the next read.
    while (socket_.bytesToWrite() > 0 && socket_.waitForBytesWritten(kWaitMs)) {
    }
  }

  // The next response, skipping interim "100 Continue" ones. With `headOnly` the body stays
  // unread (for HEAD requests, and for bodies a test reads with receiveFor()).
  std::optional<Response> read(bool headOnly = false) {
    for (;;) {
      std::optional<Response> response = readOne(headOnly);
      if (!response || response->status != 100) return response;
    }
  }

  // Everything that arrives within `ms`, including what is already buffered.
  QByteArray receiveFor(std::chrono::milliseconds ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms.count() && socket_.state() == QAbstractSocket::ConnectedState) {
      socket_.waitForReadyRead(static_cast<int>(ms.count() - clock.elapsed()));
      buffer_ += socket_.readAll();
    }
    // Collects what arrived just before the peer closed, as the loop ends as soon as the socket is
    // no longer connected.
    buffer_ += socket_.readAll();
    return std::exchange(buffer_, {});
  }

  bool closedByPeer() {
    QElapsedTimer clock;
    clock.start();
    while (socket_.state() != QAbstractSocket::UnconnectedState && clock.elapsed() < kWaitMs) {
      // A failed wait can mean a timeout or a close, so the loop condition looks at the state
      // again. Data that still arrives is thrown away.
      if (!socket_.waitForReadyRead(100)) continue;
      socket_.readAll();
    }
    return socket_.state() == QAbstractSocket::UnconnectedState;
  }

 private:
  // Makes buffer_ hold at least size bytes and leaves any surplus in it. The time limit applies to
  // each wait for data and not to the whole call, so a slow body that keeps coming does not time
  // out.
  bool fill(qsizetype size) {
    while (buffer_.size() < size) {
      buffer_ += socket_.readAll();
      if (buffer_.size() >= size) break;
      // The wait also fails when the peer closes, yet its last bytes may still be unread; in that
      // case another round picks them up.
      if (!socket_.waitForReadyRead(kWaitMs) && socket_.bytesAvailable() == 0) return false;
    }
    return true;
  }

  std::optional<Response> readOne(bool headOnly) {
    qsizetype end = -1;
    while ((end = buffer_.indexOf("\r\n\r\n")) < 0) {
      const qsizetype before = buffer_.size();
      // Asking for one byte more than is held means waiting for any new data, after which the
      // search is repeated.
      if (!fill(before + 1)) return std::nullopt;
    }
    const QList<QByteArray> lines = buffer_.first(end).split('\n');
    // Drops the head and the four bytes of the blank line, so the buffer now starts with the body
    // or the next response.
    buffer_.remove(0, end + 4);
    Response response;
    const QList<QByteArray> statusLine = lines.front().trimmed().split(' ');
    if (statusLine.size() < 2) return std::nullopt;
    response.status = statusLine[1].toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const qsizetype colon = lines[i].indexOf(':');
      response.headers[lines[i].first(colon).toLower()] = lines[i].sliced(colon + 1).trimmed();
    }
    // Responses below 200 have no body. After a 101 the bytes that follow are WebSocket frames and
    // stay buffered for receiveFor().
    if (headOnly || response.status < 200) return response;
    // Without a Content-Length this is 0 and the body stays empty; chunked responses are not
    // decoded.
    const qsizetype length = response.header("content-length").toLongLong();
    if (!fill(length)) return std::nullopt;
    response.body = buffer_.first(length);
    buffer_.remove(0, length);
    return response;
  }

  QTcpSocket socket_;
  // Bytes taken from the socket but not yet handed to a test.
  QByteArray buffer_;
  bool connected_ = false;
};

inline QByteArray get(const QByteArray& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// Each line in extraHeaders needs its own CRLF, because the blank line that ends the head is added
// right after it.
inline QByteArray post(const QByteArray& target, const QByteArray& body,
                       const QByteArray& extraHeaders = {}) {
  return "POST " + target +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\n" +
         "Content-Length: " + QByteArray::number(body.size()) + "\r\n" + extraHeaders + "\r\n" +
         body;
}

// Sizes are written in hexadecimal, so 100000 becomes 186a0. The extension and the trailer are
// there for the worker to skip. chunk must be positive or the loop would not advance; an empty
// body gives just the final chunk.
inline QByteArray chunked(const QByteArray& body, qsizetype chunk) {
  QByteArray out;
  for (qsizetype at = 0; at < body.size(); at += chunk) {
    const QByteArray piece = body.mid(at, chunk);
    out += QByteArray::number(piece.size(), 16) + ";ext=1\r\n" + piece + "\r\n";
  }
  return out + "0\r\nX-Trailer: yes\r\n\r\n";
}

// GoogleTest wants all tests of one suite to use the same fixture class, so the test files share
// this one instead of each declaring its own.
class LoopbackWorkerTest : public LoopbackWorkerFixture {};

}  // namespace lanternwick::loopback_worker_test
