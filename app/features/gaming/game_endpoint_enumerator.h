#pragma once

#include "app/features/gaming/endpoint_ranking.h"
#include "app/features/gaming/game_endpoint_models.h"

#include <QCoroTask>

#include <cstdint>

namespace lanternwick {

// A snapshot with the packets counted per endpoint, which ranking needs.
struct CountedSocketSnapshot {
  GameSocketSnapshot snapshot;
  EndpointPackets packets;
};

// Which public endpoints and local ports one process uses. Never fails: a problem gives the
// empty snapshot, or what was seen before it.
class GameEndpointEnumerator {
 public:
  virtual ~GameEndpointEnumerator() = default;
  virtual QCoro::Task<GameSocketSnapshot> snapshotFor(std::int64_t processId) = 0;
  // The same with packet counts where the enumerator has them (none by default).
  virtual QCoro::Task<CountedSocketSnapshot> countedSnapshotFor(std::int64_t processId);
};

}  // namespace lanternwick
