#pragma once

#include "app/net/http_failure.h"
#include "app/net/http_request.h"
#include "app/net/http_response.h"
#include "app/net/upload_meter_ledger.h"

#include <QCoroTask>
#include <QObject>

#include <chrono>
#include <map>
#include <memory>
#include <set>

class QTimer;

namespace lanternwick {

struct HttpClientOptions {
  // Connections open at once to one host; further requests wait for a free one. 0: no limit.
  int maxConnectionsPerHost = 0;
  // A kept-alive connection idle for longer than this is closed instead of reused.
  std::chrono::seconds idleTimeout{15};
};

// Starts loading and setting up the transport's library on a worker thread and returns at once,
// so that the first request finds it ready instead of loading and setting it up on its own
// thread (curl_library.h). Starts every worker thread first (startWorkerThreads). On the UI
// thread.
void loadHttpTransportInBackground();

// HTTP/1.1 client over libcurl, driven by the event loop of the thread that creates it. Each
// client has its own connection pool; use it only on its own thread (the UI thread or a worker
// QThread with a running event loop), and create and destroy it there. Requests run
// concurrently.
//
// Destroying the client ends its transfers: their `send` calls fail with kind `cancelled`, from
// the event loop after the client is gone, so their continuations never see a half-destroyed
// owner.
class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and completes with the response, or throws `HttpFailure`. An exception
  // thrown by a download sink or an upload source is passed on as it is.
  QCoro::Task<HttpResponse> send(HttpRequest request);

  // Requests started and not yet finished.
  int activeTransfers() const { return static_cast<int>(transfers_.size()); }

 private:
  struct Transfer;
  struct SocketWatch;
  enum class Abort;

  std::shared_ptr<Transfer> start(HttpRequest request);
  // libcurl's global set-up and this client's multi handle, made at the first request; false
  // when they cannot be had.
  bool ensureTransport();
  void abortTransfer(quint64 id, Abort reason);
  static void dropUnsent(Transfer& t);
  void finishTransfer(Transfer& transfer, int curlCode);
  void releaseWatch(SocketWatch* watch);
  void onSocketReady(qintptr fd, int events);
  void onCurlTimer();
  void finishCompleted();

  static void resume(std::shared_ptr<Transfer> transfer);
  friend struct CurlCallbacks;

  HttpClientOptions options_;
  void* multi_ = nullptr;  // curl's multi handle; curl stays inside app/net's sources
  bool transportTried_ = false;
  QObject context_;  // receives queued cancellations; dropped with the client
  QTimer* timer_ = nullptr;
  quint64 nextId_ = 1;
  std::map<quint64, std::shared_ptr<Transfer>> transfers_;
  std::set<SocketWatch*> watches_;
  UploadMeterLedger uploadLedger_;
};

}  // namespace lanternwick
