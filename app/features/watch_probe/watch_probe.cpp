#include "app/features/watch_probe/watch_probe.h"

#include "app/core/async_signal.h"
#include "app/core/atomic_file_writer.h"
#include "app/core/background_work.h"
#include "app/core/date_time.h"
#include "app/core/file_ops.h"
#include "app/core/path_text.h"
#include "app/core/private_folder.h"
#include "app/core/rounding.h"
#include "app/features/connection_test/connection_test_probe.h"
#include "app/net/http_client.h"
#include "app/net/http_failure.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace lanternwick {
namespace {

constexpr std::int64_t kLightCheckBytes = 5'000'000;
constexpr std::chrono::seconds kLightCheckDownload{6};

QCoro::Task<void> watchSleep(std::chrono::milliseconds ms) {
  AsyncSignal<> done;
  QTimer::singleShot(ms, [done] { done.fire(); });
  auto waiting = done.wait();
  co_await std::move(waiting);
}

std::string watchFailureName(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const LightCheckHttpError&) {
    return "LightCheckHttpError";
  } catch (const HttpFailure&) {
    return "HttpFailure";
  } catch (const ProbeTimeout&) {
    return "ProbeTimeout";
  } catch (const std::exception&) {
    return "Exception";
  } catch (...) {
    return "Unknown";
  }
}

Json watchOptionalWhole(const std::optional<double>& value) {
  return value ? Json(roundHalfAwayFromZero(*value)) : Json(nullptr);
}

}  // namespace

bool isOnWifi(const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [](const std::string& name) {
    return name == "en0" || name.rfind("wlan", 0) == 0;
  });
}

QCoro::Task<LightCheckResult> runLightCheck(HttpClient& client, QUrl workerBaseUrl) {
  auto opening = openWebSocketProbe(probeAddressFor(workerBaseUrl), std::chrono::seconds(2));
  std::shared_ptr<WebSocketProbe> probe = co_await std::move(opening);
  std::vector<double> idle;
  auto loaded = std::make_shared<std::vector<double>>();
  auto loadRunning = std::make_shared<bool>(true);
  AsyncSignal<> loopDone;
  std::int64_t bytes = 0;
  QElapsedTimer stopwatch;
  try {
    if (probe) {
      for (int i = 0; i < 9; ++i) {
        std::optional<double> rtt;
        try {
          auto pinging = probe->ping();
          rtt = co_await std::move(pinging);
        } catch (const ProbeTimeout&) {
        }
        if (i > 0 && rtt) idle.push_back(*rtt);  // the first is a warm-up
      }
      auto loop = [](std::shared_ptr<WebSocketProbe> socket, std::shared_ptr<bool> running,
                     std::shared_ptr<std::vector<double>> samples,
                     AsyncSignal<> done) -> QCoro::Task<void> {
        while (*running && !socket->isClosed() && socket->sent() < WebSocketProbe::kMostPings) {
          std::optional<double> rtt;
          try {
            auto pinging = socket->ping();
            rtt = co_await std::move(pinging);
          } catch (const ProbeTimeout&) {
          }
          samples->push_back(rtt.value_or(2000.0));
          auto pause = watchSleep(std::chrono::milliseconds(250));
          co_await std::move(pause);
        }
        done.fire();
      };
      startDetached(loop(probe, loadRunning, loaded, loopDone));
    } else {
      loopDone.fire();
    }
    stopwatch.start();
    const auto deadline = std::chrono::steady_clock::now() + kLightCheckDownload;
    HttpRequest request;
    QUrl url = workerBaseUrl.resolved(QUrl(QStringLiteral("/__down")));
    url.setQuery(QStringLiteral("bytes=%1").arg(kLightCheckBytes));
    request.url = url;
    request.responseTimeout = kLightCheckDownload;
    request.timeout = kLightCheckDownload + std::chrono::seconds(1);
    request.throwOnHttpError = false;
    int status = 0;
    request.downloadSink = [&bytes, &status, deadline](int code, QByteArrayView chunk) {
      status = code;
      if (code >= 400) return false;
      bytes += chunk.size();
      return bytes < kLightCheckBytes && std::chrono::steady_clock::now() < deadline;
    };
    HttpResponse response;
    try {
      auto downloading = client.send(std::move(request));
      response = co_await std::move(downloading);
    } catch (const HttpFailure& failure) {
      // Cut at the 7 s mark: what arrived counts.
      if (failure.kind() != HttpFailureKind::timeout) throw;
    }
    if (response.statusCode >= 400 || status >= 400) {
      *loadRunning = false;
      auto waiting = loopDone.wait();
      co_await std::move(waiting);
      throw LightCheckHttpError(response.statusCode >= 400 ? response.statusCode : status);
    }
  } catch (...) {
    *loadRunning = false;
    if (probe) startDetached(probe->close());
    throw;
  }
  const double seconds = static_cast<double>(stopwatch.nsecsElapsed()) / 1e9;
  *loadRunning = false;
  auto waiting = loopDone.wait();
  co_await std::move(waiting);
  if (probe) {
    auto closing = probe->close();
    co_await std::move(closing);
  }
  LightCheckResult result;
  result.idleMs = medianOf(idle);
  result.loadedMs = medianOf(*loaded);
  result.bytes = bytes;
  result.mbps = seconds > 0 ? static_cast<double>(bytes) * 8 / 1e6 / seconds : 0.0;
  co_return result;
}

WatchProbeLog::WatchProbeLog(std::filesystem::path folder, const Clock& clock)
    : path_(std::move(folder) / kFileName), clock_(clock) {}

namespace {

#ifndef _WIN32
// The log's lock: a file of its own beside it, so that the lock outlives every rename of the log.
// Appenders write under it and a flush takes the log away under it, so a line lands either in
// the file the flush took (before it took it) or in a new file after it, never in a file already
// read; two appenders never interleave.
class WatchLogLock {
 public:
  explicit WatchLogLock(const std::filesystem::path& log) {
    std::filesystem::path lockPath = log;
    lockPath += ".lock";
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat info {};
    if (fd_ >= 0 &&
        (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) || ::flock(fd_, LOCK_EX) != 0)) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~WatchLogLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  WatchLogLock(const WatchLogLock&) = delete;
  WatchLogLock& operator=(const WatchLogLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

std::string appendWatchLine(const std::filesystem::path& path, const std::string& text) {
  WatchLogLock lock(path);
  if (!lock.held()) return "cannot lock " + pathToUtf8(path);
  // O_NONBLOCK: a pipe planted in the log's place fails at once instead of waiting.
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot open " + pathToUtf8(path);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return "not a plain file: " + pathToUtf8(path);
  }
  std::size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (ok) ::fsync(fd);
  ::close(fd);
  return ok ? std::string() : "cannot write " + pathToUtf8(path);
}

// Takes the log away from the appenders; the taken file's name, or none when there is no log.
// Anything but a plain file in the log's place is removed (never read or followed: removing a
// link leaves its target alone).
std::optional<std::filesystem::path> takeWatchLog(const std::filesystem::path& path,
                                                  const std::filesystem::path& taken) {
  WatchLogLock lock(path);
  if (!lock.held()) return std::nullopt;
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0) return std::nullopt;
  if (!S_ISREG(named.st_mode)) {
    ::unlink(path.c_str());
    return std::nullopt;
  }
  if (::rename(path.c_str(), taken.c_str()) != 0) return std::nullopt;
  return taken;
}
#else
std::string appendWatchLine(const std::filesystem::path& path, const std::string& text) {
  const std::string error = platformFileOps().append(path, text);
  return error.empty() ? std::string() : "cannot write " + pathToUtf8(path) + ": " + error;
}

std::optional<std::filesystem::path> takeWatchLog(const std::filesystem::path& path,
                                                  const std::filesystem::path& taken) {
  std::error_code ec;
  std::filesystem::rename(path, taken, ec);
  if (ec) return std::nullopt;
  return taken;
}
#endif

}  // namespace

QCoro::Task<void> WatchProbeLog::add(std::string name, Json properties) {
  if (const auto error = ensurePrivateFolder(path_.parent_path()); !error.empty()) {
    throw std::runtime_error(error);
  }
  Json copy = properties.is_object() ? properties : Json::object();
  copy["at"] = formatUtcIso8601(clock_.now());
  const Json line{{"name", name}, {"properties", copy}};
  const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  if (const auto error = appendWatchLine(path_, text); !error.empty()) {
    throw std::runtime_error(error);
  }
  co_return;
}

QCoro::Task<int> WatchProbeLog::flush(Emit emit) {
  // A name of this flush alone, so that two flushes never take the same file.
  const std::string suffix = pathToUtf8(AtomicFileWriter::uniqueTemporarySibling(path_).filename())
                                 .substr(pathToUtf8(path_.filename()).size() + 5);
  std::filesystem::path taken = path_;
  taken += ".sending-" + suffix;
  const auto file = takeWatchLog(path_, taken);
  if (!file) co_return 0;
  // Only the end of a long log is read: the newest lines are the ones sent.
  auto read = readRegularFileBounded(*file, kMostReadBytes, /*tailOnly=*/true);
  std::error_code ec;
  std::filesystem::remove(*file, ec);
  if (!read) co_return 0;
  std::vector<std::string> lines;
  std::size_t start = 0;
  bool cut = read.bytes.size() == kMostReadBytes;
  for (std::size_t i = 0; i < read.bytes.size(); ++i) {
    if (read.bytes[i] != '\n') continue;
    // The first line of a cut tail is only part of one.
    if (!cut) lines.emplace_back(read.bytes, start, i - start);
    cut = false;
    start = i + 1;
  }
  if (start < read.bytes.size() && !cut) lines.emplace_back(read.bytes, start);
  if (lines.size() > kMostSent) lines.erase(lines.begin(), lines.end() - kMostSent);
  int sent = 0;
  for (const auto& line : lines) {
    const auto json = parseJsonTolerant(line);
    if (!json || !json->is_object()) continue;
    const auto name = json->find("name");
    const auto properties = json->find("properties");
    if (name == json->end() || !name->is_string() || properties == json->end() ||
        !properties->is_object()) {
      continue;
    }
    try {
      auto sending = emit(name->get<std::string>(), *properties);
      co_await std::move(sending);
      ++sent;
    } catch (const std::exception&) {
    }
  }
  co_return sent;
}

WatchProbeRunner::WatchProbeRunner(Parts parts) : parts_(std::move(parts)) {
  if (!parts_.clock) parts_.clock = &SystemClock::instance();
}

QCoro::Task<void> WatchProbeRunner::onWake(std::optional<std::string> sentAt) {
  Json received{{"source", "background"}};
  if (sentAt) {
    if (const auto sent = parseIso8601(*sentAt)) {
      const auto delay = std::chrono::duration_cast<std::chrono::seconds>(
          parts_.clock->now() - std::chrono::system_clock::time_point(sent->instant));
      received["delaySeconds"] = delay.count();
    }
  }
  auto adding = parts_.log->add("watch.wake_received", received);
  co_await std::move(adding);
  const auto began = parts_.clock->monotonicNow();
  std::optional<std::pair<std::string, Json>> outcome;
  try {
    const auto names = parts_.interfaceNames();
    if (!isOnWifi(names)) {
      outcome.emplace("watch.check_skipped",
                      Json{{"source", "background"}, {"reason", "not_wifi"}});
    } else {
      // The check runs on its own; past the time limit the wake records a time-out.
      AsyncSignal<std::pair<std::optional<LightCheckResult>, std::exception_ptr>> finished;
      auto checking =
          [](std::function<QCoro::Task<LightCheckResult>()> check,
             AsyncSignal<std::pair<std::optional<LightCheckResult>, std::exception_ptr>> done)
          -> QCoro::Task<void> {
        try {
          auto running = check();
          LightCheckResult result = co_await std::move(running);
          done.fire({result, nullptr});
        } catch (...) {
          done.fire({std::nullopt, std::current_exception()});
        }
      };
      startDetached(checking(parts_.lightCheck, finished));
      auto waiting = finished.waitFor(parts_.checkTimeout);
      const auto ended = co_await std::move(waiting);
      if (!ended) {
        outcome.emplace("watch.check_failed",
                        Json{{"source", "background"}, {"reason", "timeout"}});
      } else if (ended->second) {
        outcome.emplace("watch.check_failed", Json{{"source", "background"},
                                                   {"reason", watchFailureName(ended->second)}});
      } else {
        const LightCheckResult& r = *ended->first;
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            parts_.clock->monotonicNow() - began);
        outcome.emplace("watch.check_completed", Json{{"source", "background"},
                                                      {"durationMs", took.count()},
                                                      {"idleMs", watchOptionalWhole(r.idleMs)},
                                                      {"loadedMs", watchOptionalWhole(r.loadedMs)},
                                                      {"mbps", roundHalfAwayFromZero(r.mbps)},
                                                      {"bytes", r.bytes}});
      }
    }
  } catch (...) {
    outcome.emplace(
        "watch.check_failed",
        Json{{"source", "background"}, {"reason", watchFailureName(std::current_exception())}});
  }
  auto recording = parts_.log->add(outcome->first, outcome->second);
  co_await std::move(recording);
  auto flushing = flush();
  co_await std::move(flushing);
}

QCoro::Task<void> WatchProbeRunner::flush() {
  bool stored = false;
  try {
    auto asking = parts_.hasIdentity();
    stored = co_await std::move(asking);
  } catch (const std::exception&) {
  }
  if (!stored) co_return;
  auto sending = parts_.log->flush(parts_.emit);
  co_await std::move(sending);
}

QCoro::Task<void> watchProbeBackgroundHandler(
    Json data, std::function<std::unique_ptr<WatchProbeRunner>()> make,
    std::function<QCoro::Task<void>()> prepare) {
  if (!data.is_object()) co_return;
  const auto kind = data.find("kind");
  if (kind == data.end() || !kind->is_string() || kind->get<std::string>() != "watch_wake")
    co_return;
  try {
    std::optional<std::string> sentAt;
    const auto sent = data.find("sentAt");
    if (sent != data.end() && !sent->is_null()) {
      if (!sent->is_string()) throw std::runtime_error("sentAt is not a text");
      sentAt = sent->get<std::string>();
    }
    if (prepare) {
      auto preparing = prepare();
      co_await std::move(preparing);
    }
    auto runner = make();
    auto waking = runner->onWake(sentAt);
    co_await std::move(waking);
  } catch (...) {
    // A wake never fails its caller.
  }
}

}  // namespace lanternwick
