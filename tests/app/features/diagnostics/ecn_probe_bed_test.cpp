// The ECN path check with the raw-socket probe against real routers: a client, two routers and
// a server in network namespaces of their own (198.18.0.0/15, the benchmarking range; nothing
// leaves the machine). Needs root and `ip`; skipped otherwise. The probing runs in a copy of this
// program started inside the client's namespace.
#include "app/features/diagnostics/ecn_path_check.h"
#include "app/features/diagnostics/raw_icmp_ecn_probe.h"

#include "support/run_task.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace lanternwick {
namespace {

constexpr const char* kInnerFlag = "LANTERNWICK_ECN_BED_EXPECT";

bool ecnBedRun(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Client c, routers r1 and r2, server s; r1 may clear the ECN field of what it forwards to r2.
class EcnBed {
 public:
  EcnBed() : prefix_("h2ecn" + std::to_string(::getpid())) {}
  ~EcnBed() {
    for (const char* n : {"c", "r1", "r2", "s"}) ecnBedRun("ip netns del " + prefix_ + n);
  }
  std::string ns(const char* name) const { return prefix_ + name; }

  bool build() {
    for (const char* n : {"c", "r1", "r2", "s"}) {
      if (!ecnBedRun("ip netns add " + ns(n))) return false;
      ecnBedRun("ip -n " + ns(n) + " link set lo up");
    }
    return link("c", "r1", "198.18.1.2", "198.18.1.1") &&
           link("r1", "r2", "198.18.2.1", "198.18.2.2") &&
           link("r2", "s", "198.18.3.1", "198.18.3.2") &&
           exec("c", "ip route add default via 198.18.1.1") &&
           exec("r1", "ip route add 198.18.3.0/24 via 198.18.2.2") &&
           exec("r2", "ip route add 198.18.1.0/24 via 198.18.2.1") &&
           exec("s", "ip route add default via 198.18.3.1") &&
           exec("r1", "sysctl -w net.ipv4.ip_forward=1 net.ipv4.icmp_ratelimit=0") &&
           exec("r2", "sysctl -w net.ipv4.ip_forward=1 net.ipv4.icmp_ratelimit=0");
  }

  // The pieces of tc that clearing the field needs, each tried alone on r1's port towards r2:
  // the names of those this kernel lacks. These are the only reasons the clearing case may skip.
  std::vector<std::string> missingClearingPieces() {
    const std::string dev = ns("r1") + "b";
    struct Piece {
      const char* name;
      std::string tryIt;
      std::string undo;
    };
    const std::vector<Piece> pieces{
        {"prio qdisc", "tc qdisc add dev " + dev + " root handle 1: prio",
         "tc qdisc del dev " + dev + " root"},
        {"pedit action", "tc actions add action pedit ex munge ip tos set 0 index 77",
         "tc actions flush action pedit"},
        {"csum action", "tc actions add action csum ip index 77", "tc actions flush action csum"},
    };
    std::vector<std::string> missing;
    for (const auto& piece : pieces) {
      if (exec("r1", piece.tryIt)) {
        exec("r1", piece.undo);
      } else {
        missing.push_back(piece.name);
      }
    }
    return missing;
  }

  // r1 clears the whole TOS byte of what it sends towards r2.
  bool clearAtFirstRouter() {
    const std::string dev = ns("r1") + "b";
    return exec("r1", "tc qdisc add dev " + dev + " root handle 1: prio") &&
           exec("r1",
                "tc filter add dev " + dev +
                    " parent 1: protocol ip u32 match u32 0 0 action pedit ex munge ip tos set 0"
                    " pipe csum ip");
  }

  // Runs the check of this program inside the client's namespace and returns its exit status.
  int probeFromClient(const std::string& expect) const {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = std::string("env ") + kInnerFlag + "=" + expect +
                                " QT_QPA_PLATFORM=offscreen ip netns exec " + ns("c") + " " + self +
                                " --gtest_filter=EcnProbeBed.InsideTheClient >/dev/null 2>&1";
    return std::system(command.c_str());
  }

 private:
  bool exec(const char* n, const std::string& command) {
    return ecnBedRun("ip netns exec " + ns(n) + " " + command);
  }
  bool link(const char* a, const char* b, const std::string& addressA,
            const std::string& addressB) {
    const std::string devA = ns(a) + (std::string(a) == "r1" ? "b" : "");
    const std::string devB = ns(b) + "a";
    return ecnBedRun("ip link add " + devA + " netns " + ns(a) + " type veth peer name " + devB +
                     " netns " + ns(b)) &&
           exec(a, "ip addr add " + addressA + "/24 dev " + devA) &&
           exec(a, "ip link set " + devA + " up") &&
           exec(b, "ip addr add " + addressB + "/24 dev " + devB) &&
           exec(b, "ip link set " + devB + " up");
  }

  std::string prefix_;
};

bool ecnBedPossible() {
  return ::geteuid() == 0 && ecnBedRun("ip netns list");
}

TEST(EcnProbeBed, InsideTheClient) {
  const char* expect = std::getenv(kInnerFlag);
  if (!expect) GTEST_SKIP() << "runs only inside the bed's client namespace";
  ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1))};
  EcnPathCheckSettings settings;
  settings.maxTtl = 6;
  // Every hop and the server answer: a limit no busy machine's late answer reaches.
  settings.probeTimeout = std::chrono::milliseconds(5000);
  EcnPathCheck check{std::make_shared<RawIcmpEcnProbe>(), clock, systemEcnNameResolver(), settings};
  // The server's address is not inside a home network range, so it is probed as given.
  const auto passes = test::runTask(check.runBoth("198.18.3.2"), std::chrono::seconds(60));
  EXPECT_TRUE(passes.l4s.reachedTarget);
  ASSERT_EQ(passes.l4s.hops.size(), 2u);
  EXPECT_EQ(passes.l4s.hops[0].address, "198.18.1.1");
  EXPECT_EQ(passes.l4s.hops[1].address, "198.18.2.2");
  ASSERT_TRUE(passes.classic);
  if (std::string(expect) == "preserved") {
    EXPECT_EQ(passes.l4s.verdict, EcnPathVerdict::preserved);
    EXPECT_EQ(passes.l4s.lastIntactTtl, 2);
    EXPECT_EQ(passes.classic->verdict, EcnPathVerdict::preserved);
  } else {
    EXPECT_EQ(passes.l4s.verdict, EcnPathVerdict::cleared);
    EXPECT_EQ(passes.l4s.lastIntactTtl, 1);
    EXPECT_EQ(passes.l4s.firstChangedTtl, 2);
    EXPECT_EQ(passes.classic->verdict, EcnPathVerdict::cleared);
  }
}

TEST(EcnProbeBed, MarksArriveIntactThroughForwardingRouters) {
  if (std::getenv(kInnerFlag)) GTEST_SKIP();
  if (!ecnBedPossible()) GTEST_SKIP() << "needs root and ip netns";
  EcnBed bed;
  ASSERT_TRUE(bed.build());
  EXPECT_EQ(bed.probeFromClient("preserved"), 0);
}

TEST(EcnProbeBed, ARouterThatClearsTheFieldIsNamed) {
  if (std::getenv(kInnerFlag)) GTEST_SKIP();
  if (!ecnBedPossible()) GTEST_SKIP() << "needs root and ip netns";
  EcnBed bed;
  ASSERT_TRUE(bed.build());
  if (const auto missing = bed.missingClearingPieces(); !missing.empty()) {
    std::string names;
    for (const auto& name : missing) names += (names.empty() ? "" : ", ") + name;
    GTEST_SKIP() << "this kernel lacks tc's " << names;
  }
  // With every piece there, a clearing that cannot be set up is a fault of the bed, not a skip.
  ASSERT_TRUE(bed.clearAtFirstRouter());
  EXPECT_EQ(bed.probeFromClient("cleared"), 0);
}

}  // namespace
}  // namespace lanternwick
