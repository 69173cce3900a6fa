#pragma once

#include "app/core/clock.h"
#include "app/core/median.h"
#include "app/core/store_file.h"

#include <QCoroTask>
#include <QUrl>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lanternwick {

class HttpClient;

struct LightCheckResult {
  std::optional<double> idleMs;
  std::optional<double> loadedMs;
  double mbps = 0;
  std::int64_t bytes = 0;
};

// The download of the light check answered with a status of 400 or more.
class LightCheckHttpError : public std::runtime_error {
 public:
  explicit LightCheckHttpError(int status)
      : std::runtime_error("download " + std::to_string(status)) {}
};

// Idle pings over the worker's WebSocket, then pings during a download of at most 5,000,000
// bytes and about 6 s, and the download's rate.
QCoro::Task<LightCheckResult> runLightCheck(HttpClient& client, QUrl workerBaseUrl);

bool isOnWifi(const std::vector<std::string>& interfaceNames);

// "watch-probe.jsonl": one event per line, sent and deleted as a whole. An event is added by
// replacing the log atomically with its newest lines (at most kMostReadBytes) and the new one; a
// log that is not whole lines of events is kept aside first and its readable events go on.
// Appenders and a flush never lose or tear a line between them (they take turns under the log's
// lock, and a flush takes the file away); nothing reads or writes through a link, pipe or device
// in the log's place.
class WatchProbeLog {
 public:
  static constexpr const char* kFileName = "watch-probe.jsonl";
  static constexpr std::size_t kMostSent = 500;
  static constexpr std::size_t kMostReadBytes = 2 * 1024 * 1024;
  using Emit = std::function<QCoro::Task<void>(std::string name, Json properties)>;

  WatchProbeLog(std::filesystem::path folder, const Clock& clock);
  // Throws when the line cannot be written.
  QCoro::Task<void> add(std::string name, Json properties);
  // Hands the newest 500 events to `emit` after deleting the file; how many went.
  QCoro::Task<int> flush(Emit emit);
  const std::filesystem::path& path() const { return file_.path(); }

 private:
  StoreFile file_;
  const Clock& clock_;
};

// One wake: the log, the check, the interface names, whether an identity is stored, and the
// telemetry send.
class WatchProbeRunner {
 public:
  static constexpr std::chrono::seconds kCheckTimeout{20};

  struct Parts {
    std::shared_ptr<WatchProbeLog> log;
    std::function<QCoro::Task<LightCheckResult>()> lightCheck;
    std::function<std::vector<std::string>()> interfaceNames;
    std::function<QCoro::Task<bool>()> hasIdentity;
    WatchProbeLog::Emit emit;
    const Clock* clock = nullptr;
    std::chrono::milliseconds checkTimeout = kCheckTimeout;
  };

  explicit WatchProbeRunner(Parts parts);
  QCoro::Task<void> onWake(std::optional<std::string> sentAt);
  QCoro::Task<void> flush();

 private:
  Parts parts_;
};

// The entry point of a push message: runs one wake for {"kind": "watch_wake", "sentAt": ...}
// with the runner `make` builds, after `prepare` (when given). Never fails.
QCoro::Task<void> watchProbeBackgroundHandler(
    Json data, std::function<std::unique_ptr<WatchProbeRunner>()> make,
    std::function<QCoro::Task<void>()> prepare = {});

}  // namespace lanternwick
