// The socket hop probe: a datagram socket first, a raw one second, and with neither a reply that
// says what the system must allow instead of a hop that reads as lost.
#include "app/features/diagnostics/icmp_socket_hop_probe.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

// Answers as the target itself, whereas FakeRaw answers as a router on the way, so the kind of a
// reply tells which of the two sent the probe. The flag `can` is read at the moment available()
// runs, which lets a test change it between calls.
class FakeDatagram final : public NativeHopProbe {
 public:
  bool can = false;
  int probes = 0;
  std::string backendName() const override { return "datagram"; }
  QCoro::Task<bool> available() override { co_return can; }
  QCoro::Task<HopReply> probe(std::string target, std::chrono::milliseconds, int) override {
    ++probes;
    HopReply reply;
    reply.kind = HopReplyKind::echoReply;
    reply.address = target;
    reply.rttMs = 3;
    co_return reply;
  }
};

class FakeRaw final : public EcnMarkedProbe {
 public:
  bool can = false;
  int probes = 0;
  std::optional<std::uint8_t> lastTos;
  std::string backendName() const override { return "raw"; }
  QCoro::Task<bool> available() override { co_return can; }
  QCoro::Task<EcnProbeReply> probe(std::string, int ttl, std::uint8_t tos,
                                   std::chrono::milliseconds) override {
    ++probes;
    lastTos = tos;
    EcnProbeReply reply;
    reply.kind = EcnProbeReply::Kind::timeExceeded;
    // The TTL becomes the last octet, so a probe with TTL 3 must come back from 192.0.2.3.
    reply.address = "192.0.2." + std::to_string(ttl);
    reply.quotedTos = 0;
    reply.rttMs = 7;
    co_return reply;
  }
};

TEST(IcmpSocketHopProbe, SendsThroughTheFirstWayTheSystemAllows) {
  struct Case {
    const char* name;
    bool datagram;
    bool raw;
    bool available;
    std::string backend;
    HopReplyKind kind;
  };
  // The first row allows both ways, which pins the preference for the datagram socket. With
  // neither allowed, the backend name still reads "datagram".
  const std::vector<Case> cases{
      {"datagram allowed", true, true, true, "datagram", HopReplyKind::echoReply},
      {"raw only (root)", false, true, true, "raw", HopReplyKind::timeExceeded},
      {"neither", false, false, false, "datagram", HopReplyKind::failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto datagram = std::make_shared<FakeDatagram>();
    auto raw = std::make_shared<FakeRaw>();
    datagram->can = c.datagram;
    raw->can = c.raw;
    IcmpSocketHopProbe probe(datagram, raw);
    EXPECT_EQ(test::runTask(probe.available()), c.available);
    EXPECT_EQ(probe.backendName(), c.backend);
    const HopReply reply = test::runTask(probe.probe("198.51.100.7", 1500ms, 3));
    EXPECT_EQ(reply.kind, c.kind);
    // The raw way returns an EcnProbeReply: its address and time must survive the change into a
    // HopReply, and the probe must go out with TOS 0, without an ECN mark.
    if (c.kind == HopReplyKind::timeExceeded) {
      EXPECT_EQ(reply.address, std::optional<std::string>("192.0.2.3"));
      EXPECT_EQ(reply.rttMs, std::optional<double>(7));
      EXPECT_EQ(raw->lastTos, std::optional<std::uint8_t>(0));
    }
    if (c.kind == HopReplyKind::failed) {
      EXPECT_EQ(reply.error, std::optional<std::string>(IcmpSocketHopProbe::kNeedsSockets));
      // The reason has to name the setting a user can change.
      EXPECT_NE(probe.unavailableReason().find("net.ipv4.ping_group_range"), std::string::npos);
    }
    // The counts show that only the chosen way sends, and that nothing is sent when neither is
    // allowed.
    EXPECT_EQ(datagram->probes, c.datagram ? 1 : 0);
    EXPECT_EQ(raw->probes, !c.datagram && c.raw ? 1 : 0);
  }
}

// A way that works is kept; while none works each probe asks again, so a sysctl changed
// meanwhile is noticed without a restart.
TEST(IcmpSocketHopProbe, AsksAgainWhileNoWayWorks) {
  auto datagram = std::make_shared<FakeDatagram>();
  auto raw = std::make_shared<FakeRaw>();
  IcmpSocketHopProbe probe(datagram, raw);
  // This first answer is no, and it must not be remembered.
  EXPECT_FALSE(test::runTask(probe.available()));
  datagram->can = true;
  // There is no call to available() in between: probe() has to ask again by itself to find the
  // datagram way.
  EXPECT_EQ(test::runTask(probe.probe("198.51.100.7", 1500ms, 64)).kind, HopReplyKind::echoReply);
  datagram->can = false;
  // The fake would now say no if asked, so an echo reply here means the way found before is used
  // without asking again.
  EXPECT_EQ(test::runTask(probe.probe("198.51.100.7", 1500ms, 64)).kind, HopReplyKind::echoReply);
}

}  // namespace
}  // namespace lanternwick
