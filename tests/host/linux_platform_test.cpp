// The Linux counterparts of the Win32 pieces, fed recorded /proc and /sys trees and sockets.
#include "host/platform/instance_start.h"
#include "host/platform/linux_sources.h"
#include "host/platform/single_instance.h"

#include "event_pump.h"
#include "support/temp_dir.h"

#include <QLocalSocket>
#include <QTest>

#include <gtest/gtest.h>
#include <QThread>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace lanternwick::test {
namespace {

// Missing parent folders are made first, so a test can write a deep path such as "1/status" in one
// call. Writing to the same path again replaces the old text.
void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// ---- connection kind ------------------------------------------------------------------------

struct Interface {
  std::string name;
  // The number in the "type" file. Wi-Fi and wired cards both have 1 here, so this value alone
  // can't tell them apart; the DEVTYPE line in uevent does.
  int arpType;
  std::string operState;
  std::string uevent;
  // Bit 0x1 is IFF_UP, so an interface is administratively up unless a test passes something else:
  // 0x1091 keeps the bit, 0x1090 clears it.
  std::string flags = "0x1003";
};

// Builds a small proc and sys tree for the reader. Interface folders are written at once, while
// routes gather in two strings and reach the disk only in kind(). Rows keep the order of the calls
// within their own table, which matters where two routes cost the same.
class NetworkPathFixture {
 public:
  void ipv4Route(const std::string& name, const std::string& destination, const std::string& mask,
                 unsigned flags, unsigned metric) {
    char line[256];
    std::snprintf(line, sizeof(line), "%s\t%s\t0102A8C0\t%04X\t0\t0\t%u\t%s\t0\t0\t0\n",
                  name.c_str(), destination.c_str(), flags, metric, mask.c_str());
    ipv4_ += line;
  }
  // Adds one row in the layout of /proc/net/ipv6_route, which has no header line and puts the
  // interface name last. Prefix, metric and flags are all hex, so a metric of 20 is written as
  // 00000014.
  void ipv6Route(const std::string& name, const std::string& destination, int prefix,
                 unsigned flags, unsigned metric) {
    char line[512];
    std::snprintf(line, sizeof(line),
                  "%s %02x 00000000000000000000000000000000 00 "
                  "fe800000000000000000000000000001 %08x 00000001 00000000 %08x %8s\n",
                  destination.c_str(), prefix, metric, flags, name.c_str());
    ipv6_ += line;
  }
  void addInterface(const Interface& interface) {
    const auto folder = dir_.path() / "sys" / interface.name;
    write(folder / "type", std::to_string(interface.arpType) + "\n");
    write(folder / "operstate", interface.operState + "\n");
    write(folder / "uevent", interface.uevent);
    write(folder / "flags", interface.flags + "\n");
  }
  // Writes the chosen route tables and asks a new reader for its answer. A table that is switched
  // off has no file at all, while one without routes is still a readable file; the tests need that
  // difference between "none" and no value. It can be called again on one fixture.
  std::optional<std::string> kind(bool withIpv4 = true, bool withIpv6 = true) {
    // Without this, a table written by an earlier call would still be there when a later call
    // leaves it out.
    std::filesystem::remove_all(dir_.path() / "proc");
    if (withIpv4) {
      write(
          dir_.path() / "proc" / "net" / "route",
          "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n" +
              ipv4_);
    }
    if (withIpv6) write(dir_.path() / "proc" / "net" / "ipv6_route", ipv6_);
    // The second root holds the interface folders directly, as addInterface lays them out.
    return createNetworkPathReader(dir_.path() / "proc", dir_.path() / "sys")->connectionKind();
  }

 private:
  TempDir dir_;
  std::string ipv4_;
  std::string ipv6_;
};

// A default route has this value as both destination and mask; the IPv6 form below goes with
// prefix length 0.
const std::string kAny = "00000000";
const std::string kAny6 = "00000000000000000000000000000000";
// RTF_UP (0x1) with RTF_GATEWAY (0x2), the flags of an ordinary default route.
constexpr unsigned kUpGateway = 0x0003;

TEST(LinuxNetworkPath, TheDefaultRouteOfLowestMetricOverAnInterfaceThatIsUpDecides) {
  NetworkPathFixture fixture;
  fixture.addInterface({"eth0", 1, "up", "INTERFACE=eth0\n"});
  fixture.addInterface({"wlan0", 1, "up", "DEVTYPE=wlan\nINTERFACE=wlan0\n"});
  // The costlier default route is listed first, so taking simply the first one would answer
  // "wifi"; 35 has to beat 50.
  fixture.ipv4Route("wlan0", kAny, kAny, kUpGateway, 50);
  fixture.ipv4Route("eth0", "0002A8C0", "00FFFFFF", 0x0001, 0);  // not a default route
  fixture.ipv4Route("eth0", kAny, kAny, kUpGateway, 35);
  EXPECT_EQ(fixture.kind(), "ethernet");
}

TEST(LinuxNetworkPath, KindsFollowTheInterfaceType) {
  struct Case {
    Interface interface;
    const char* kind;
  };
  // The rows pair up on purpose: the first two share type 1 and the next two share 65534, so
  // DEVTYPE has to separate them. The last two report the state "unknown", as tunnels and PPP
  // links do, and must still count as up because their flags have bit 0x1.
  const std::vector<Case> cases = {
      {{"wlp2s0", 1, "up", "DEVTYPE=wlan\n"}, "wifi"},
      {{"enp3s0", 1, "up", ""}, "ethernet"},
      {{"wwan0", 65534, "up", "DEVTYPE=wwan\n"}, "cellular"},
      {{"tun0", 65534, "unknown", "", "0x1091"}, "other"},
      {{"ppp0", 512, "unknown", "", "0x10d1"}, "other"},
  };
  for (const Case& c : cases) {
    NetworkPathFixture fixture;
    fixture.addInterface(c.interface);
    fixture.ipv4Route(c.interface.name, kAny, kAny, kUpGateway, 10);
    EXPECT_EQ(fixture.kind(), c.kind) << c.interface.name;
  }
}

TEST(LinuxNetworkPath, EqualCostGoesToTheFirstRouteAndIpv6RoutesCount) {
  NetworkPathFixture fixture;
  fixture.addInterface({"wlan0", 1, "up", "DEVTYPE=wlan\n"});
  fixture.addInterface({"eth0", 1, "up", ""});
  fixture.ipv4Route("wlan0", kAny, kAny, kUpGateway, 20);
  // The same cost as the IPv4 route, so the one read first wins and IPv4 comes first. The file
  // holds 00000014; read as decimal, that would be 14 and eth0 would wrongly win over 20.
  fixture.ipv6Route("eth0", kAny6, 0, kUpGateway, 20);
  EXPECT_EQ(fixture.kind(), "wifi");

  NetworkPathFixture ipv6Better;
  ipv6Better.addInterface({"wlan0", 1, "up", "DEVTYPE=wlan\n"});
  ipv6Better.addInterface({"eth0", 1, "up", ""});
  // The IPv4 route is read first again, but 600 against 100 lets the IPv6 route win, so table
  // order settles ties only.
  ipv6Better.ipv4Route("wlan0", kAny, kAny, kUpGateway, 600);
  ipv6Better.ipv6Route("eth0", kAny6, 0, kUpGateway, 100);
  EXPECT_EQ(ipv6Better.kind(), "ethernet");
}

TEST(LinuxNetworkPath, NoneWithoutAUsableDefaultRoute) {
  NetworkPathFixture down;
  // The flags keep their default, which says up; the operational state alone must rule this
  // interface out.
  down.addInterface({"eth0", 1, "down", ""});
  down.addInterface({"tun0", 65534, "unknown", "", "0x1090"});  // administratively down
  down.addInterface({"lo", 772, "unknown", "", "0x9"});
  down.ipv4Route("eth0", kAny, kAny, kUpGateway, 10);
  down.ipv4Route("tun0", kAny, kAny, kUpGateway, 10);
  down.ipv4Route("gone0", kAny, kAny, kUpGateway, 1);  // no interface folder
  down.ipv6Route("lo", kAny6, 0, 0x0201, 0);           // the unreachable route on lo
  down.ipv6Route("lo", kAny6, 0, 0x0001, 0);           // a loopback default route
  // A name with a path separator would lead out of the interface root when joined to it. Its
  // metric of 1 would make it the best route if it counted.
  down.ipv4Route("../eth0", kAny, kAny, kUpGateway, 1);
  EXPECT_EQ(down.kind(), "none");

  NetworkPathFixture noDefault;
  noDefault.addInterface({"eth0", 1, "up", ""});
  noDefault.ipv4Route("eth0", "0002A8C0", "00FFFFFF", 0x0001, 0);
  EXPECT_EQ(noDefault.kind(), "none");
  // One readable table is enough for an answer: the IPv6 file is there but empty, so the result is
  // "none" and not an absent value.
  EXPECT_EQ(noDefault.kind(/*withIpv4=*/false, /*withIpv6=*/true), "none");
}

TEST(LinuxNetworkPath, NothingWhenTheRouteTableCannotBeRead) {
  NetworkPathFixture fixture;
  // With neither file present the reader can't say anything, which callers must be able to tell
  // from "none", the answer for a machine known to be offline.
  EXPECT_EQ(fixture.kind(false, false), std::nullopt);
}

TEST(LinuxNetworkPath, TheMachinesOwnTableGivesAKnownKind) {
  const std::optional<std::string> kind = createNetworkPathReader()->connectionKind();
  ASSERT_TRUE(kind.has_value());
  // The answer depends on the machine running the test, so only membership in the full set of
  // kinds can be checked.
  const std::vector<std::string> kinds = {"wifi", "ethernet", "cellular", "other", "none"};
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), *kind), kinds.end()) << *kind;
}

// ---- counters -------------------------------------------------------------------------------

TEST(LinuxSystemCounters, ReadsProcessorMemorySwapAndProcessesFromProc) {
  TempDir dir;
  const auto proc = dir.path();
  // The columns are user, nice, system, idle, iowait, irq, softirq and steal. The totals expected
  // below are 100+20=120 for user, 30+6+7+8=51 for system and 400+50=450 for idle. The cpu0 line
  // must not be added to them.
  write(proc / "stat", "cpu  100 20 30 400 50 6 7 8 0 0\ncpu0 1 2 3 4 5 6 7 8 0 0\n");
  write(proc / "meminfo",
        "MemTotal:        1000 kB\nMemFree:          50 kB\nMemAvailable:      99 kB\n"
        "SwapTotal:       2048 kB\nSwapFree:        1024 kB\n");
  write(proc / "1" / "status", "Name:\tinit\nVmRSS:\t    1234 kB\n");
  // Only the text of the link matters: the reader reports the target path as the process id, so
  // the target need not exist on the test machine.
  std::filesystem::create_symlink("/usr/sbin/init", proc / "1" / "exe");
  write(proc / "300" / "status", "Name:\tthing\nVmRSS:\t      10 kB\n");
  std::filesystem::create_symlink("/opt/app dir/bin/thing", proc / "300" / "exe");
  write(proc / "20" / "status", "Name:\tkthreadd\n");  // a kernel thread: no image
  write(proc / "4" / "status", "Name:\tzombie\n");
  std::filesystem::create_symlink("/usr/bin/zombie", proc / "4" / "exe");  // no resident size
  write(proc / "self" / "status", "VmRSS:\t1 kB\n");

  const SystemCounters counters = createSystemCounterReader(proc)->read(true);
  // Results are in units of 100 ns, ten million to a second. With the usual 100 clock ticks a
  // second, one tick is 100,000 units and 120 ticks are 12,000,000.
  const std::int64_t unitsPerTick = 10'000'000 / ::sysconf(_SC_CLK_TCK);
  ASSERT_TRUE(counters.cpuTicks.has_value());
  EXPECT_EQ(*counters.cpuTicks, (std::array<std::int64_t, 4>{120 * unitsPerTick, 51 * unitsPerTick,
                                                             450 * unitsPerTick, 0}));
  EXPECT_EQ(counters.physicalBytes, 1000 * 1024);
  EXPECT_EQ(counters.pressure, 4) << "9.9 % available";
  EXPECT_EQ(counters.swapBytes, 1024 * 1024);
  ASSERT_TRUE(counters.apps.has_value());
  // Of the five folders only 1 and 300 have a process number, an image link and a resident size.
  // The checks by position below also need init ahead of thing, an order that fits both rising
  // process number and falling memory.
  ASSERT_EQ(counters.apps->size(), 2U);
  EXPECT_EQ(counters.apps->at(0).id, "/usr/sbin/init");
  EXPECT_EQ(counters.apps->at(0).name, "init");
  EXPECT_EQ(counters.apps->at(0).bytes, 1234 * 1024);
  EXPECT_EQ(counters.apps->at(1).id, "/opt/app dir/bin/thing");
  EXPECT_EQ(counters.apps->at(1).name, "thing");
  EXPECT_EQ(counters.apps->at(1).bytes, 10 * 1024);

  // When the process list isn't asked for, it is absent rather than empty, so a caller can tell
  // "not read" from "no processes".
  EXPECT_FALSE(createSystemCounterReader(proc)->read(false).apps.has_value());
}

TEST(LinuxSystemCounters, UnreadableFilesLeaveTheirKeysOut) {
  TempDir dir;
  // Both files exist but lack what is looked for: no "cpu" line here, and a total that isn't a
  // number below. Each must give an absent value, not zero.
  write(dir.path() / "stat", "intr 1 2 3\n");
  write(dir.path() / "meminfo", "MemTotal: lots\n");
  const SystemCounters counters = createSystemCounterReader(dir.path())->read(true);
  EXPECT_FALSE(counters.cpuTicks.has_value());
  EXPECT_FALSE(counters.physicalBytes.has_value());
  EXPECT_FALSE(counters.pressure.has_value());
  EXPECT_FALSE(counters.swapBytes.has_value());
  // The folder itself could be listed and simply holds no processes, so the list is present and
  // empty.
  ASSERT_TRUE(counters.apps.has_value());
  EXPECT_TRUE(counters.apps->empty());
  EXPECT_TRUE(counters.uptimeMicros.has_value()) << "from the clock, not from the tree";
  EXPECT_TRUE(counters.cores.has_value());
  EXPECT_TRUE(counters.selfCpuMicros.has_value());
}

TEST(LinuxSystemCounters, TheMachinesOwnCountersAreAllThere) {
  const SystemCounters counters = createSystemCounterReader()->read(true);
  // The fallback of 0 makes a missing value fail the same check as a wrong one. Swap below uses -1
  // instead, because 0 is a valid answer on a machine without swap.
  EXPECT_GT(counters.uptimeMicros.value_or(0), 0);
  EXPECT_EQ(counters.uptimeMicros.value_or(0) % 1000, 0) << "millisecond resolution";
  EXPECT_GT(counters.cores.value_or(0), 0);
  ASSERT_TRUE(counters.cpuTicks.has_value());
  EXPECT_EQ(counters.cpuTicks->at(3), 0);
  EXPECT_GT(counters.selfCpuMicros.value_or(0), 0);
  EXPECT_GT(counters.physicalBytes.value_or(0), 0);
  EXPECT_TRUE(counters.pressure == 1 || counters.pressure == 2 || counters.pressure == 4);
  EXPECT_GE(counters.swapBytes.value_or(-1), 0);
  ASSERT_TRUE(counters.apps.has_value());
  // The kernel's own link gives this test's image path in the same form as the reader's ids, so
  // the two can be compared as text.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_NE(std::find_if(counters.apps->begin(), counters.apps->end(),
                         [&](const ProcessMemory& p) { return p.id == self && p.bytes > 0; }),
            counters.apps->end())
      << "this process is listed";
}

TEST(SystemCounterRules, PressureLevelsAndProcessNames) {
  // The limits are 10 % and 20 % available, and an exact hit belongs to the milder level: 99 of
  // 1000 is level 4, 100 is already level 2, and 200 is level 1.
  EXPECT_EQ(memoryPressureLevel(99, 1000), 4);
  EXPECT_EQ(memoryPressureLevel(100, 1000), 2);
  EXPECT_EQ(memoryPressureLevel(199, 1000), 2);
  EXPECT_EQ(memoryPressureLevel(200, 1000), 1);
  // Both slash kinds separate folders, even mixed in one path. A path without any is returned
  // whole, and one that ends in a separator gives an empty name.
  EXPECT_EQ(processNameFromPath("C:\\Windows\\explorer.exe"), "explorer.exe");
  EXPECT_EQ(processNameFromPath("C:\\Tools/mixed\\bin/tool.exe"), "tool.exe");
  EXPECT_EQ(processNameFromPath("System"), "System");
  EXPECT_EQ(processNameFromPath("/folder/"), "");
}

TEST(ConnectionKindRule, LowestRoutePlusInterfaceMetricAmongUsableDefaultRoutes) {
  // Makes a default route that passes every usability check, so each case below has to change only
  // the field it is about.
  const auto route = [](std::uint32_t routeMetric, std::uint32_t interfaceMetric,
                        std::uint32_t type) {
    RouteRow row;
    row.prefixLength = 0;
    row.interfaceReadable = row.interfaceUp = row.ipInterfaceReadable = true;
    row.routeMetric = routeMetric;
    row.interfaceMetric = interfaceMetric;
    row.interfaceType = type;
    return row;
  };
  // The two metrics are added before comparing: 25+10=35 beats 0+50=50, although the second route
  // has the lower route metric.
  EXPECT_EQ(chooseConnectionKind({route(25, 10, 6), route(0, 50, 71)}), "ethernet");
  EXPECT_EQ(chooseConnectionKind({route(0, 50, 71), route(25, 25, 6)}), "wifi") << "tie: first";
  // The largest possible cost, 8,589,934,590, needs more than 32 bits and must still be accepted
  // as a candidate.
  EXPECT_EQ(chooseConnectionKind({route(4'294'967'295u, 4'294'967'295u, 244)}), "cellular")
      << "the sum does not wrap";
  // Each of these four rows is unusable in exactly one way and costs 0, so if its check were
  // dropped it would win and the answer would no longer be "none".
  RouteRow down = route(0, 0, 6);
  down.interfaceUp = false;
  RouteRow loopback = route(0, 0, 24);
  loopback.loopback = true;
  RouteRow specific = route(0, 0, 6);
  specific.prefixLength = 24;
  RouteRow unreadable = route(0, 0, 6);
  unreadable.ipInterfaceReadable = false;
  EXPECT_EQ(chooseConnectionKind({down, loopback, specific, unreadable}), "none");
  // The interface that is down would cost 0 against 18, so it must be left out before costs are
  // compared.
  EXPECT_EQ(chooseConnectionKind({down, route(9, 9, 131)}), "other");
  EXPECT_EQ(chooseConnectionKind({}), "none");
}

// ---- change notifications -------------------------------------------------------------------

std::string netlinkMessage(std::uint16_t type) {
  // Only the header is filled in; the 16 bytes after it stay zero, so counting must depend on the
  // message type alone. Header and body come to 32 bytes, already aligned, which lets messages be
  // joined into one batch by plain string addition.
  nlmsghdr header{};
  header.nlmsg_len = NLMSG_LENGTH(16);
  header.nlmsg_type = type;
  std::string bytes(NLMSG_SPACE(16), '\0');
  std::memcpy(bytes.data(), &header, sizeof(header));
  return bytes;
}

TEST(LinuxNetworkChanges, EveryLinkOrRouteMessageIsOneChange) {
  int sockets[2];
  // Datagram sockets keep message boundaries as netlink does, so each send arrives as one read.
  // The notifier gets one end through its opener and the test plays the kernel on the other.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sockets), 0);
  const int ours = sockets[1];
  auto notifier = createNetworkChangeNotifier([fd = sockets[0]] { return fd; });
  int changes = 0;
  ASSERT_TRUE(notifier->start([&] { ++changes; }));

  // Three messages in one datagram, of which two count: the address message isn't a link or route
  // change. With the single link message sent next, that makes 3.
  const std::string batch =
      netlinkMessage(RTM_NEWROUTE) + netlinkMessage(RTM_NEWADDR) + netlinkMessage(RTM_DELLINK);
  ASSERT_EQ(::send(ours, batch.data(), batch.size(), 0), static_cast<ssize_t>(batch.size()));
  const std::string single = netlinkMessage(RTM_NEWLINK);
  ASSERT_EQ(::send(ours, single.data(), single.size(), 0), static_cast<ssize_t>(single.size()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return changes == 3; }, 5000)) << changes;

  // A truncated message and one that claims more than was sent count for nothing.
  std::string liar = netlinkMessage(RTM_NEWROUTE);
  // Overwrites the low byte of the length field on a little-endian machine: 32 becomes 255, while
  // only 32 bytes are sent.
  liar[0] = static_cast<char>(0xff);
  ASSERT_GT(::send(ours, liar.data(), liar.size(), 0), 0);
  // Six bytes are fewer than the 16 of a header, so not even the length can be relied on.
  ASSERT_GT(::send(ours, single.data(), 6, 0), 0);
  // There is no event to wait for when nothing should happen, so the loop runs a while to give a
  // wrong count time to show.
  QTest::qWait(50);
  drainEvents();
  EXPECT_EQ(changes, 3);

  notifier->stop();
  // Sending fails only because stop() closed the other end, which shows that the notifier owns the
  // socket it got from the opener.
  ASSERT_EQ(::send(ours, single.data(), single.size(), 0), -1) << "the socket is closed";
  ::close(ours);
}

TEST(LinuxNetworkChanges, TheRouteSocketOpensAndAFailedOpenIsReported) {
  const int fd = openRouteNotificationSocket();
  ASSERT_GE(fd, 0) << "NETLINK_ROUTE notifications need no privileges";
  ::close(fd);
  auto failing = createNetworkChangeNotifier([] { return -1; });
  EXPECT_FALSE(failing->start([] {}));
  // Stopping must be harmless after a start that failed, and also when repeated, as at the end of
  // this test.
  failing->stop();
  auto real = createNetworkChangeNotifier();
  EXPECT_TRUE(real->start([] {}));
  real->stop();
  real->stop();
}

// ---- single instance ------------------------------------------------------------------------

TEST(LinuxSingleInstance, TheSecondClaimGivesWayAndShowsTheFirst) {
  TempDir dir;
  auto first = createSingleInstance({}, dir.path());
  ASSERT_EQ(first->claim(), SingleInstance::Claim::Owned);
  int shows = 0;
  // The callback runs from the event loop, so the tests wait with qWaitFor rather than look at the
  // counter right after a request.
  ASSERT_TRUE(first->receiveShowRequests([&] { ++shows; }));

  auto second = createSingleInstance({}, dir.path());
  // decideStart does both halves: it tries to claim the guard and, finding it held, asks the
  // holder to show itself. That is why one call is enough to raise the counter.
  EXPECT_EQ(decideStart(*second, "/opt/Lanternwick --launched-at-login"), StartDecision::GiveWay);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shows == 1; }, 5000));

  // Bad input on the socket shows nothing.
  {
    // The guard name matches the default one, so the claim collides with the first instance, but
    // the changed last entry makes the request one that the first doesn't accept.
    auto third = createSingleInstance({"Local\\Lanternwick.SingleInstance", "", "SomethingElse"},
                                      dir.path());
    EXPECT_EQ(third->claim(), SingleInstance::Claim::HeldElsewhere);
    third->showRunningInstance();
  }
  QTest::qWait(50);
  drainEvents();
  EXPECT_EQ(shows, 1);
}

TEST(LinuxSingleInstance, AnElevatedStartWaitsAndTakesOverOrGivesWayWhenTheWaitRunsOut) {
  TempDir dir;
  auto first = createSingleInstance({}, dir.path());
  ASSERT_EQ(first->claim(), SingleInstance::Claim::Owned);
  int shows = 0;
  ASSERT_TRUE(first->receiveShowRequests([&] { ++shows; }));

  auto impatient = createSingleInstance({}, dir.path());
  // The first instance holds the guard throughout, so the 100 ms are bound to run out. Giving way
  // then has to ask for the window just as an ordinary second start does.
  EXPECT_EQ(
      decideStart(*impatient, "Lanternwick --elevated-relaunch", std::chrono::milliseconds(100)),
      StartDecision::GiveWay);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shows == 1; }, 5000)) << "gives way by showing";

  // Destroying the object releases the guard; the next claim can only succeed after this.
  first.reset();  // the first instance ends
  auto elevated = createSingleInstance({}, dir.path());
  EXPECT_EQ(
      decideStart(*elevated, "Lanternwick x--elevated-relaunchx", std::chrono::milliseconds(2000)),
      StartDecision::Run);
  int elevatedShows = 0;
  // Whoever takes over must also answer show requests, or later starts would give way without any
  // window appearing.
  ASSERT_TRUE(elevated->receiveShowRequests([&] { ++elevatedShows; }));
  auto later = createSingleInstance({}, dir.path());
  EXPECT_EQ(decideStart(*later, "Lanternwick"), StartDecision::GiveWay);
  ASSERT_TRUE(QTest::qWaitFor([&] { return elevatedShows == 1; }, 5000));
}

TEST(LinuxSingleInstance, AFolderThatIsNotPrivateLeavesTheProgramUnguarded) {
  TempDir dir;
  const auto shared = dir.path() / "shared";
  std::filesystem::create_directory(shared);
  std::filesystem::permissions(shared, std::filesystem::perms::all);
  auto instance = createSingleInstance({}, shared);
  EXPECT_EQ(instance->claim(), SingleInstance::Claim::Unguarded);
  // A start that can't be guarded still runs: a missing guard must not keep the user from opening
  // the program.
  EXPECT_EQ(decideStart(*createSingleInstance({}, shared), "Lanternwick"), StartDecision::Run);
}

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
 public:
  ~ScopedEnvironment() {
    // Restoring backwards matters when one name is set twice. Going from 1 to 2 to 3 saves 1 and
    // then 2; the reverse order puts back 2 and then 1, ending at the true original.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  void set(const std::string& name, const std::optional<std::string>& value) {
    // The returned pointer refers to the environment itself, which the change below may overwrite,
    // so the old value is copied into saved_ first.
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  // An absent value means the variable was not set, which is restored by unsetting it and is not
  // the same as an empty string.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Without XDG_RUNTIME_DIR the guard lived in "<tmp>/lanternwick-<uid>"; another local user who
// made that name first (a link, or a folder of theirs) left every start unguarded. The guard now
// moves to the user's own cache folder and still keeps a second start out.
TEST(LinuxSingleInstance, AGuardFolderPlantedByAnotherUserIsPassedOverNotRunUnguarded) {
  TempDir dir;
  const auto tmp = dir.path() / "tmp";
  const auto cache = dir.path() / "home" / ".cache";
  const auto elsewhere = dir.path() / "attacker";
  std::filesystem::create_directories(tmp);
  std::filesystem::create_directories(elsewhere);
  std::filesystem::permissions(elsewhere, std::filesystem::perms::all);
  const auto planted = tmp / ("lanternwick-" + std::to_string(::getuid()));
  const auto foreignOwned = dir.path() / "foreign";
  std::filesystem::create_directories(foreignOwned);
  ::chmod(foreignOwned.c_str(), 0700);
  // Giving a folder to another user normally needs root. Without that right the "folder" case is
  // left out and only the link is tested. The mode is already 0700, so ownership is the only thing
  // wrong with this folder.
  const bool canPlantForeignFolder = ::chown(foreignOwned.c_str(), 65534, 65534) == 0;

  std::vector<std::filesystem::path> plantings = {"link"};
  if (canPlantForeignFolder) plantings.push_back("folder");
  for (const auto& kind : plantings) {
    // On a link this removes the link itself and leaves the folder it points to alone.
    std::filesystem::remove_all(planted);
    std::filesystem::remove_all(cache / "lanternwick");
    if (kind == "link") {
      std::filesystem::create_directory_symlink(elsewhere, planted);
    } else {
      std::filesystem::rename(foreignOwned, planted);
    }
    // Declared inside the loop so the old values return after each case. The variables must be set
    // before the folder list is made or a default instance is created, since both depend on them.
    ScopedEnvironment environment;
    environment.set("XDG_RUNTIME_DIR", std::nullopt);
    environment.set("TMPDIR", tmp.string());
    environment.set("XDG_CACHE_HOME", cache.string());
    const auto folders = defaultSingleInstanceFolders();
    ASSERT_GE(folders.size(), 2u);
    // The planted name stays the first candidate; it is the choice among candidates that has to
    // pass over it.
    EXPECT_EQ(folders[0], planted);
    EXPECT_EQ(choosePrivateFolder(folders), cache / "lanternwick") << kind;

    auto first = createSingleInstance();
    EXPECT_EQ(first->claim(), SingleInstance::Claim::Owned) << kind;
    auto second = createSingleInstance();
    EXPECT_EQ(second->claim(), SingleInstance::Claim::HeldElsewhere) << kind;
    // Had the link been followed, the guard's files would have turned up here.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << kind;
    struct stat info {};
    // lstat doesn't follow links, so this looks at the folder itself; the mask drops the file type
    // bits and leaves the permissions to compare.
    ASSERT_EQ(::lstat((cache / "lanternwick").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    if (kind == "folder") std::filesystem::rename(planted, foreignOwned);
  }
}

// A local program that opens connection after connection and never writes held them all open
// (900 of them); now only a few are held at once and idle ones are dropped.
TEST(LinuxSingleInstance, IdleShowConnectionsAreCappedAndTimedOut) {
  TempDir dir;
  auto first = createSingleInstance({}, dir.path());
  ASSERT_EQ(first->claim(), SingleInstance::Claim::Owned);
  int shows = 0;
  ASSERT_TRUE(first->receiveShowRequests([&] { ++shows; }));
  // The socket is named after the guard and lies in the guard's folder. Tests that connect
  // directly depend on this name.
  const QString socketPath =
      QString::fromStdString((dir.path() / "Lanternwick.SingleInstance.socket").string());

  std::vector<std::unique_ptr<QLocalSocket>> idle;
  // More connections than the limit of 8 checked below, so some must be dropped for their number
  // and the rest for being idle.
  for (int i = 0; i < 20; ++i) {
    idle.push_back(std::make_unique<QLocalSocket>());
    idle.back()->connectToServer(socketPath);
    ASSERT_TRUE(idle.back()->waitForConnected(1000)) << i;
  }
  const auto stillOpen = [&] {
    return std::count_if(idle.begin(), idle.end(), [](const auto& socket) {
      return socket->state() == QLocalSocket::ConnectedState;
    });
  };
  // Both ends live on this thread, so the loop has to run for the first instance to accept and
  // drop connections and for these sockets to notice.
  QTest::qWait(300);
  EXPECT_LE(stillOpen(), 8);
  EXPECT_TRUE(QTest::qWaitFor([&] { return stillOpen() == 0; }, 5000));

  // A real show request still gets through afterwards.
  auto second = createSingleInstance({}, dir.path());
  EXPECT_EQ(decideStart(*second, "Lanternwick"), StartDecision::GiveWay);
  EXPECT_TRUE(QTest::qWaitFor([&] { return shows == 1; }, 5000));
}

// A local program flooding the guard with idle connections (900 open at once, more as the
// oldest go) no longer shuts out a later start's show request: the oldest connection makes room
// after what it sent is read, and the later start tries again until it is answered.
TEST(LinuxSingleInstance, AShowRequestGetsThroughAFloodOfIdleConnections) {
  TempDir dir;
  auto first = createSingleInstance({}, dir.path());
  ASSERT_EQ(first->claim(), SingleInstance::Claim::Owned);
  std::atomic<int> shows{0};
  ASSERT_TRUE(first->receiveShowRequests([&] { ++shows; }));
  const std::string socketPath = (dir.path() / "Lanternwick.SingleInstance.socket").string();

  std::atomic<bool> stop{false};
  std::atomic<int> opened{0};
  std::thread flooder([&] {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and the copy stops one byte short, so the path is terminated
    // whatever its length.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    std::vector<int> held;
    // Bounded: at most this many connection attempts, and it stops when told.
    for (int attempt = 0; attempt < 200000 && !stop.load(); ++attempt) {
      // Non-blocking, so that connecting to a full backlog fails at once instead of hanging; the
      // loop can then pause, try again and notice the stop flag.
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) break;
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      held.push_back(fd);
      ++opened;
      // Closing the oldest 100 brings the count from 900 to 800, so from then on between 800 and
      // 900 connections stay open and the thread's use of descriptors is bounded.
      if (held.size() >= 900) {
        for (int i = 0; i < 100; ++i) ::close(held[static_cast<std::size_t>(i)]);
        held.erase(held.begin(), held.begin() + 100);
      }
    }
    for (const int fd : held) ::close(fd);
  });
  // The flood is under way before the later start asks.
  ASSERT_TRUE(QTest::qWaitFor([&] { return opened.load() >= 900; }, 20000));
  std::atomic<bool> asked{false};
  // A thread of Qt's own: the later start's socket needs an event dispatcher, and a plain thread
  // left Qt's data for it behind now and then (a leak report failing the run).
  std::unique_ptr<QThread> later(QThread::create([&] {
    // Created, used and destroyed on this one thread, as Qt socket objects need. The test thread
    // meanwhile keeps the first instance's event loop running, without which the request could not
    // be answered.
    auto second = createSingleInstance({}, dir.path());
    if (second->claim() == SingleInstance::Claim::HeldElsewhere) second->showRunningInstance();
    asked = true;
  }));
  later->start();
  // The result is kept and checked at the end. An assertion that returned here would destroy a
  // thread that is still joinable, which ends the whole process.
  const bool shown = QTest::qWaitFor([&] { return shows.load() >= 1; }, 15000);
  EXPECT_TRUE(QTest::qWaitFor([&] { return asked.load(); }, 15000));
  // The flood goes on until both waits are over, so the request has to succeed during it and not
  // after it.
  stop = true;
  flooder.join();
  later->wait();
  EXPECT_TRUE(shown);
}

// The guard's folder in the temporary folder, left 0755 by an earlier start, or a start without
// HOME: a second start is still kept out instead of both running unguarded.
TEST(LinuxSingleInstance, ALeftOpenFallbackFolderOrNoHomeStillKeepsASecondStartOut) {
  TempDir dir;
  const auto tmp = dir.path() / "tmp";
  std::filesystem::create_directories(tmp);
  const auto fallback = tmp / ("lanternwick-" + std::to_string(::getuid()));
  struct Case {
    const char* name;
    mode_t mode;
    // When false, HOME is unset as well, which takes away the usual way to find a cache folder.
    bool home;
  };
  for (const Case c : {Case{"left 0755", 0755, true}, Case{"left 0755, no HOME", 0755, false},
                       Case{"left 0750, no HOME", 0750, false}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(fallback);
    ASSERT_EQ(::mkdir(fallback.c_str(), 0700), 0);
    // Set separately because the mode given to mkdir is reduced by the process's umask, while
    // chmod applies it exactly.
    ASSERT_EQ(::chmod(fallback.c_str(), c.mode), 0);
    ScopedEnvironment environment;
    environment.set("XDG_RUNTIME_DIR", std::nullopt);
    environment.set("TMPDIR", tmp.string());
    environment.set("XDG_CACHE_HOME", std::nullopt);
    if (!c.home) environment.set("HOME", std::nullopt);
    // Choosing has a side effect: a folder of the user's own that others could only read is
    // tightened to 0700 and then used, as the mode check below confirms.
    EXPECT_EQ(choosePrivateFolder(defaultSingleInstanceFolders()), fallback);
    struct stat info {};
    ASSERT_EQ(::lstat(fallback.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    auto first = createSingleInstance();
    EXPECT_EQ(first->claim(), SingleInstance::Claim::Owned);
    auto second = createSingleInstance();
    EXPECT_EQ(second->claim(), SingleInstance::Claim::HeldElsewhere);
  }
  // With the temporary folder's name taken by someone else and no HOME, the account's own home
  // folder still gives a guard.
  {
    std::filesystem::remove_all(fallback);
    std::filesystem::create_directory_symlink(dir.path(), fallback);
    ScopedEnvironment environment;
    environment.set("XDG_RUNTIME_DIR", std::nullopt);
    environment.set("TMPDIR", tmp.string());
    environment.set("XDG_CACHE_HOME", std::nullopt);
    environment.set("HOME", std::nullopt);
    // Only the names are compared and no instance is created, so the test leaves the account's
    // real home folder untouched.
    const auto folders = defaultSingleInstanceFolders();
    ASSERT_GE(folders.size(), 2u);
    EXPECT_EQ(folders.back().filename(), "lanternwick");
    EXPECT_EQ(folders.back().parent_path().filename(), ".cache");
  }
  // A folder others could write in is never taken, 0755 or not.
  std::filesystem::remove_all(fallback);
  ASSERT_EQ(::mkdir(fallback.c_str(), 0700), 0);
  // The group may write here, unlike with 0755 or 0750. Others could already have put something
  // inside, so tightening the mode afterwards would not be enough.
  ASSERT_EQ(::chmod(fallback.c_str(), 0775), 0);
  // An empty path is the answer when no candidate will do.
  EXPECT_TRUE(choosePrivateFolder({fallback}).empty());
}

}  // namespace
}  // namespace lanternwick::test
