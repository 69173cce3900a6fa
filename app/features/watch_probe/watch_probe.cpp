#include "app/features/watch_probe/watch_probe.h"

#include "app/core/async_signal.h"
#include "app/core/atomic_file_writer.h"
#include "app/core/background_work.h"
#include "app/core/date_time.h"
#include "app/core/file_ops.h"
#include "app/core/path_text.h"
#include "app/core/private_folder.h"
#include "app/core/rounding.h"
#include "app/core/store_lock.h"
#include "app/features/connection_test/connection_test_probe.h"
#include "app/net/http_client.h"
#include "app/net/http_failure.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <string_view>
#include <utility>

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

namespace {

// One of the log's events: {"name": text, "properties": object}; none for any other line.
std::optional<std::pair<std::string, Json>> watchEvent(std::string_view line) {
  auto json = parseJsonTolerant(std::string(line));
  if (!json || !json->is_object()) return std::nullopt;
  const auto name = json->find("name");
  const auto properties = json->find("properties");
  if (name == json->end() || !name->is_string() || properties == json->end() ||
      !properties->is_object()) {
    return std::nullopt;
  }
  return std::pair{name->get<std::string>(), std::move(*properties)};
}

// The log's lines, oldest first. A last piece with no line end is cut and left out; so is the
// first piece of a text that starts inside a line (`cutFront`).
std::vector<std::string_view> watchLogLines(std::string_view text, bool cutFront = false) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string_view::npos;
       end = text.find('\n', start)) {
    if (!cutFront) lines.push_back(text.substr(start, end - start));
    cutFront = false;
    start = end + 1;
  }
  return lines;
}

// The log as this program writes it: whole lines, each one an event.
bool isWholeWatchLog(const std::string& text) {
  if (!text.empty() && text.back() != '\n') return false;
  const auto lines = watchLogLines(text);
  return std::all_of(lines.begin(), lines.end(),
                     [](std::string_view line) { return watchEvent(line).has_value(); });
}

// The events that can still be read of a damaged log, as the log's text.
std::string salvagedWatchLog(std::string_view text, bool cutFront) {
  std::string kept;
  for (const auto line : watchLogLines(text, cutFront)) {
    if (!watchEvent(line)) continue;
    kept.append(line);
    kept.push_back('\n');
  }
  return kept;
}

// Takes the log away under its lock; the taken file's name, or none when there is no log.
// Anything but a plain file in the log's place is removed (never read or followed: removing a
// link leaves its target alone).
std::optional<std::filesystem::path> takeWatchLog(const std::filesystem::path& path,
                                                  const std::filesystem::path& taken) {
  const StoreLock lock(path);
  if (!lock.held()) return std::nullopt;
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::exists(status)) return std::nullopt;
  if (!std::filesystem::is_regular_file(status)) {
    std::filesystem::remove(path, ec);
    return std::nullopt;
  }
  std::filesystem::rename(path, taken, ec);
  if (ec) return std::nullopt;
  return taken;
}

}  // namespace

WatchProbeLog::WatchProbeLog(std::filesystem::path folder, const Clock& clock)
    : file_(std::move(folder) / kFileName, isWholeWatchLog, kMostReadBytes), clock_(clock) {}

QCoro::Task<void> WatchProbeLog::add(std::string name, Json properties) {
  if (const auto error = ensurePrivateFolder(path().parent_path()); !error.empty()) {
    throw std::runtime_error(error);
  }
  Json copy = properties.is_object() ? properties : Json::object();
  copy["at"] = formatUtcIso8601(clock_.now());
  const Json line{{"name", name}, {"properties", copy}};
  const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";

  // Appenders and a flush take turns under the lock: a line lands either in the log a flush
  // takes, before it takes it, or in a new log after it, never in one already read.
  const StoreLock lock(path());
  if (!lock.held()) throw std::runtime_error("cannot lock " + pathToUtf8(path()));
  std::string log;
  if (auto current = file_.readBytes()) {
    log = isWholeWatchLog(*current) ? std::move(*current) : salvagedWatchLog(*current, false);
  } else if (current.failure() == ReadFailure::tooLarge) {
    // Grown past the bound by an earlier version's appends: its newest lines stay.
    const auto tail = readRegularFileBounded(path(), kMostReadBytes, /*tailOnly=*/true);
    if (tail) log = salvagedWatchLog(tail.bytes, /*cutFront=*/true);
  } else if (!current.missing()) {
    throw std::runtime_error(pathToUtf8(path()) + ": " + current.detail());
  }
  log += text;
  // The newest lines within the bound: a flush reads no more than that.
  while (log.size() > kMostReadBytes) {
    const auto end = log.find('\n');
    log.erase(0, end == std::string::npos ? log.size() : end + 1);
  }
  // A damaged log is kept aside before its readable events are written back with the new line.
  const auto outcome = file_.writeBlocking(log);
  if (!outcome) throw std::runtime_error(outcome.error);
  co_return;
}

QCoro::Task<int> WatchProbeLog::flush(Emit emit) {
  // A name of this flush alone, so that two flushes never take the same file.
  const std::string suffix = pathToUtf8(AtomicFileWriter::uniqueTemporarySibling(path()).filename())
                                 .substr(pathToUtf8(path().filename()).size() + 5);
  std::filesystem::path taken = path();
  taken += ".sending-" + suffix;
  const auto file = takeWatchLog(path(), taken);
  if (!file) co_return 0;
  // Only the end of a long log is read: the newest lines are the ones sent.
  auto read = readRegularFileBounded(*file, kMostReadBytes, /*tailOnly=*/true);
  std::error_code ec;
  std::filesystem::remove(*file, ec);
  if (!read) co_return 0;
  // The first line of a cut tail is only part of one; a last line with no end is sent too.
  const bool cut = read.bytes.size() == kMostReadBytes;
  if (!read.bytes.empty() && read.bytes.back() != '\n') read.bytes.push_back('\n');
  auto lines = watchLogLines(read.bytes, cut);
  if (lines.size() > kMostSent) lines.erase(lines.begin(), lines.end() - kMostSent);
  int sent = 0;
  for (const auto line : lines) {
    auto event = watchEvent(line);
    if (!event) continue;
    try {
      auto sending = emit(std::move(event->first), std::move(event->second));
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
