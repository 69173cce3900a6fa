#pragma once

// What the UI stall bench puts in place of the program's outside world: silent telemetry, a
// path-run store that reports its saves, the screen tests' factory with short phases, a fixed
// billing identity, and the AI Doctor's backend on loopback.

#include "app/features/identity/desktop_billing_identity_store.h"
#include "app/features/path_monitor/path_run_store.h"
#include "app/features/telemetry/app_telemetry_service.h"
#include "tests/support/short_test_controller.h"

#include <QThread>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace lanternwick::bench {

class SilentTelemetry final : public AppTelemetryService {
 public:
  QCoro::Task<bool> isEnabled() override { co_return false; }
  QCoro::Task<void> setEnabled(bool) override { co_return; }

 protected:
  QCoro::Task<void> recordEvent(std::string, Json, std::string) override { co_return; }
  QCoro::Task<void> recordError(TelemetryError, std::optional<std::string>, bool, Json) override {
    co_return;
  }
};

// The monitor's store: the restored history is the generated one, saves go to the program's file
// store, and the bench sees when each has finished.
class BenchPathRunStore final : public PathRunStore {
 public:
  BenchPathRunStore(std::filesystem::path folder, std::vector<PathRun> history)
      : file_(std::move(folder)), history_(std::move(history)) {}
  // The file is read as the program reads it at start; the monitor gets the runs as they were
  // before they were shrunk to the file.
  QCoro::Task<std::vector<PathRun>> load() override {
    auto reading = file_.load();
    static_cast<void>(co_await std::move(reading));
    co_return std::move(history_);
  }
  QCoro::Task<bool> save(SharedPathRuns runs) override {
    auto saving = file_.save(std::move(runs));
    const bool ok = co_await std::move(saving);
    ++savesDone;
    co_return ok;
  }
  int savesDone = 0;

 private:
  FilePathRunStore file_;
  std::vector<PathRun> history_;
};

// A connection test's phases, cut short as the screen tests have them.
test::ShortPhases benchPhases();

// The screen tests' factory (short phases, no probe past loopback), with the bench's path-run
// store and a one-hop probe for the path monitor.
class BenchFactory final : public test::ShortTestFactory {
 public:
  BenchFactory(Settings settings, std::shared_ptr<BenchPathRunStore> store)
      : ShortTestFactory(std::move(settings), benchPhases()), store_(std::move(store)) {}
  std::unique_ptr<PathMonitorService> pathMonitorService() override {
    PathMonitorService::Dependencies deps;
    deps.nativeProbe = std::make_shared<test::OneHopPathProbe>();
    deps.store = store_;
    deps.clock = settings().clock;
    return std::make_unique<PathMonitorService>(std::move(deps));
  }

 private:
  std::shared_ptr<BenchPathRunStore> store_;
};

class BenchIdentityStore final : public DesktopBillingIdentityStore {
 public:
  QCoro::Task<DesktopBillingIdentity> loadOrCreate() override {
    co_return DesktopBillingIdentity("11111111-2222-4333-8444-555555555555", "bench-token");
  }
};

// The AI Doctor's backend on loopback, on its own thread so its work is not the UI thread's: every
// request is answered with `answer` as plain text.
class ChatReplyServer final : public QThread {
 public:
  explicit ChatReplyServer(std::string answer) : answer_(std::move(answer)) {}
  ~ChatReplyServer() override {
    quit();
    wait();
  }
  quint16 startServing() {
    auto port = ready_.get_future();
    start();
    return port.get();
  }
  std::atomic<int> answered{0};

 protected:
  void run() override;

 private:
  std::string answer_;
  std::promise<quint16> ready_;
};

}  // namespace lanternwick::bench
