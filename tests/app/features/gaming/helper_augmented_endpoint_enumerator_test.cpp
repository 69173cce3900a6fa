#include "app/features/gaming/helper_augmented_endpoint_enumerator.h"

#include "support/run_task.h"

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
const GameEndpoint kServer{"99.83.10.4", 3074, EndpointProtocol::udp};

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
  EXPECT_EQ(counted.snapshot.endpoints, (std::vector<GameEndpoint>{kServer, kStore, kNews}));
  EXPECT_EQ(counted.snapshot.localPorts, augmentedTable().localPorts);
  EXPECT_EQ(counted.packets.at(kServer), 5400);
  EXPECT_EQ(table.asked, (std::vector<std::int64_t>{4321}));
  ASSERT_EQ(transport->lines.size(), 1u);
  EXPECT_NE(transport->lines[0].find("4321"), std::string::npos);

  HelperAugmentedEndpointEnumerator capped(table, helper, 2);
  EXPECT_EQ(test::runTask(capped.snapshotFor(4321)).endpoints, (std::vector<GameEndpoint>{kServer, kStore}));
}

TEST(HelperAugmentedEndpointEnumerator, WithoutAHelperAnswerTheTableStandsAlone) {
  for (const std::optional<std::string>& reply :
       {std::optional<std::string>{}, std::optional<std::string>(R"({"ok":true,"endpoints":{"pid":4321,"endpoints":[]}})"),
        std::optional<std::string>(R"({"ok":false,"error":"Refused."})")}) {
    auto transport = std::make_shared<AugmentedHelperTransport>(reply);
    WindowsHelperClient helper(transport, true, 500ms);
    FixedTableEnumerator table(augmentedTable());
    HelperAugmentedEndpointEnumerator enumerator(table, helper);
    const CountedSocketSnapshot counted = test::runTask(enumerator.countedSnapshotFor(4321));
    EXPECT_EQ(counted.snapshot, augmentedTable()) << reply.value_or("(none)");
    EXPECT_TRUE(counted.packets.empty());
  }
}

}  // namespace
}  // namespace lanternwick
