#pragma once

// What the HttpClient test files share: event-loop waits and small request helpers.
#include "app/net/http_client.h"

#include "support/loopback_http_server.h"
#include "support/run_task.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>
#include <stdexcept>

namespace lanternwick::http_client_test {

using namespace std::chrono_literals;
using test::answer;
using test::delayedAnswer;
using test::headersThenStall;
using test::LoopbackHttpServer;
using test::RecordedRequest;
using test::runTask;
using test::stalled;
using test::streamed;

// Runs the event loop for a while, so servers and clients can act.
inline void spin(std::chrono::milliseconds duration) {
  QEventLoop loop;
  QTimer::singleShot(duration, &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs the event loop until `done` holds or `limit` has passed; answers whether it held.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limit.count()) return false;
    spin(5ms);
  }
  return true;
}

inline HttpFailure failureOf(QCoro::Task<HttpResponse> task,
                             std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  try {
    runTask(std::move(task), limit);
  } catch (const HttpFailure& failure) {
    return failure;
  }
  throw std::logic_error("the request did not fail");
}

inline HttpRequest get(const QUrl& url) {
  HttpRequest request;
  request.url = url;
  return request;
}

inline QByteArray expectedStream(qint64 length) {
  QByteArray bytes(length, Qt::Uninitialized);
  for (qint64 i = 0; i < length; ++i) bytes[i] = test::streamedByte(i);
  return bytes;
}

}  // namespace lanternwick::http_client_test
