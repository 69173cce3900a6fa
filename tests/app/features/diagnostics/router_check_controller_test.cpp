// The controller's router-check group: one check at a time and never beside a connection test,
// progress from the stall rounds, both results stored and reported, the busy flag cleared on
// every path. The probe runs for real against loopback addresses where nothing answers.
#include "app/features/diagnostics/router_check_controller.h"
#include "app/net/http_client.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;
using test::runTask;

// The anchor answers every echo; no router on the way answers anything.
class RouterCheckAnchorOnly final : public NativeHopProbe {
 public:
  int probes = 0;
  std::string backendName() const override { return "anchor-only"; }
  QCoro::Task<bool> available() override { co_return true; }
  QCoro::Task<HopReply> probe(std::string target, std::chrono::milliseconds, int ttl) override {
    ++probes;
    HopReply reply;
    if (ttl == 64) {
      reply.kind = HopReplyKind::echoReply;
      reply.address = target;
      reply.rttMs = 10.0;
    }
    co_return reply;
  }
};

RouterProbe::Settings routerCheckQuietProbe() {
  RouterProbe::Settings settings;
  settings.stunServers.clear();
  settings.timeout = 300ms;
  settings.shortTimeout = 200ms;
  settings.ssdpAddress = "127.0.0.1";
  settings.ssdpPort = 9;
  settings.dnsTestAddress = "127.0.0.1";
  settings.dnsTestPort = 9;
  return settings;
}

struct RouterCheckBed {
  RouterCheckBed()
      : hops(std::make_shared<RouterCheckAnchorOnly>()),
        probe(nullptr, std::make_shared<HttpClient>(), routerCheckQuietProbe()),
        stalls(hops, GatewayStallCheck::Settings{"1.1.1.1", 4, 0ms, 2000ms, 3}),
        group(probe, stalls,
              RouterCheckController::Dependencies{
                  [this] { return testing; }, [this] { ++linkRefreshes; },
                  [this](std::string name, Json properties) {
                    events.emplace_back(std::move(name), std::move(properties));
                  },
                  [this] {
                    progress.push_back(group.routerCheckProgress());
                    busy.push_back(group.isCheckingRouter());
                  }}) {}
  std::shared_ptr<RouterCheckAnchorOnly> hops;
  RouterProbe probe;
  GatewayStallCheck stalls;
  RouterCheckController group;
  bool testing = false;
  int linkRefreshes = 0;
  std::vector<std::pair<std::string, Json>> events;
  std::vector<double> progress;
  std::vector<bool> busy;
};

TEST(RouterCheckController, RunsBothChecksReportsProgressAndStoresTheResults) {
  RouterCheckBed bed;
  EXPECT_TRUE(bed.group.canRunRouterCheck());
  runTask(bed.group.runRouterCheck());
  EXPECT_FALSE(bed.group.isCheckingRouter());
  EXPECT_EQ(bed.linkRefreshes, 1);
  // Busy and 0 first, then one notification per stall round, then the end.
  EXPECT_EQ(bed.progress, (std::vector<double>{0, 0.25, 0.5, 0.75, 1, 1}));
  EXPECT_EQ(bed.busy, (std::vector<bool>{true, true, true, true, true, false}));
  ASSERT_TRUE(bed.group.stallResult());
  EXPECT_TRUE(bed.group.stallResult()->measured);
  EXPECT_EQ(bed.group.stallResult()->rounds, 4);
  ASSERT_TRUE(bed.group.routerProbeResult());
  EXPECT_FALSE(bed.group.routerProbeResult()->error);
  EXPECT_TRUE(bed.group.routerProbeResult()->firstHops.empty());  // the probe has no hop probe
  ASSERT_EQ(bed.events.size(), 1u);
  EXPECT_EQ(bed.events[0].first, "router_check.ran");
  const Json& properties = bed.events[0].second;
  EXPECT_EQ(properties["upnp"], false);
  // Without a first hop no router was asked about port mapping, so nothing is said about it.
  EXPECT_EQ(properties["insights"], Json::array());
  EXPECT_EQ(properties["stall"]["locus"], "none");
  EXPECT_EQ(properties["stall"]["rounds"], 4);
  // The last key is the stall's, after the probe's own.
  EXPECT_EQ(std::prev(properties.end()).key(), "stall");
}

TEST(RouterCheckController, DoesNothingBesideATestOrASecondCheck) {
  RouterCheckBed bed;
  bed.testing = true;
  EXPECT_FALSE(bed.group.canRunRouterCheck());
  runTask(bed.group.runRouterCheck());
  EXPECT_EQ(bed.hops->probes, 0);
  EXPECT_TRUE(bed.progress.empty());
  EXPECT_FALSE(bed.group.stallResult());

  bed.testing = false;
  auto first = bed.group.runRouterCheck();
  ASSERT_TRUE(bed.group.isCheckingRouter());
  // A second press while the first runs returns at once and starts nothing.
  runTask(bed.group.runRouterCheck());
  runTask(std::move(first));
  EXPECT_EQ(bed.events.size(), 1u);
  EXPECT_EQ(bed.linkRefreshes, 1);
}

}  // namespace
}  // namespace lanternwick
