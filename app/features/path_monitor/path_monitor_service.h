#pragma once

#include "app/core/async_signal.h"
#include "app/core/clock.h"
#include "app/features/diagnostics/native_hop_probe.h"
#include "app/features/diagnostics/path_trace.h"
#include "app/features/diagnostics/protocol_probe.h"
#include "app/features/path_monitor/path_run.h"
#include "app/features/path_monitor/path_run_store.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTimer;

namespace lanternwick {

// The fallback probes when no native hop probe is available: the system trace for the hops and
// the system ping for each address.
class PathFallbackProbes {
 public:
  virtual ~PathFallbackProbes() = default;
  // Whether the system ping exists on this platform.
  virtual bool pingSupported() const = 0;
  virtual QCoro::Task<std::optional<std::vector<PathHop>>> trace(std::string target) = 0;
  // The round trip in ms, or none; never throws.
  virtual QCoro::Task<std::optional<double>> ping(std::string address) = 0;
};

// The connection state read once at a run's start.
struct PathConnectionState {
  std::string type;  // wifi, cellular, wired, vpn, other, unknown
  bool connected = false;
  std::optional<bool> expensive;
  std::optional<bool> constrained;
};

struct PathMonitorTimings {
  std::chrono::milliseconds probe{1000};
  std::chrono::milliseconds rediscovery{300000};
  std::chrono::milliseconds persist{30000};
};

// Watches the route to one target: finds the hops, probes each hop and the target once a
// second, finds the route again every five minutes and counts changes, folds old samples into
// minute buckets and keeps finished runs in a history that survives restarts.
class PathMonitorService {
 public:
  static constexpr int kTcpPort = 443;
  static constexpr int kMaxSweepTtl = 30;
  static constexpr std::chrono::milliseconds kHopTimeout{1500};
  static constexpr std::chrono::milliseconds kEndToEndTimeout{2500};
  static constexpr const char* kUnsupported = "Path monitoring is not supported on this platform.";

  using Resolver = std::function<QCoro::Task<std::vector<std::string>>(std::string)>;

  struct Dependencies {
    std::shared_ptr<NativeHopProbe> nativeProbe;  // may be null
    std::shared_ptr<PathRunStore> store;
    std::shared_ptr<PathFallbackProbes> fallback;
    std::shared_ptr<ProtocolProbe> protocols;
    const Clock* clock = nullptr;
    // The IPv4 addresses of a host name; the target is resolved once when a run starts.
    Resolver resolveIpv4;
    PathMonitorTimings timings;
  };

  explicit PathMonitorService(Dependencies dependencies);
  ~PathMonitorService();
  PathMonitorService(const PathMonitorService&) = delete;
  PathMonitorService& operator=(const PathMonitorService&) = delete;

  bool isSupported() const;
  QCoro::Task<void> start(std::string target,
                          std::function<PathConnectionState()> readConnection = {},
                          std::optional<std::string> vantage = std::nullopt);
  QCoro::Task<void> stop();
  void annotate(PathAnnotation annotation);
  QCoro::Task<void> restore();

  std::vector<std::shared_ptr<const PathRun>> history() const;
  std::shared_ptr<const PathRun> active() const { return active_; }
  bool isRunning() const { return probeTimer_ != nullptr; }
  bool isDiscovering() const { return active_ && discovering_ == active_; }
  const std::optional<std::string>& startError() const { return startError_; }
  // Why the last start did not start a run, for the screens' own words; none after a start that
  // did (or while one is under way).
  std::optional<PathStartFailure> startFailure() const { return startFailure_; }
  // The target the last start was given, as given.
  const std::string& startTarget() const { return startTarget_; }
  // The last start failed because the hop probe may not send here and there is no fallback;
  // the start error then says what to change (the hop probe's reason).
  bool startNeedsProbeAccess() const { return startNeedsProbeAccess_; }

  // Listeners get the run at start, at the start and end of every discovery, after every
  // probe cycle and annotation, and the stopped run. Returns an id for `removeListener`.
  int addListener(std::function<void(std::shared_ptr<const PathRun>)> listener);
  void removeListener(int id);

  // The timers' work, callable directly so that tests step the monitor on their own clock.
  QCoro::Task<void> runProbeCycle();
  QCoro::Task<void> rediscover();
  // Saves the history and the active run. Requests that come while a save is under way are
  // merged: at most one save runs and one waits, and the one that waits takes the runs as they
  // are when it starts, so every request completes once a save holding its runs has finished.
  QCoro::Task<void> persist();

 private:
  struct Alive {
    bool value = true;
  };
  struct Saves {
    bool running = false;
    // The requests that came while a save ran; fired when the save after it has finished.
    std::optional<AsyncSignal<>> waiting;
  };
  SharedPathRuns persistedRuns() const;
  QCoro::Task<void> saveMerged(SharedPathRuns runs);
  QCoro::Task<void> saveWaiting();
  using RunPtr = std::shared_ptr<PathRun>;

  QCoro::Task<void> discover(bool initial);
  QCoro::Task<std::optional<std::vector<PathHop>>> sweep(RunPtr run, std::string address);
  QCoro::Task<void> probeHopNative(RunPtr run, int ttl, std::string address, DateTime at);
  QCoro::Task<void> probeHopFallback(RunPtr run, int ttl, std::string hopAddress, DateTime at);
  QCoro::Task<void> probeEndToEnd(RunPtr run, ProbeTransport transport, std::string address,
                                  DateTime at);
  QCoro::Task<std::optional<double>> pingGivingUp(std::string address);
  void record(const RunPtr& run, ProbeTransport transport, DateTime at, std::optional<double> ms);
  void applyHops(PathRun& run, const std::vector<PathHop>& hops, bool initial);
  void emit(RunPtr run = nullptr);
  void startTimers();
  void cancelTimers();
  DateTime now() const;
  static std::optional<DateTime> lastSampleAt(const PathRun& run);

  Dependencies deps_;
  std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
  std::shared_ptr<Saves> saves_ = std::make_shared<Saves>();
  std::shared_ptr<NativeHopProbe> activeNative_;
  RunPtr active_;
  std::string activeAddress_;  // the IPv4 address the active run probes
  // The address last heard at each TTL of the active run: what a rediscovery is compared with
  // (a fallback run keeps the series of every address seen, so its series cannot tell).
  std::map<int, std::string> heard_;
  std::vector<RunPtr> history_;
  std::unique_ptr<QTimer> probeTimer_;
  std::unique_ptr<QTimer> rediscoveryTimer_;
  std::unique_ptr<QTimer> persistTimer_;
  int generation_ = 0;
  bool probing_ = false;
  RunPtr discovering_;
  std::optional<std::string> startError_;
  std::optional<PathStartFailure> startFailure_;
  std::string startTarget_;
  bool startNeedsProbeAccess_ = false;
  int nextListenerId_ = 1;
  std::vector<std::pair<int, std::function<void(std::shared_ptr<const PathRun>)>>> listeners_;
};

// The production fallback probes: the system trace (40 s) and the system ping (3 s), where the
// system's ping is supported (IcmpProbe::supported).
std::shared_ptr<PathFallbackProbes> systemPathFallbackProbes(const NetworkPlatformAdapter& platform,
                                                             DesktopCommandRunner& runner);

}  // namespace lanternwick
