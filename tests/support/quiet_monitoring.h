#pragma once

// The monitoring of a controller under test: its pings go nowhere (the probe answers as if this
// machine had no ping tool) and its scheduled monitor holds every check back as on a metered
// connection, so no controller test touches the internet or runs a scheduled test behind the
// test's back.

#include "app/features/diagnostics/linux_network_platform_adapter.h"
#include "app/features/monitoring/connection_monitor_service.h"
#include "app/features/monitoring/echo_probe.h"
#include "app/features/monitoring/monitor_state_store.h"
#include "app/features/monitoring/ping_monitor_service.h"
#include "app/features/path_monitor/path_run_store.h"
#include "app/net/http_client.h"
#include "app/session/controller_component_factory.h"
#ifndef _WIN32
#include "app/features/traffic_control/procfs_process_lister.h"
#endif

#include <filesystem>
#include <memory>

namespace lanternwick::test {

class OfflineEchoProbe final : public EchoProbe {
 public:
  QCoro::Task<EchoResult> probe(std::string /*target*/) override {
    co_return EchoResult{EchoOutcome::unavailable, 0};
  }
};

struct HeldBackMonitorStore {
  explicit HeldBackMonitorStore(const std::filesystem::path& folder) : store(folder) {}
  FileMonitorStateStore store;
};

class HeldBackMonitor final : private HeldBackMonitorStore, public ConnectionMonitorService {
 public:
  HeldBackMonitor(const std::filesystem::path& folder, const Clock& clock)
      : HeldBackMonitorStore(folder),
        ConnectionMonitorService(
            []() -> QCoro::Task<ConnectionTestResult> {
              throw std::runtime_error("no scheduled test in controller tests");
              co_return ConnectionTestResult{};
            },
            []() -> QCoro::Task<bool> { co_return true; }, [] { return std::int64_t{0}; }, store,
            clock) {}
};

// The path monitor's probe in controller tests: every target answers at once from itself, one
// hop away, so a run starts and probes without a packet leaving the process.
class OneHopPathProbe final : public NativeHopProbe {
 public:
  std::string backendName() const override { return "in-process"; }
  QCoro::Task<bool> available() override { co_return true; }
  QCoro::Task<HopReply> probe(std::string target, std::chrono::milliseconds, int) override {
    co_return HopReply{HopReplyKind::echoReply, target, 2.0, {}, {}, {}};
  }
};

// The factory of controller tests: the real components with quiet monitoring.
class QuietMonitoringFactory : public ControllerComponentFactory {
 public:
  using ControllerComponentFactory::ControllerComponentFactory;
  std::unique_ptr<PingMonitorService> pingMonitorService() override {
    return std::make_unique<PingMonitorService>(offline_, *settings().clock,
                                                std::chrono::seconds(1), "8.8.8.8");
  }
  std::unique_ptr<ConnectionMonitorService> connectionMonitorService() override {
    return std::make_unique<HeldBackMonitor>(settings().supportFolder, *settings().clock);
  }
  // The router check asks nothing beyond loopback: no hop probe (so no gateway is asked), no
  // STUN server, discovery and the DNS test sent to a closed loopback port; the stall check has
  // no probe and reports itself unmeasured.
  std::unique_ptr<RouterProbe> routerProbe() override {
    RouterProbe::Settings quiet;
    quiet.stunServers.clear();
    quiet.timeout = std::chrono::milliseconds(300);
    quiet.shortTimeout = std::chrono::milliseconds(200);
    quiet.ssdpAddress = "127.0.0.1";
    quiet.ssdpPort = 9;
    quiet.dnsTestAddress = "127.0.0.1";
    quiet.dnsTestPort = 9;
    return std::make_unique<RouterProbe>(nullptr, std::make_shared<HttpClient>(), quiet);
  }
  // The diagnostics walk the route with the in-process probe, and on Linux ask every chosen
  // resolver on a closed loopback port.
  std::shared_ptr<NativeHopProbe> routeWalker() override {
    return std::make_shared<OneHopPathProbe>();
  }
#ifndef _WIN32
  const NetworkPlatformAdapter& networkPlatformAdapter() const override {
    return quietAdapter_;
  }
  // Game detection reads a /proc tree in the test's own folder, never the machine's: another
  // test program's child under a game's name would count as a game here.
  std::unique_ptr<ProcessLister> systemProcessLister() override {
    return std::make_unique<ProcFsProcessLister>(settings().supportFolder / "proc");
  }
#endif
  std::unique_ptr<GatewayStallCheck> gatewayStallCheck() override {
    return std::make_unique<GatewayStallCheck>(nullptr, GatewayStallCheck::Settings{},
                                               *settings().clock);
  }
  std::unique_ptr<GatewayStallCheck> sessionStallCheck() override {
    return std::make_unique<GatewayStallCheck>(nullptr, GatewayStallCheck::Settings{},
                                               *settings().clock);
  }
  // Its real store, an in-process probe and no system trace, ping or socket probes.
  std::unique_ptr<PathMonitorService> pathMonitorService() override {
    PathMonitorService::Dependencies deps;
    deps.nativeProbe = std::make_shared<OneHopPathProbe>();
    deps.store = std::make_shared<FilePathRunStore>(settings().supportFolder);
    deps.clock = settings().clock;
    return std::make_unique<PathMonitorService>(std::move(deps));
  }

 private:
  OfflineEchoProbe offline_;
#ifndef _WIN32
  // Every DNS question to a loopback port nobody serves, and no system resolver named, so the
  // system's own lookup goes through the scripted `getent` and never to this machine's resolver.
  LinuxNetworkPlatformAdapter quietAdapter_{
      LinuxNetworkPlatformAdapter::Settings{"127.0.0.1", 9, "/nonexistent/resolv.conf"}};
#endif
};

}  // namespace lanternwick::test
