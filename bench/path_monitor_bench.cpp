// Runs the path monitor against a target for a while with the real hop probe, then moves its
// clock an hour ahead so the next probe cycle folds the raw samples into minute buckets, stops
// the run (which saves it), reads the file back through a second monitor and prints one JSON
// line: the hops with their figures, the route changes, the cycle rate, the buckets and whether
// the restored run equals the stopped one. Progress goes to standard error.
//
//   path_monitor_bench --target ADDRESS --folder DIR [--seconds N] [--rediscovery S]
//
// bench/path_monitor_bed drives it inside its client namespace and swaps a router meanwhile;
// the process needs datagram ICMP sockets (net.ipv4.ping_group_range must include its group).

#include "app/core/async_signal.h"
#include "app/features/diagnostics/darwin_icmp_probe.h"
#include "app/features/diagnostics/dns_question.h"
#include "app/features/diagnostics/icmp_packet.h"
#include "app/features/diagnostics/native_hop_probe.h"
#include "app/features/diagnostics/protocol_probe.h"
#include "app/features/path_monitor/path_monitor_service.h"
#include "app/features/path_monitor/path_run_store.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

namespace lanternwick {
namespace {

// The system's time, moved ahead on request: the bench's way to let an hour pass.
class ForwardableClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now() + offset_;
  }
  std::chrono::steady_clock::time_point monotonicNow() const override {
    return std::chrono::steady_clock::now() + offset_;
  }
  void forward(std::chrono::seconds by) { offset_ += by; }

 private:
  std::chrono::seconds offset_{0};
};

struct PathBenchOptions {
  std::string target;
  std::filesystem::path folder;
  int seconds = 120;
  int rediscovery = 30;
};

QCoro::Task<void> sleepFor(std::chrono::milliseconds ms) {
  AsyncSignal<> done;
  QTimer::singleShot(ms, [done] { done.fire(); });
  auto waiting = done.wait();
  co_await std::move(waiting);
}

// The answered probes of each hop while the run watched, before the hour passed: keyed by TTL
// and address.
using AnsweredByHop = std::map<std::pair<int, std::string>, int>;

Json hopJson(const HopSeries& series, const AnsweredByHop& answeredBefore) {
  const HopStats stats = series.recent();
  int bucketSent = 0;
  for (const auto& b : series.buckets) bucketSent += b.stats.sent;
  Json hop = Json::object();
  hop["ttl"] = series.hop.ttl;
  hop["address"] = series.hop.address ? Json(*series.hop.address) : Json(nullptr);
  hop["raw"] = series.samples.size();
  hop["buckets"] = series.buckets.size();
  hop["bucketedSamples"] = bucketSent;
  hop["rawAnswered"] = stats.answered;
  hop["medianMs"] = stats.median ? Json(*stats.median) : Json(nullptr);
  const auto before = answeredBefore.find({series.hop.ttl, series.hop.address.value_or("")});
  hop["answeredBeforeHour"] = before == answeredBefore.end() ? 0 : before->second;
  return hop;
}

QCoro::Task<int> runPathBench(PathBenchOptions options) {
  ForwardableClock clock;
  auto makeMonitor = [&](std::shared_ptr<PathRunStore> store) {
    PathMonitorService::Dependencies deps;
    deps.nativeProbe = std::make_shared<DarwinIcmpProbe>();
    deps.store = std::move(store);
    deps.protocols = std::make_shared<SocketProtocolProbe>(std::string(kUdpPingQuestionName));
    deps.clock = &clock;
    deps.timings.rediscovery = std::chrono::seconds(options.rediscovery);
    return std::make_unique<PathMonitorService>(std::move(deps));
  };
  auto store = std::make_shared<FilePathRunStore>(options.folder);
  auto monitor = makeMonitor(store);
  int cycles = 0;
  int lastChanges = 0;
  const auto began = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  };
  monitor->addListener([&](std::shared_ptr<const PathRun> run) {
    if (run->routeChanges != lastChanges) {
      lastChanges = run->routeChanges;
      std::fprintf(stderr, "path_monitor_bench: t=%.1fs route change %d (%zu hops)\n", elapsed(),
                   lastChanges, run->hops.size());
    }
  });
  auto starting = monitor->start(options.target);
  co_await std::move(starting);
  const auto run = monitor->active();
  if (!run) {
    std::fprintf(stderr, "path_monitor_bench: no run: %s\n",
                 monitor->startError().value_or("?").c_str());
    co_return 1;
  }
  const double discovered = elapsed();
  std::fprintf(stderr, "path_monitor_bench: t=%.1fs %zu hops found by %s\n", discovered,
               run->hops.size(), run->probeMethod.c_str());
  auto running = sleepFor(std::chrono::seconds(options.seconds));
  co_await std::move(running);
  const std::size_t rawBefore = run->hops.empty() ? 0 : run->hops.front().samples.size();
  cycles = static_cast<int>(rawBefore);
  const double probing = elapsed() - discovered;
  AnsweredByHop answeredBefore;
  for (const auto& series : run->hops) {
    answeredBefore[{series.hop.ttl, series.hop.address.value_or("")}] =
        HopStats::of(series.samples).answered;
  }

  // An hour passes: the next cycle folds every earlier sample into its minute.
  clock.forward(std::chrono::seconds(3601));
  auto settling = sleepFor(std::chrono::milliseconds(2500));
  co_await std::move(settling);
  auto stopping = monitor->stop();
  co_await std::move(stopping);
  const auto stopped = monitor->history().back();

  auto second = makeMonitor(std::make_shared<FilePathRunStore>(options.folder));
  auto restoring = second->restore();
  co_await std::move(restoring);
  const auto restored = second->history();
  const bool equal = !restored.empty() && *restored.back() == *stopped;

  Json out = Json::object();
  out["target"] = options.target;
  out["probeMethod"] = stopped->probeMethod;
  out["seconds"] = options.seconds;
  out["discoverySeconds"] = discovered;
  out["cycles"] = cycles;
  out["cyclesPerSecond"] = probing > 0 ? cycles / probing : 0.0;
  out["routeChanges"] = stopped->routeChanges;
  Json hops = Json::array();
  for (const auto& series : stopped->hops) hops.push_back(hopJson(series, answeredBefore));
  out["hops"] = std::move(hops);
  Json protocols = Json::array();
  for (const auto& series : stopped->protocols) {
    const HopStats stats = HopStats::of(series.samples);
    protocols.push_back(
        Json{{"endpoint", series.endpoint}, {"sent", stats.sent}, {"answered", stats.answered}});
  }
  out["protocols"] = std::move(protocols);
  std::error_code ec;
  out["fileBytes"] = std::filesystem::file_size(store->path(), ec);
  out["restoredRuns"] = restored.size();
  out["restoredEqual"] = equal;
  std::printf("%s\n", out.dump().c_str());
  co_return equal ? 0 : 1;
}

}  // namespace
}  // namespace lanternwick

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  using namespace lanternwick;
  PathBenchOptions options;
  const QStringList args = QCoreApplication::arguments();
  for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
    const QString& name = args[i];
    const std::string value = args[i + 1].toStdString();
    if (name == QStringLiteral("--target")) {
      options.target = value;
    } else if (name == QStringLiteral("--folder")) {
      options.folder = value;
    } else if (name == QStringLiteral("--seconds")) {
      options.seconds = std::stoi(value);
    } else if (name == QStringLiteral("--rediscovery")) {
      options.rediscovery = std::stoi(value);
    } else {
      std::fprintf(stderr, "unknown option %s\n", qPrintable(name));
      return 2;
    }
  }
  if (!IcmpPacket::parseIpv4(options.target) || options.folder.empty() || options.seconds <= 0 ||
      options.rediscovery <= 0) {
    std::fprintf(stderr,
                 "usage: path_monitor_bench --target ADDRESS --folder DIR [--seconds N] "
                 "[--rediscovery S]\n");
    return 2;
  }
  int code = 1;
  auto task = [&]() -> QCoro::Task<void> {
    auto benching = runPathBench(options);
    code = co_await std::move(benching);
    QCoreApplication::exit(0);
  };
  auto running = task();
  app.exec();
  return code;
}
