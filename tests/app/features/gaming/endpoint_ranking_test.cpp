/*
 * Checks the two functions that decide which game endpoints are kept when there are more than the
 * limit. capEndpoints picks by packet count first and by text second, then returns its choice in
 * text order, so that an unchanged set compares equal next time. mergeHelperEndpoints joins
 * counted endpoints with a plain connection table, keeps the given order and returns the counts
 * beside the list.
 */
#include "app/features/gaming/endpoint_ranking.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lanternwick {
namespace {

GameEndpoint rankingEndpoint(const std::string& address, int port,
                             EndpointProtocol protocol = EndpointProtocol::tcp) {
  return GameEndpoint{address, port, protocol};
}

std::vector<std::string> rankingShown(const std::vector<GameEndpoint>& endpoints) {
  std::vector<std::string> shown;
  for (const auto& e : endpoints) shown.push_back(e.toString());
  return shown;
}

TEST(EndpointRanking, TheBusiestServerSurvivesTheCapWhereverItsTextSorts) {
  // Eight quiet launcher connections sort before the game server by text; the server carries
  // the traffic and must be kept.
  std::vector<GameEndpoint> endpoints;
  for (int i = 1; i <= 8; ++i)
    endpoints.push_back(rankingEndpoint("1.1.1." + std::to_string(i), 443));
  const GameEndpoint server = rankingEndpoint("99.83.10.4", 3074, EndpointProtocol::udp);
  endpoints.push_back(server);
  const EndpointPackets packets{{server, 5400}, {endpoints[7], 12}};

  // Kept: the server, the quiet endpoint with packets, then the smallest texts; shown in text
  // order so that the next snapshot compares.
  EXPECT_EQ(rankingShown(capEndpoints(endpoints, packets, 8)),
            (std::vector<std::string>{"TCP 1.1.1.1:443", "TCP 1.1.1.2:443", "TCP 1.1.1.3:443",
                                      "TCP 1.1.1.4:443", "TCP 1.1.1.5:443", "TCP 1.1.1.6:443",
                                      "TCP 1.1.1.8:443", "UDP 99.83.10.4:3074"}));
}

TEST(EndpointRanking, WithoutCountsTheSmallestTextsAreKeptInTextOrder) {
  std::vector<GameEndpoint> endpoints;
  for (int i = 9; i >= 1; --i)
    endpoints.push_back(rankingEndpoint(std::to_string(i) + ".9.9.9", 53));
  endpoints.push_back(rankingEndpoint("11.0.0.1", 80));
  const auto kept = capEndpoints(endpoints, {}, 8);
  // Plain text order: "11.0.0.1:80" sorts before "2.9.9.9:53".
  EXPECT_EQ(rankingShown(kept),
            (std::vector<std::string>{"TCP 1.9.9.9:53", "TCP 11.0.0.1:80", "TCP 2.9.9.9:53",
                                      "TCP 3.9.9.9:53", "TCP 4.9.9.9:53", "TCP 5.9.9.9:53",
                                      "TCP 6.9.9.9:53", "TCP 7.9.9.9:53"}));
  // Capping a list that already fits must change nothing, not even its order.
  EXPECT_EQ(capEndpoints(kept, {}, 8), kept);
  EXPECT_TRUE(capEndpoints({}, {}, 8).empty());
}

TEST(EndpointRanking, MergesTheHelpersCountsAheadOfTheConnectionTable) {
  const GameEndpoint server = rankingEndpoint("99.83.10.4", 3074, EndpointProtocol::udp);
  const GameEndpoint voice = rankingEndpoint("162.159.130.234", 50001, EndpointProtocol::udp);
  const GameEndpoint store = rankingEndpoint("104.18.32.7", 443);
  const GameEndpoint news = rankingEndpoint("151.101.2.132", 443);
  const std::vector<HelperEndpoint> helper{{server, 3000, 2400}, {store, 40, 50}};
  const std::vector<GameEndpoint> table{news, store, voice};

  const MergedEndpoints merged = mergeHelperEndpoints(helper, table, 32);
  // The endpoint both name is listed once, in the helper's place.
  EXPECT_EQ(merged.endpoints, (std::vector<GameEndpoint>{server, store, news, voice}));
  // Both directions are added up: 3000 + 2400 gives 5400, and 40 + 50 gives 90 for the store.
  EXPECT_EQ(merged.packets.at(server), 5400);
  EXPECT_EQ(merged.packets.at(store), 90);
  // An endpoint known only from the table has no entry at all, not an entry of zero.
  EXPECT_EQ(merged.packets.count(news), 0u);

  // The limit applies to the merged list, so the last table entry is the one that falls off.
  EXPECT_EQ(mergeHelperEndpoints(helper, table, 3).endpoints,
            (std::vector<GameEndpoint>{server, store, news}));
  // Without helper data the table comes back in its own order; nothing is sorted here.
  EXPECT_EQ(mergeHelperEndpoints({}, table, 32).endpoints, table);
}

}  // namespace
}  // namespace lanternwick
