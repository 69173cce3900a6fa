/*
 * Checks how a game process's connection table is merged with the per-endpoint packet counts that
 * a helper reports. The first two tests put a fixed table and a canned helper reply under the
 * enumerator and read the merged snapshot. The last one runs the whole chain: recorded netstat
 * output and a helper reply pass through the enumerator into discovery, which applies its own cap.
 * The fakes record what they were asked, so the tests also check the process id passed down and
 * the number of calls.
 */
#include "app/features/gaming/helper_augmented_endpoint_enumerator.h"

#include "app/features/gaming/game_endpoint_discovery_service.h"

#include "support/fixture_file.h"
#include "support/run_task.h"
#include "support/scripted_command_runner.h"

#include <QFuture>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

// The helper service's side: one fixed reply line, or none (service absent).
class AugmentedHelperTransport final : public HelperTransport {
 public:
  explicit AugmentedHelperTransport(std::optional<std::string> reply) : reply_(std::move(reply)) {}
  QFuture<std::optional<std::string>> send(std::string line) override {
    lines.push_back(std::move(line));
    // The future is already finished and holds a copy of the reply, so a second request gets the
    // same answer.
    return QtFuture::makeReadyFuture(reply_);
  }
  std::vector<std::string> lines;

 private:
  std::optional<std::string> reply_;
};

class FixedTableEnumerator final : public GameEndpointEnumerator {
 public:
  explicit FixedTableEnumerator(GameSocketSnapshot snapshot) : snapshot_(std::move(snapshot)) {}
  QCoro::Task<GameSocketSnapshot> snapshotFor(std::int64_t processId) override {
    asked.push_back(processId);
    co_return snapshot_;
  }
  std::vector<std::int64_t> asked;

 private:
  GameSocketSnapshot snapshot_;
};

const GameEndpoint kStore{"104.18.32.7", 443, EndpointProtocol::tcp};
const GameEndpoint kNews{"151.101.2.132", 443, EndpointProtocol::tcp};
// Appears only in the helper's reply: the table below holds local UDP port 3074 but no UDP peer.
const GameEndpoint kServer{"99.83.10.4", 3074, EndpointProtocol::udp};

// Lists kNews before kStore, the reverse of the merged order expected below, so a merge that
// merely kept table order would fail.
GameSocketSnapshot augmentedTable() {
  return GameSocketSnapshot{{kNews, kStore}, {{EndpointProtocol::udp, 3074}}};
}

TEST(HelperAugmentedEndpointEnumerator, PutsTheHelpersCountedEndpointsFirst) {
  auto transport = std::make_shared<AugmentedHelperTransport>(
      R"({"ok":true,"endpoints":{"pid":4321,"endpoints":[)"
      R"({"address":"99.83.10.4","port":3074,"protocol":"udp","upPackets":3000,"downPackets":2400},)"
      R"({"address":"104.18.32.7","port":443,"protocol":"tcp","upPackets":40,"downPackets":50}]}})");
  WindowsHelperClient helper(transport, true, 500ms);
  FixedTableEnumerator table(augmentedTable());
  HelperAugmentedEndpointEnumerator enumerator(table, helper);

  const CountedSocketSnapshot counted = test::runTask(enumerator.countedSnapshotFor(4321));
  // kServer comes from the helper alone, kStore is in both sources yet appears once, and kNews has
  // no count and so goes last.
  EXPECT_EQ(counted.snapshot.endpoints, (std::vector<GameEndpoint>{kServer, kStore, kNews}));
  EXPECT_EQ(counted.snapshot.localPorts, augmentedTable().localPorts);
  // The count is both directions added together: 3000 up + 2400 down = 5400.
  EXPECT_EQ(counted.packets.at(kServer), 5400);
  // The call records are checked before the second enumerator runs, because it shares this table
  // and transport and would add to both.
  EXPECT_EQ(table.asked, (std::vector<std::int64_t>{4321}));
  ASSERT_EQ(transport->lines.size(), 1u);
  EXPECT_NE(transport->lines[0].find("4321"), std::string::npos);

  // With room for two, the uncounted kNews is the one dropped.
  HelperAugmentedEndpointEnumerator capped(table, helper, 2);
  EXPECT_EQ(test::runTask(capped.snapshotFor(4321)).endpoints,
            (std::vector<GameEndpoint>{kServer, kStore}));
}

TEST(HelperAugmentedEndpointEnumerator, WithoutAHelperAnswerTheTableStandsAlone) {
  // No reply, an empty endpoint list and a refusal must all give the same result.
  for (const std::optional<std::string>& reply :
       {std::optional<std::string>{},
        std::optional<std::string>(R"({"ok":true,"endpoints":{"pid":4321,"endpoints":[]}})"),
        std::optional<std::string>(R"({"ok":false,"error":"Refused."})")}) {
    auto transport = std::make_shared<AugmentedHelperTransport>(reply);
    WindowsHelperClient helper(transport, true, 500ms);
    FixedTableEnumerator table(augmentedTable());
    HelperAugmentedEndpointEnumerator enumerator(table, helper);
    const CountedSocketSnapshot counted = test::runTask(enumerator.countedSnapshotFor(4321));
    // Compares the whole snapshot, so the table's own order must survive as well when nothing was
    // counted.
    EXPECT_EQ(counted.snapshot, augmentedTable()) << reply.value_or("(none)");
    EXPECT_TRUE(counted.packets.empty());
  }
}

class AugmentedGrantedConsent final : public GameEndpointConsentStore {
 public:
  QCoro::Task<GameEndpointConsent> read() override { co_return GameEndpointConsent::granted; }
  QCoro::Task<void> write(GameEndpointConsent) override { co_return; }
};

// Discovery as the application builds it on Windows: the recorded connection table of process
// 4321 (three public TCP peers, no UDP peer) and the helper's counts, through the discovery cap.
TEST(HelperAugmentedEndpointEnumerator, DiscoveryPutsTheHelpersCountsBeforeTheTable) {
  const GameEndpoint web{"104.18.32.7", 443, EndpointProtocol::tcp};
  const GameEndpoint demonware{"185.34.106.20", 3074, EndpointProtocol::tcp};
  const GameEndpoint cdn{"2606:4700:10::6814:2007", 443, EndpointProtocol::tcp};
  const std::string server =
      R"({"address":"99.83.10.4","port":3074,"protocol":"udp","upPackets":3000,"downPackets":2400})";
  const std::string lobby =
      R"({"address":"185.34.106.20","port":3074,"protocol":"tcp","upPackets":5,"downPackets":4})";
  // Wraps endpoint objects in a successful reply; the caller puts the commas between them.
  const auto answer = [](const std::string& endpoints) {
    return std::optional<std::string>(R"({"ok":true,"endpoints":{"pid":4321,"endpoints":[)" +
                                      endpoints + "]}}");
  };
  struct Case {
    const char* name;
    std::optional<std::string> helperReply;
    std::size_t cap;
    std::vector<GameEndpoint> published;
  };
  // The published order is not by count: in the capped case the lobby with 5 + 4 = 9 packets
  // precedes the server with 5400. The counts decide who survives the cap, which is why web, first
  // in the uncounted results, is dropped there.
  const std::vector<Case> cases{
      {"no helper: the table alone", std::nullopt, 8, {web, demonware, cdn}},
      {"the helper adds the UDP server the table cannot name",
       answer(server),
       8,
       {web, demonware, kServer, cdn}},
      {"counted endpoints survive the cap before quiet ones that sort first",
       answer(server + "," + lobby),
       2,
       {demonware, kServer}},
      {"a refusing helper leaves the table",
       std::optional<std::string>(R"({"ok":false,"error":"Refused."})"),
       2,
       {web, demonware}},
  };
  const std::string netstat =
      test::readFixture(std::string(WINDOWS_FIXTURES) + "/netstat_ano_en.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedCommandRunner runner;
    runner.then(test::ScriptedStep::answer(0, netstat));
    auto transport = std::make_shared<AugmentedHelperTransport>(c.helperReply);
    // Declared before the discovery service, which gets only a raw pointer to it, so it is
    // destroyed after that service.
    const auto enumerator = helperAugmentedEndpointEnumeratorFor(runner, transport);
    AugmentedGrantedConsent consent;
    GameEndpointDiscoveryService discovery(consent, enumerator.get(), 20s, c.cap);
    const GameSocketSnapshot snapshot = test::runTask(discovery.discoverOnce(4321));
    EXPECT_EQ(snapshot.endpoints, c.published);
    // The same local ports are expected in each case, whatever the helper replies and whichever
    // cap applies.
    EXPECT_EQ(snapshot.localPorts, (std::vector<ObservedLocalPort>{{EndpointProtocol::tcp, 27015},
                                                                   {EndpointProtocol::udp, 3074}}));
    // One discovery pass must run the command exactly once, matching the single scripted answer.
    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_EQ(runner.calls[0].executable, "netstat");
  }
}

}  // namespace
}  // namespace lanternwick
