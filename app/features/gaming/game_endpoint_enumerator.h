#pragma once

#include "app/features/gaming/game_endpoint_models.h"

#include <QCoroTask>

#include <cstdint>

namespace lanternwick {

// Which public endpoints and local ports one process uses. Never fails: a problem gives the
// empty snapshot, or what was seen before it.
class GameEndpointEnumerator {
 public:
  virtual ~GameEndpointEnumerator() = default;
  virtual QCoro::Task<GameSocketSnapshot> snapshotFor(std::int64_t processId) = 0;
};

}  // namespace lanternwick
