#pragma once

#include "app/features/gaming/game_endpoint_models.h"
#include "app/features/helper_client/helper_traffic_models.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace lanternwick {

// Packets seen per endpoint (both directions); an endpoint missing here counts as 0.
using EndpointPackets = std::unordered_map<GameEndpoint, std::int64_t>;

struct MergedEndpoints {
  std::vector<GameEndpoint> endpoints;
  EndpointPackets packets;
};

// The helper's endpoints in its order, then the connection table's, each endpoint once (the
// first occurrence wins), at most `cap`; with the helper's packet counts.
MergedEndpoints mergeHelperEndpoints(const std::vector<HelperEndpoint>& helper,
                                     const std::vector<GameEndpoint>& table, std::size_t cap = 32);

// The `cap` endpoints that carried the most packets (equal counts: the smaller display text),
// ordered by display text so that consecutive snapshots compare equal when nothing changed.
// Ranking by traffic first keeps the game's own server when a launcher or overlay opens many
// quiet connections beside it.
std::vector<GameEndpoint> capEndpoints(std::vector<GameEndpoint> endpoints,
                                       const EndpointPackets& packets, std::size_t cap = 8);

}  // namespace lanternwick
