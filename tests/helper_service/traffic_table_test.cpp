/*
 * Builds raw network events byte by byte, feeds them to the traffic table and checks the JSON that
 * comes back, from the decoding of one event up to totals per program and per remote endpoint.
 * Time comes from the tests: events carry their own timestamps and the table asks a callback for
 * the current second, so windows and idle limits can be checked to the second. Process names come
 * from a callback too, which lets a test give one process id to two programs. The last test drives
 * the recorder through a fake trace session and checks that its counts outlive a stop.
 */
#include "helper_service/traffic_recorder.h"
#include "tests/helper_service/helper_fakes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>

namespace lanternwick {
namespace {

using Json = nlohmann::json;

// Whole seconds. Event timestamps are this scale times 10,000,000, so one unit there is 100
// nanoseconds.
constexpr std::int64_t kNow = 13000000000;

// The user data of one Kernel-Network event, laid out as Windows delivers it: process id and
// size little-endian, daddr, saddr, then dport and sport big-endian.
std::vector<std::uint8_t> eventBytes(std::uint32_t pid, std::uint32_t size,
                                     const std::string& daddr, const std::string& saddr,
                                     std::uint16_t dport, std::uint16_t sport) {
  // The first address alone decides the family, and a second one of the other family fails the
  // conversion below. An IPv4 event comes to 4 + 4 + 4 + 4 + 2 + 2 = 20 bytes and an IPv6 one to
  // 44.
  const bool v6 = daddr.find(':') != std::string::npos;
  std::vector<std::uint8_t> b;
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(pid >> (8 * i)));
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  for (const auto& text : {daddr, saddr}) {
    std::uint8_t a[16] = {};
    EXPECT_EQ(inet_pton(v6 ? AF_INET6 : AF_INET, text.c_str(), a), 1) << text;
    b.insert(b.end(), a, a + (v6 ? 16 : 4));
  }
  // High byte first, unlike the two numbers at the start: port 443 is stored as 01 BB, while
  // process id 7 is 07 00 00 00.
  b.push_back(static_cast<std::uint8_t>(dport >> 8));
  b.push_back(static_cast<std::uint8_t>(dport & 0xFF));
  b.push_back(static_cast<std::uint8_t>(sport >> 8));
  b.push_back(static_cast<std::uint8_t>(sport & 0xFF));
  return b;
}

// Holds a table whose clock and process lookup are under the test's control. The clock callback
// reads the member at each call, so assigning to it moves the table's time without building a new
// table.
class TrafficTableTest : public ::testing::Test {
 protected:
  void feed(std::uint16_t id, const std::vector<std::uint8_t>& bytes, std::int64_t second,
            ProviderId provider = kKernelNetworkProvider) {
    // The extra 1234 units put the event just inside its second, so the table has to round down to
    // find the right one. The record only points at the caller's bytes, which must last until the
    // call returns.
    NetworkEventRecord r{provider, id, static_cast<std::uint64_t>(second) * 10000000ULL + 1234,
                         bytes.data(), bytes.size()};
    table.onEvent(r);
  }
  // One TCP IPv4 send of `size` bytes from pid to addr:port at `second`.
  void send(std::uint32_t pid, std::uint32_t size, std::int64_t second,
            const std::string& addr = "8.8.8.8", std::uint16_t port = 443) {
    feed(10, eventBytes(pid, size, addr, "192.168.1.2", port, 50000), second);
  }
  Json traffic(int seconds) { return Json::parse(table.trafficJson(seconds)); }
  Json endpoints(std::uint32_t pid, int seconds = 60) {
    return Json::parse(table.endpointsJson(pid, seconds));
  }

  std::int64_t now = kNow;
  TrafficTable table{
      [](std::uint32_t pid) { return "C:\\Games\\game" + std::to_string(pid) + ".exe"; },
      [this] { return now; }};
};

TEST_F(TrafficTableTest, DecodesEachEventIdFromItsLayout) {
  // id, daddr, saddr, dport, sport -> direction, remote, remote port, local port
  struct Case {
    std::uint16_t id;
    bool v6;
    bool udp;
    bool up;
    bool remoteIsSource;
  };
  // The remote side is the destination address except for ids 43 and 59, the UDP receives, where
  // it is the source. The TCP receives, 11 and 27, still carry the remote side as the destination.
  const Case cases[] = {{10, false, false, true, false}, {11, false, false, false, false},
                        {26, true, false, true, false},  {27, true, false, false, false},
                        {42, false, true, true, false},  {43, false, true, false, true},
                        {58, true, true, true, false},   {59, true, true, false, true}};
  for (const auto& c : cases) {
    const auto bytes = c.v6 ? eventBytes(7, 100, "2001:db8::1", "2001:db8::2", 1111, 2222)
                            : eventBytes(7, 100, "1.1.1.1", "9.9.9.9", 1111, 2222);
    NetworkEventRecord r{kKernelNetworkProvider, c.id, 0, bytes.data(), bytes.size()};
    const auto e = decodeNetworkEvent(r);
    ASSERT_TRUE(e) << c.id;
    EXPECT_EQ(e->processId, 7u);
    EXPECT_EQ(e->size, 100u);
    EXPECT_EQ(e->send, c.up) << c.id;
    EXPECT_EQ(e->protocol == TrafficProtocol::udp, c.udp) << c.id;
    EXPECT_EQ(e->remotePort, c.remoteIsSource ? 2222 : 1111) << c.id;
    EXPECT_EQ(e->localPort, c.remoteIsSource ? 1111 : 2222) << c.id;
    // The IPv6 samples differ only in their last byte and the IPv4 ones already in their first, so
    // one byte is enough to tell which address was taken. Id 43, for instance, must give 9, from
    // 9.9.9.9.
    const std::uint8_t first = e->remoteAddress[c.v6 ? 15 : 0];
    EXPECT_EQ(first, c.remoteIsSource ? (c.v6 ? 2 : 9) : (c.v6 ? 1 : 1)) << c.id;
  }
}

TEST_F(TrafficTableTest, IgnoresShortForeignAndUnknownEventsButReadsLongerOnes) {
  auto v4 = eventBytes(7, 100, "8.8.8.8", "10.0.0.2", 443, 5000);
  auto v6 = eventBytes(7, 100, "2001:db8::1", "fd00::2", 443, 5000);
  ASSERT_EQ(v4.size(), 20u);
  ASSERT_EQ(v6.size(), 44u);
  // One byte short of the 20 that an IPv4 event needs; the IPv6 case below is one short of 44.
  NetworkEventRecord r{kKernelNetworkProvider, 10, 0, v4.data(), 19};
  EXPECT_FALSE(decodeNetworkEvent(r));
  r = {kKernelNetworkProvider, 26, 0, v6.data(), 43};
  EXPECT_FALSE(decodeNetworkEvent(r));
  r = {kKernelNetworkProvider, 26, 0, v4.data(), v4.size()};  // an IPv4-sized IPv6 event
  EXPECT_FALSE(decodeNetworkEvent(r));
  // The payload is well formed, so only the id can be the reason for the refusal.
  r = {kKernelNetworkProvider, 12, 0, v4.data(), v4.size()};
  EXPECT_FALSE(decodeNetworkEvent(r));
  ProviderId other = kKernelNetworkProvider;
  // One flipped bit makes it another provider, although the id and the payload would decode.
  other.data4[7] ^= 1;
  r = {other, 10, 0, v4.data(), v4.size()};
  EXPECT_FALSE(decodeNetworkEvent(r));
  // The length is plausible but there are no bytes behind it, so the pointer has to be checked as
  // well.
  r = {kKernelNetworkProvider, 10, 0, nullptr, 20};
  EXPECT_FALSE(decodeNetworkEvent(r));
  // Newer Windows versions append fields: the known prefix is read.
  v4.resize(64, 0xAB);
  feed(10, v4, kNow - 1);
  // Cut to 19 bytes, this event must not be counted, which leaves the total at one.
  feed(11, std::vector<std::uint8_t>(v4.begin(), v4.begin() + 19), kNow - 1);
  EXPECT_EQ(table.events(), 1u);
  EXPECT_EQ(traffic(1)["programs"][0]["upBytes"], 100);
}

TEST_F(TrafficTableTest, WindowEndsBeforeTheCurrentSecondAndIsClamped) {
  send(7, 100, kNow - 3);
  send(7, 50, kNow - 3);
  feed(11, eventBytes(7, 30, "8.8.8.8", "192.168.1.2", 443, 50000), kNow - 1);
  send(7, 999, kNow);  // the current second is not part of any window
  // Three seconds back from the current one: the window covers kNow - 3 to kNow - 1 and lists the
  // oldest first. The two sends add up to 150 in the first place, and the receive puts 30 in the
  // last.
  const Json t = traffic(3);
  EXPECT_EQ(t["seconds"], 3);
  ASSERT_EQ(t["programs"].size(), 1u);
  const Json& p = t["programs"][0];
  EXPECT_EQ(p["pid"], 7);
  EXPECT_EQ(p["name"], "game7.exe");
  EXPECT_EQ(p["image"], "C:\\Games\\game7.exe");
  EXPECT_EQ(p["protocol"], "tcp");
  EXPECT_EQ(p["upBytes"], 150);
  EXPECT_EQ(p["downBytes"], 30);
  EXPECT_EQ(p["upPackets"], 2);
  EXPECT_EQ(p["downPackets"], 1);
  EXPECT_EQ(p["upPerSecond"], Json::parse("[150,0,0]"));
  EXPECT_EQ(p["downPerSecond"], Json::parse("[0,0,30]"));
  EXPECT_EQ(p["remotePorts"], Json::parse("[443]"));
  // Requests are held to between 1 and 62 seconds, and the answer reports the length used, not the
  // length asked for.
  for (const auto& [asked, used] : {std::pair{0, 1}, {-5, 1}, {100, 62}}) {
    const Json c = traffic(asked);
    EXPECT_EQ(c["seconds"], used);
  }
  EXPECT_EQ(traffic(100)["programs"][0]["upPerSecond"].size(), 62u);
  EXPECT_EQ(traffic(1)["programs"][0]["upPerSecond"], Json::parse("[0]"));
}

TEST_F(TrafficTableTest, ProgramsWithoutBytesInTheWindowAreLeftOutAndProtocolsApart) {
  send(7, 0, kNow - 1);     // zero-byte event
  send(8, 100, kNow - 20);  // before the window
  send(9, 10, kNow - 1);
  feed(42, eventBytes(9, 20, "8.8.4.4", "192.168.1.2", 53, 6000), kNow - 1);  // same pid over UDP
  const Json t = traffic(5);
  // Both rows belong to process 9. A row stands for a process id and a protocol together, so TCP
  // and UDP traffic are not added up.
  ASSERT_EQ(t["programs"].size(), 2u);
  std::set<std::string> protocols;
  for (const auto& p : t["programs"]) {
    EXPECT_EQ(p["pid"], 9);
    protocols.insert(p["protocol"].get<std::string>());
  }
  EXPECT_EQ(protocols, (std::set<std::string>{"tcp", "udp"}));
}

TEST_F(TrafficTableTest, OnlyPublicAddressesBecomeEndpoints) {
  const std::pair<std::string, bool> cases[] = {{"192.168.1.10", false},
                                                {"10.0.0.1", false},
                                                {"100.64.0.1", false},
                                                {"172.31.255.255", false},
                                                {"169.254.1.1", false},
                                                {"127.0.0.1", false},
                                                {"239.255.255.250", false},
                                                {"0.0.0.0", false},
                                                {"100.128.0.1", true},
                                                {"172.32.0.1", true},
                                                {"8.8.8.8", true},
                                                {"fe80::1", false},
                                                {"fd00::1", false},
                                                {"ff02::1", false},
                                                {"::", false},
                                                {"::1", false},
                                                {"fec0::1", true},
                                                {"2001:db8::1", true},
                                                {"::ffff:8.8.8.8", true},
                                                {"::ffff:192.168.0.1", false}};
  // A new process id for each address, so an endpoint entered for one cannot be counted for the
  // next.
  std::uint32_t pid = 100;
  for (const auto& [address, isPublic] : cases) {
    const bool v6 = address.find(':') != std::string::npos;
    feed(v6 ? 26 : 10, eventBytes(pid, 10, address, v6 ? "2001:db8::9" : "192.168.1.2", 443, 5000),
         kNow - 1);
    EXPECT_EQ(endpoints(pid)["endpoints"].size(), isPublic ? 1u : 0u) << address;
    ++pid;
  }
}

TEST_F(TrafficTableTest, UdpReceivesCountTowardsTheSender) {
  // On a receive the destination is this machine, so 3074 is the local port and the sender's 27015
  // the remote one.
  feed(43, eventBytes(5, 70, "192.168.1.2", "203.0.113.9", 3074, 27015), kNow - 2);
  const Json e = endpoints(5);
  ASSERT_EQ(e["endpoints"].size(), 1u);
  EXPECT_EQ(e["endpoints"][0],
            Json::parse(R"({"address":"203.0.113.9","port":27015,"protocol":"udp","upPackets":0,)"
                        R"("downPackets":1,"upBytes":0,"downBytes":70,"secondsAgo":2})"));
  EXPECT_EQ(traffic(5)["programs"][0]["localPorts"], Json::parse("[3074]"));
}

TEST_F(TrafficTableTest, PortAndEndpointTablesAreBounded) {
  for (int port = 1; port <= 257; ++port)
    send(7, 1, kNow - 1, "8.8.8.8", static_cast<std::uint16_t>(port));
  send(7, 1000, kNow - 1, "8.8.8.8", 1);    // an existing port keeps counting
  // Had port 257 been entered, it would hold 5001 bytes against 1001 for port 1.
  send(7, 5000, kNow - 1, "8.8.8.8", 257);  // the 257th is not entered
  EXPECT_EQ(traffic(1)["programs"][0]["remotePorts"][0], 1);
  for (int i = 0; i < 600; ++i) {
    send(8, 1, kNow - 1, "8.8." + std::to_string(i / 256) + "." + std::to_string(i % 256), 443);
  }
  EXPECT_EQ(endpoints(8)["endpoints"].size(), 512u);
}

TEST_F(TrafficTableTest, IdleProgramsAndEndpointsArePrunedAndReusedPidsStartFresh) {
  send(7, 100, kNow - 181);
  send(8, 100, kNow - 180);
  now = kNow + 1;  // the traffic window ends at kNow, so program 8 is exactly 180 s idle
  // Called for its side effect: idle programs are dropped when traffic is asked for. Program 7 has
  // been idle for 181 seconds and goes.
  traffic(1);
  EXPECT_EQ(table.programCount(), 1u);
  now = kNow;
  // Process 10 sends, goes quiet for more than 180 s, and its id comes back as another program.
  std::string image = "first.exe";
  // The lookup refers to the string itself, so changing it later makes process 10 a different
  // program.
  TrafficTable reuse([&image](std::uint32_t) { return image; }, [this] { return now; });
  auto bytes = eventBytes(10, 100, "8.8.8.8", "192.168.1.2", 443, 5000);
  NetworkEventRecord r{kKernelNetworkProvider, 10,
                       static_cast<std::uint64_t>(kNow - 200) * 10000000ULL, bytes.data(),
                       bytes.size()};
  reuse.onEvent(r);
  image = "second.exe";
  r.timestamp = static_cast<std::uint64_t>(kNow - 1) * 10000000ULL;
  reuse.onEvent(r);
  const Json t = Json::parse(reuse.trafficJson(62));
  // The new name shows that the old entry was replaced after a gap of 199 seconds. A window of 62
  // seconds reaches back to kNow - 62, so only the second event's bytes count.
  EXPECT_EQ(t["programs"][0]["name"], "second.exe");
  EXPECT_EQ(t["programs"][0]["upBytes"], 100);
}

TEST_F(TrafficTableTest, EndpointSecondsAreClamped) {
  // Almost an hour old, and still listed when 5000 seconds are asked for. The sends that follow
  // are at most 150 seconds apart, which stays under the 180 seconds after which the program would
  // be dropped along with its endpoints.
  send(7, 10, kNow - 3599);
  // The program stays active (private peers make no endpoint) so its entry is not reset.
  for (std::int64_t t = kNow - 3450; t < kNow; t += 150) send(7, 10, t, "192.168.1.1");
  send(7, 10, kNow - 3, "1.1.1.1");
  EXPECT_EQ(endpoints(7, 5000)["endpoints"].size(), 2u);
  EXPECT_EQ(endpoints(7, 0)["endpoints"].size(), 0u);
  // The limit is inclusive: an endpoint last seen exactly three seconds ago is still listed.
  EXPECT_EQ(endpoints(7, 3)["endpoints"].size(), 1u);
}

TEST(TrafficRecorder, StartsOnceStopsTwiceAndKeepsItsTables) {
  test::HelperRig rig;
  TrafficRecorder& recorder = rig.services.recorder;
  ASSERT_TRUE(recorder.start());
  // Starting while already running succeeds without opening a second session.
  EXPECT_TRUE(recorder.start());
  EXPECT_EQ(rig.trace->opens, 1);
  const auto bytes = eventBytes(7, 10, "8.8.8.8", "10.0.0.2", 443, 5000);
  // Calls the sink handed to the fake session, which is the way events reach the recorder's table.
  rig.trace->sink({kKernelNetworkProvider, 10,
                   static_cast<std::uint64_t>(rig.seconds.load() - 1) * 10000000ULL, bytes.data(),
                   bytes.size()});
  rig.seconds += 5;
  EXPECT_EQ(
      Json::parse(recorder.statusJson()),
      Json::parse(
          R"({"recording":true,"events":1,"eventsLost":7,"secondsRecording":5,"programs":1})"));
  recorder.stop();
  // The second stop changes nothing: the session is closed once. The event and program counts
  // stay, while the recording time goes back to zero.
  recorder.stop();
  EXPECT_EQ(rig.trace->closes, 1);
  EXPECT_EQ(
      Json::parse(recorder.statusJson()),
      Json::parse(
          R"({"recording":false,"events":1,"eventsLost":7,"secondsRecording":0,"programs":1})"));
  // A session stopped from outside: the next start opens a new one.
  ASSERT_TRUE(recorder.start());
  // The session reports its own end, and the recorder must no longer count as running, or the next
  // start would return early without opening anything.
  rig.trace->ended();
  EXPECT_FALSE(recorder.running());
  EXPECT_TRUE(recorder.start());
  // The first start, the one after the stop and the one after the session ended.
  EXPECT_EQ(rig.trace->opens, 3);
  rig.trace->canStart = false;
  // Stopped first, because a start while running would succeed without trying to open a session.
  recorder.stop();
  EXPECT_FALSE(recorder.start());
}

}  // namespace
}  // namespace lanternwick
