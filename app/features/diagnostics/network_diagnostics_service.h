#pragma once

#include "app/core/clock.h"
#include "app/features/diagnostics/native_hop_probe.h"
#include "app/features/diagnostics/network_diagnostics.h"
#include "app/platform/desktop_command_runner.h"
#include "app/platform/network_platform_adapter.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lanternwick {

class AppLocalizations;

// The on-demand network diagnostics: DNS lookups through four resolver profiles, a route trace,
// a path-MTU search and the default route, run at the same time through the platform's commands
// and combined into one record. A missing tool, a time-out or unusable output becomes the
// check's status; a check never fails the run.
class NetworkDiagnosticsService {
 public:
  using StringsSource = std::function<std::unique_ptr<AppLocalizations>()>;

  static constexpr std::chrono::seconds kDnsTimeout{8};
  static constexpr std::chrono::seconds kTraceTimeout{30};
  static constexpr std::chrono::seconds kMtuProbeTimeout{5};
  static constexpr std::chrono::seconds kRouteTimeout{8};
  static constexpr const char* kAnchor = "1.1.1.1";

  static constexpr int kTraceMaxHops = 15;
  static constexpr std::chrono::milliseconds kTraceHopTimeout{1000};

  // `strings` gives the catalogue in the language of code outside screens; it is asked each
  // time rows are built. `hopProbe`, where given, walks the route itself (TTL by TTL) before any
  // trace tool is tried, so a system without a trace tool still traces where the probe can send.
  NetworkDiagnosticsService(const NetworkPlatformAdapter& platform, DesktopCommandRunner& runner,
                            const Clock& clock, StringsSource strings,
                            std::shared_ptr<NativeHopProbe> hopProbe = nullptr);
  virtual ~NetworkDiagnosticsService() = default;

  // Each call is an independent run; it completes when all four checks have finished.
  virtual QCoro::Task<NetworkDiagnostics> runAll();

  // The query names: a web search engine, a voice and text chat service, a game store.
  static const std::vector<std::string>& queryNames();

 private:
  struct DnsOutcome;
  struct TraceOutcome;
  struct MtuOutcome;
  struct RouteOutcome;
  enum class MtuProbe { success, failed, unavailable };

  QCoro::Task<DnsOutcome> runDns();
  QCoro::Task<TraceOutcome> runTrace();
  struct TraceWalk {
    bool ran = false;             // the probe could send
    std::optional<int> hopCount;  // set when some router answered
    // A router on the way said the target cannot be reached from there: no route to count.
    bool noRoute = false;
  };
  QCoro::Task<TraceWalk> walkTrace();
  QCoro::Task<MtuOutcome> runMtu();
  QCoro::Task<MtuProbe> probeMtu(int payload);
  QCoro::Task<RouteOutcome> runRoute();

  const NetworkPlatformAdapter& platform_;
  DesktopCommandRunner& runner_;
  const Clock& clock_;
  StringsSource strings_;
  std::shared_ptr<NativeHopProbe> hopProbe_;
};

}  // namespace lanternwick
