/*
 * Joins two sources of endpoints into one list without duplicates, and cuts a list down to its
 * busiest members. The packet counts gathered by the merge are the ranking key of the cut. Both
 * functions work on their arguments alone and share no state.
 */
#include "app/features/gaming/endpoint_ranking.h"

#include <algorithm>
#include <unordered_set>

namespace lanternwick {

MergedEndpoints mergeHelperEndpoints(const std::vector<HelperEndpoint>& helper,
                                     const std::vector<GameEndpoint>& table, std::size_t cap) {
  MergedEndpoints merged;
  std::unordered_set<GameEndpoint> seen;
  const auto add = [&](const GameEndpoint& endpoint) {
    if (merged.endpoints.size() < cap && seen.insert(endpoint).second)
      merged.endpoints.push_back(endpoint);
  };
  for (const auto& h : helper) {
    add(h.endpoint);
    auto& count = merged.packets[h.endpoint];
    // An endpoint listed twice keeps its larger total rather than the sum: 3 + 4 and then 5 + 5
    // gives 10. Counts are stored even for endpoints the cap kept out of the list.
    count = std::max(count, h.upPackets + h.downPackets);
  }
  for (const auto& e : table) add(e);
  return merged;
}

std::vector<GameEndpoint> capEndpoints(std::vector<GameEndpoint> endpoints,
                                       const EndpointPackets& packets, std::size_t cap) {
  const auto packetsOf = [&packets](const GameEndpoint& e) {
    const auto found = packets.find(e);
    return found == packets.end() ? std::int64_t{0} : found->second;
  };
  std::vector<std::pair<GameEndpoint, std::string>> ranked;
  ranked.reserve(endpoints.size());
  // The text is built once per endpoint, not in each comparison, and must be taken before the
  // endpoint is moved away.
  for (auto& e : endpoints) {
    std::string display = e.display();
    ranked.emplace_back(std::move(e), std::move(display));
  }
  // With a cap of 2 and packets A 5, B 9, C 5, this order is B, A, C; C is dropped and the second
  // sort returns A, B.
  std::stable_sort(ranked.begin(), ranked.end(), [&packetsOf](const auto& a, const auto& b) {
    const auto pa = packetsOf(a.first), pb = packetsOf(b.first);
    return pa != pb ? pa > pb : a.second < b.second;
  });
  if (ranked.size() > cap) ranked.resize(cap);
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  std::vector<GameEndpoint> kept;
  kept.reserve(ranked.size());
  for (auto& r : ranked) kept.push_back(std::move(r.first));
  return kept;
}

}  // namespace lanternwick
