// Loopback throughput of HttpClient: 16 parallel streamed downloads, then 16 parallel streamed
// uploads, against the development worker (or a minimal server of its own), beside iperf3 with
// 16 streams each way when iperf3 is installed. Prints Gbit/s and client CPU seconds per GB.
//
//   http_throughput_bench [--seconds N] [--streams N] [--server builtin|worker] [--block KiB]
//                         [--only download|upload|slices|iperf3] [--upload-rounds N]
//
// --block: the size of the repeated upload's block (512 KiB, the connection test's, by default).
// --only: one part alone, for a profiler (`upload` the repeated block, `slices` the payload
// slices).
// --upload-rounds: the repeated-block upload and iperf3's upload only, N rounds of each in the
// order A B B A ..., so that a machine whose load drifts weighs on both alike; prints each
// round's ratio of client CPU per GB and their median.

#include "app/net/http_client.h"

#ifdef LANTERNWICK_BENCH_DEV_WORKER
#include "tools/dev_worker/loopback_worker.h"
#endif

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lanternwick {
namespace {

constexpr qint64 kDownloadRequestBytes = 26214400;  // what a transfer stream asks per request
constexpr qint64 kUploadRequestBytes = 4194304;     // the largest upload chunk of a stream

// Counts the calling thread alone, so the two readings that make a difference must come from the
// same thread.
double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Covers every thread of the process, including those of a BuiltinServer running beside the
// client.
double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A minimal HTTP/1.1 loopback server: GET "/__down?bytes=N" sends N bytes, POST "/__up" with a
// Content-Length reads and drops the body. One thread per connection, blocking sockets.
class BuiltinServer {
 public:
  BuiltinServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Zeroed, so the port is 0 and the system picks a free one at bind; getsockname then reads
    // back which one it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 128);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, when the listener is ready and port_ is set.
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~BuiltinServer() {
    // Set before the shutdown wakes accept(), so that acceptLoop finds the flag and leaves instead
    // of waiting again.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    // Once the acceptor has ended, open_ and threads_ gain no more entries, so the shutdowns and
    // joins below reach every connection.
    acceptor_.join();
    std::vector<std::thread> threads;
    {
      const std::lock_guard lock(mutex_);
      // Shutting a socket down makes a blocked recv or send return, which lets serve() leave its
      // loop; without it the joins could wait for as long as a client keeps its connection open.
      for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
      threads.swap(threads_);
    }
    for (auto& thread : threads) thread.join();
  }
  quint16 port() const { return port_; }

 private:
  void acceptLoop() {
    while (!stopping_) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      const std::lock_guard lock(mutex_);
      open_.push_back(fd);
      threads_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // send may take less than it was given, so this goes on from where it stopped. MSG_NOSIGNAL
  // turns a connection closed by the peer into a false result instead of a SIGPIPE, which would by
  // default end the whole bench.
  static bool sendAll(int fd, const char* data, size_t length) {
    while (length > 0) {
      const ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data += sent;
      length -= static_cast<size_t>(sent);
    }
    return true;
  }

  // Answers one request after another on the same connection until the peer closes it or a call
  // fails.
  void serve(int fd) {
    // Without Nagle's algorithm a short reply goes out at once instead of waiting for earlier data
    // to be acknowledged.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::vector<char> buffer(1 << 20);
    // Bytes received but not yet used. One recv can bring the end of a header together with part
    // of a body or the next request, so what is left over must last into the next turn.
    std::string pending;
    const std::vector<char> zeros(1 << 20, 0);
    for (;;) {
      size_t headerEnd;
      while ((headerEnd = pending.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got <= 0) return;
        pending.append(buffer.data(), static_cast<size_t>(got));
      }
      const std::string head = pending.substr(0, headerEnd);
      pending.erase(0, headerEnd + 4);
      // Header names may come in any case, so Content-Length is looked up in a lowered copy, while
      // the method and path are matched as sent.
      std::string lower = head;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (head.rfind("GET /__down", 0) == 0) {
        const size_t at = head.find("bytes=");
        // 6 is the length of "bytes=", and atoll stops at the first character that is no digit:
        // "bytes=26214400&t=1" gives 26214400. Without the parameter the reply has an empty body.
        const long long bytes = at == std::string::npos ? 0 : std::atoll(head.c_str() + at + 6);
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
            "Content-Length: " +
            std::to_string(bytes) + "\r\n\r\n";
        if (!sendAll(fd, reply.data(), reply.size())) return;
        for (long long left = bytes; left > 0;) {
          // The zero block is sent again and again, so a 26214400-byte reply goes out as 25 pieces
          // of 1 MiB and needs no buffer of its own size.
          const size_t piece = static_cast<size_t>(std::min<long long>(left, zeros.size()));
          if (!sendAll(fd, zeros.data(), piece)) return;
          left -= static_cast<long long>(piece);
        }
      } else if (head.rfind("POST /__up", 0) == 0) {
        const size_t at = lower.find("content-length:");
        // 15 is the length of "content-length:"; atoll skips the space after it. A request without
        // the header counts as having no body.
        long long left = at == std::string::npos ? 0 : std::atoll(lower.c_str() + at + 15);
        // The part of the body that came with the header is taken off first: with 4194304
        // announced and 1000 bytes pending, 4193304 are still to be read. The minimum leaves bytes
        // of a following request in pending.
        const long long buffered =
            std::min<long long>(left, static_cast<long long>(pending.size()));
        pending.erase(0, static_cast<size_t>(buffered));
        left -= buffered;
        while (left > 0) {
          // Asks for no more than the body still lacks, so the start of the next request is not
          // read and dropped with it.
          const ssize_t got = ::recv(
              fd, buffer.data(), static_cast<size_t>(std::min<long long>(left, buffer.size())), 0);
          if (got <= 0) return;
          left -= got;
        }
        // Sent after the whole body has been read, so a finished upload means that all its bytes
        // arrived.
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
        if (!sendAll(fd, reply.data(), reply.size())) return;
      } else {
        const std::string reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        if (!sendAll(fd, reply.data(), reply.size())) return;
      }
    }
  }

  int listener_ = -1;
  quint16 port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  // Guarded by mutex_, as is threads_; acceptLoop adds to both under one lock.
  std::vector<int> open_;
  std::vector<std::thread> threads_;
};

// One measurement's totals, filled by measureClient or measureIperf so that print and the ratios
// treat both alike.
struct Figures {
  double seconds = 0;
  qint64 bytes = 0;
  double clientCpuSeconds = 0;
  double processCpuSeconds = 0;
  int failures = 0;
  std::string firstError;
  // Decimal units: 12.5e9 bytes in 10 s are 10 Gbit/s. A run that took no time gives 0 instead of
  // a division by zero.
  double gbitPerSecond() const { return seconds > 0 ? bytes * 8.0 / seconds / 1e9 : 0; }
  // A GB is 1e9 bytes here, so 2 CPU seconds spent on 4e9 bytes give 0.5.
  double cpuPerGB(double cpu) const { return bytes > 0 ? cpu / (bytes / 1e9) : 0; }
};

// What every stream of one measurement shares. Each coroutine holds its own copy, but the pointers
// lead to locals of measureClient, which must therefore not return before the last stream is done.
struct Run {
  HttpClient* client;
  QUrl base;
  qint64 deadlineMs;
  QElapsedTimer* clock;
  Figures* figures;
  int* streamsLeft;
  QEventLoop* loop;
};

// Sends one request of a stream; false when it failed (the first failure's message is kept).
QCoro::Task<bool> sendCounted(Run run, HttpRequest request) {
  // A failure becomes a return value so that the stream still reaches its countdown of
  // streamsLeft; an exception leaving the stream would skip it, and the loop in measureClient
  // would wait forever.
  try {
    co_await run.client->send(std::move(request));
  } catch (const std::exception& error) {
    if (run.figures->failures++ == 0) run.figures->firstError = error.what();
    co_return false;
  }
  co_return true;
}

QCoro::Task<void> downloadStream(Run run) {
  // The deadline is looked at between requests, so one that has begun runs to its end.
  while (run.clock->elapsed() < run.deadlineMs) {
    HttpRequest request;
    request.url = QUrl(run.base.toString() +
                       QStringLiteral("/__down?bytes=%1&t=1").arg(kDownloadRequestBytes));
    request.timeout = std::chrono::seconds(60);
    Figures* figures = run.figures;
    request.downloadSink = [figures](int, QByteArrayView chunk) {
      // Counted as the chunks arrive, so a download that fails halfway still adds what it
      // received.
      figures->bytes += chunk.size();
      return true;
    };
    auto sent = sendCounted(run, std::move(request));
    if (!co_await std::move(sent)) break;
  }
  // The last stream to end, whether by deadline or failure, releases measureClient's loop.
  if (--*run.streamsLeft == 0) run.loop->quit();
}

// How an upload stream gives its body: a block of random bytes repeated, as the connection test's
// upload streams send it (random, so that the worker's scan for zero bodies ends at the first
// byte, as it does for them), or a slice of a random payload, which libcurl copies into its
// buffer read by read.
enum class UploadBody { repeated, slices };

// Holding the payload by shared pointer keeps its bytes alive for as long as the stream runs,
// which the uncopied body below depends on.
QCoro::Task<void> uploadStream(Run run, UploadBody form,
                               std::shared_ptr<const QByteArray> payload) {
  while (run.clock->elapsed() < run.deadlineMs) {
    HttpRequest request;
    request.method = HttpMethod::post;
    request.url = QUrl(run.base.toString() + QStringLiteral("/__up?t=1"));
    request.headers = {{"content-type", "application/octet-stream"}};
    request.timeout = std::chrono::seconds(60);
    if (form == UploadBody::repeated) {
      // The block is repeated up to the request's size: 512 KiB goes out 8 times for 4194304
      // bytes.
      request.repeatedBody = RepeatedBody{*payload, kUploadRequestBytes};
    } else {
      // fromRawData copies nothing, so the payload must outlive the request and hold at least
      // kUploadRequestBytes; measureClient passes the full-size one for this form.
      request.body = QByteArray::fromRawData(payload->constData(), kUploadRequestBytes);
    }
    auto sent = sendCounted(run, std::move(request));
    if (!co_await std::move(sent)) break;
    // Added once the request has succeeded, so a failed upload counts for nothing, unlike a failed
    // download.
    run.figures->bytes += kUploadRequestBytes;
  }
  if (--*run.streamsLeft == 0) run.loop->quit();
}

// Without a value for upload this measures downloads. blockBytes matters to the repeated form
// alone.
Figures measureClient(const QUrl& base, std::optional<UploadBody> upload, int streams, int seconds,
                      qsizetype blockBytes = 512 * 1024) {
  HttpClient client(HttpClientOptions{64, std::chrono::seconds(30)});
  Figures figures;
  QEventLoop loop;
  QElapsedTimer clock;
  int streamsLeft = streams;
  auto random = std::make_shared<QByteArray>(kUploadRequestBytes, Qt::Uninitialized);
  // The fixed seed gives the same bytes in each run, so runs differ in timing and not in content.
  QRandomGenerator generator(42);
  for (char& byte : *random) byte = static_cast<char>(generator.bounded(256));
  const std::shared_ptr<const QByteArray> payload =
      upload == UploadBody::repeated ? std::make_shared<const QByteArray>(random->left(blockBytes))
                                     : std::move(random);
  // Read after the payload has been made, so that generating the random bytes is not charged to
  // the transfer.
  const double cpuBefore = threadCpuSeconds();
  const double processBefore = processCpuSeconds();
  clock.start();
  const Run run{&client, base, seconds * 1000LL, &clock, &figures, &streamsLeft, &loop};
  // Calling a stream starts it; its task is not kept, and its end shows in streamsLeft.
  for (int i = 0; i < streams; ++i) {
    if (upload) {
      uploadStream(run, *upload, payload);
    } else {
      downloadStream(run);
    }
  }
  loop.exec();
  // The real duration, not the requested one: if the last requests of a 5 s run end at 5.4 s,
  // their bytes are counted and so is the extra 0.4 s.
  figures.seconds = clock.nsecsElapsed() / 1e9;
  figures.clientCpuSeconds = threadCpuSeconds() - cpuBefore;
  figures.processCpuSeconds = processCpuSeconds() - processBefore;
  return figures;
}

// Listening on port 0 makes the system choose; the probe closes on return, which frees the number
// for iperf3's server.
quint16 freePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// iperf3 with `streams` streams for `seconds`; `reverse` makes the server send (a download).
std::optional<Figures> measureIperf(const QString& iperf, bool reverse, int streams, int seconds) {
  const QString port = QString::number(freePort());
  QProcess server;
  // -1 makes the server exit after one test, so the wait for its end below can succeed.
  server.start(iperf, {QStringLiteral("-s"), QStringLiteral("-1"), QStringLiteral("-p"), port});
  if (!server.waitForStarted(5000)) return std::nullopt;
  QProcess client;
  QStringList arguments{QStringLiteral("-c"), QStringLiteral("127.0.0.1"),
                        QStringLiteral("-p"), port,
                        QStringLiteral("-P"), QString::number(streams),
                        QStringLiteral("-t"), QString::number(seconds),
                        QStringLiteral("-J")};
  if (reverse) arguments << QStringLiteral("-R");
  // The server needs a moment before it listens: a refused connection is tried again.
  nlohmann::json report;
  QByteArray output;
  for (int attempt = 0; attempt < 50; ++attempt) {
    client.start(iperf, arguments);
    client.waitForFinished(seconds * 1000 + 20000);
    output = client.readAllStandardOutput();
    // With exceptions off, broken or empty output gives a discarded value, which is no object and
    // is reported after the loop.
    report = nlohmann::json::parse(output.toStdString(), nullptr, false);
    // A refused connection is the one error worth another attempt; a report or a different error
    // ends the loop at once.
    const bool refused = report.is_object() && report.contains("error") &&
                         report["error"].dump().find("refused") != std::string::npos;
    if (!refused) break;
    QThread::msleep(100);
  }
  server.waitForFinished(5000);
  if (!report.is_object() || report.contains("error")) {
    std::fprintf(stderr, "iperf3 gave no report: %s\n", output.left(300).constData());
    return std::nullopt;
  }
  Figures figures;
  try {
    const auto& end = report.at("end");
    // Taken from the receiving side, so bytes sent but not delivered are not counted.
    figures.seconds = end.at("sum_received").at("seconds").get<double>();
    figures.bytes = end.at("sum_received").at("bytes").get<qint64>();
    // iperf3 reports CPU as a share of the test's wall time, for its client and its server.
    const auto& cpu = end.at("cpu_utilization_percent");
    // The figures are percentages of one wall-clock duration: 150 % over 5 s makes 7.5 CPU
    // seconds.
    const double clientShare = cpu.at("host_total").get<double>() / 100.0;
    const double serverShare = cpu.at("remote_total").get<double>() / 100.0;
    const double wall = end.at("sum_sent").at("seconds").get<double>();
    figures.clientCpuSeconds = clientShare * wall;
    figures.processCpuSeconds = (clientShare + serverShare) * wall;
  } catch (const nlohmann::json::exception& error) {
    std::fprintf(stderr, "unexpected iperf3 report (%s): %s\n", error.what(),
                 output.left(2000).constData());
    return std::nullopt;
  }
  return figures;
}

void print(const char* what, const Figures& figures) {
  std::printf("%-36s %8.2f Gbit/s  %7.3f client CPU s/GB  %7.3f client+server CPU s/GB", what,
              figures.gbitPerSecond(), figures.cpuPerGB(figures.clientCpuSeconds),
              figures.cpuPerGB(figures.processCpuSeconds));
  if (figures.failures > 0) {
    std::printf("  (%d failed requests: %s)", figures.failures, figures.firstError.c_str());
  }
  std::printf("\n");
}

// The repeated-block upload against iperf3's upload, round by round (A B B A ...).
int compareUploads(const QUrl& base, int streams, int seconds, int blockKiB, int rounds) {
  const QString iperf = QStandardPaths::findExecutable(QStringLiteral("iperf3"));
  if (iperf.isEmpty()) {
    std::printf("iperf3 is not installed: no reference figures\n");
    return 1;
  }
  std::vector<double> ratios;
  for (int round = 0; round < rounds; ++round) {
    std::optional<Figures> ours;
    std::optional<Figures> reference;
    for (int step = 0; step < 2; ++step) {
      // Even rounds begin with HttpClient and odd ones with iperf3, so two rounds run ours,
      // reference, reference, ours.
      const bool oursNow = (step == 0) == (round % 2 == 0);
      if (oursNow) {
        ours = measureClient(base, UploadBody::repeated, streams, seconds,
                             static_cast<qsizetype>(blockKiB) * 1024);
      } else {
        reference = measureIperf(iperf, false, streams, seconds);
      }
    }
    // Our figure is dropped along with the missing one, since a ratio needs both from the same
    // round.
    if (!reference) {
      std::printf("round %d: iperf3 did not run\n", round + 1);
      continue;
    }
    print("HttpClient upload, repeated block", *ours);
    print("iperf3 (upload)", *reference);
    // Below 1 means that HttpClient spent less CPU per GB than iperf3 did.
    const double ratio =
        ours->cpuPerGB(ours->clientCpuSeconds) / reference->cpuPerGB(reference->clientCpuSeconds);
    std::printf("round %d: client CPU per GB, HttpClient / iperf3 = %.2f\n", round + 1, ratio);
    ratios.push_back(ratio);
  }
  if (ratios.empty()) return 1;
  std::sort(ratios.begin(), ratios.end());
  const size_t middle = ratios.size() / 2;
  // An even count has no middle element: 0.8, 0.9, 1.0 and 1.2 give 0.95.
  const double median =
      ratios.size() % 2 == 1 ? ratios[middle] : (ratios[middle - 1] + ratios[middle]) / 2;
  std::printf(
      "upload client CPU per GB, HttpClient / iperf3 over %zu rounds: median %.2f, "
      "range %.2f-%.2f (target: at most 1.00)\n",
      ratios.size(), median, ratios.front(), ratios.back());
  return 0;
}

}  // namespace
}  // namespace lanternwick

int main(int argc, char** argv) {
  using namespace lanternwick;
  // Line buffering shows each result as soon as it is printed, also when the output goes to a pipe
  // or a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  QCoreApplication app(argc, argv);
  int seconds = 5;
  int streams = 16;
  int blockKiB = 512;
  QString serverKind = QStringLiteral("worker");
  QString only;
  int uploadRounds = 0;
  const QStringList arguments = QCoreApplication::arguments();
  // Reads the arguments in pairs. An unknown name is passed over with its value, and so is a last
  // option that has none.
  for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
    if (arguments[i] == QStringLiteral("--seconds")) seconds = arguments[i + 1].toInt();
    if (arguments[i] == QStringLiteral("--streams")) streams = arguments[i + 1].toInt();
    if (arguments[i] == QStringLiteral("--server")) serverKind = arguments[i + 1];
    if (arguments[i] == QStringLiteral("--block")) blockKiB = arguments[i + 1].toInt();
    if (arguments[i] == QStringLiteral("--only")) only = arguments[i + 1];
    if (arguments[i] == QStringLiteral("--upload-rounds")) uploadRounds = arguments[i + 1].toInt();
  }
  // toInt gives 0 for text that is no number, so the limits here also catch that: "--streams abc"
  // runs one stream.
  seconds = std::max(1, seconds);
  streams = std::clamp(streams, 1, 64);
  blockKiB = std::clamp(blockKiB, 16, 2048);

  std::unique_ptr<BuiltinServer> builtin;
  QUrl base;
#ifdef LANTERNWICK_BENCH_DEV_WORKER
  LoopbackWorker worker;
  if (serverKind == QStringLiteral("worker")) {
    LoopbackWorkerOptions options;
    options.threads = 4;
    if (!worker.start(options)) {
      std::fprintf(stderr, "the development worker did not start: %s\n",
                   qPrintable(worker.errorString()));
      return 1;
    }
    base = worker.baseUrl();
  }
#else
  // Built without the development worker, the bench uses its own server whatever --server says.
  serverKind = QStringLiteral("builtin");
#endif
  if (serverKind != QStringLiteral("worker")) {
    builtin = std::make_unique<BuiltinServer>();
    base = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(builtin->port()));
  }
  std::printf(
      "loopback, %d streams, %d s per direction, server: %s; download requests %lld B, "
      "upload requests %lld B, repeated block %d KiB\n",
      streams, seconds, qPrintable(serverKind), static_cast<long long>(kDownloadRequestBytes),
      static_cast<long long>(kUploadRequestBytes), blockKiB);

  const auto repeatedUpload = [&] {
    return measureClient(base, UploadBody::repeated, streams, seconds,
                         static_cast<qsizetype>(blockKiB) * 1024);
  };
  // Comes before the --only cases and so wins over them.
  if (uploadRounds > 0) {
    return compareUploads(base, streams, seconds, blockKiB, uploadRounds);
  }
  if (only == QStringLiteral("download")) {
    print("HttpClient download", measureClient(base, std::nullopt, streams, seconds));
    return 0;
  }
  if (only == QStringLiteral("upload")) {
    print("HttpClient upload, repeated block", repeatedUpload());
    return 0;
  }
  if (only == QStringLiteral("slices")) {
    print("HttpClient upload, payload slices",
          measureClient(base, UploadBody::slices, streams, seconds));
    return 0;
  }
  Figures down;
  Figures up;
  // An --only value that matches none of the names runs everything, as if it had not been given.
  if (only != QStringLiteral("iperf3")) {
    down = measureClient(base, std::nullopt, streams, seconds);
    print("HttpClient download", down);
    up = repeatedUpload();
    print("HttpClient upload, repeated block", up);
    const Figures upSlices = measureClient(base, UploadBody::slices, streams, seconds);
    print("HttpClient upload, payload slices", upSlices);
  }

  const QString iperf = QStandardPaths::findExecutable(QStringLiteral("iperf3"));
  if (iperf.isEmpty()) {
    std::printf("iperf3 is not installed: no reference figures\n");
    // Still a success, as the HttpClient figures stand on their own; compareUploads returns 1 here
    // because it has nothing to compare.
    return 0;
  }
  const auto iperfDown = measureIperf(iperf, true, streams, seconds);
  const auto iperfUp = measureIperf(iperf, false, streams, seconds);
  if (iperfDown) print("iperf3 -R (download)", *iperfDown);
  if (iperfUp) print("iperf3 (upload)", *iperfUp);
  // Leaves before the comparison, because down and up were not measured and hold zeros.
  if (only == QStringLiteral("iperf3")) return 0;
  if (iperfDown && iperfUp) {
    std::printf("HttpClient / iperf3: download %.0f %%, upload %.0f %% (target: at least 50 %%)\n",
                100.0 * down.gbitPerSecond() / iperfDown->gbitPerSecond(),
                100.0 * up.gbitPerSecond() / iperfUp->gbitPerSecond());
  } else {
    std::printf("iperf3 did not run\n");
  }
  return 0;
}
