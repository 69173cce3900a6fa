#pragma once

#include "app/features/gaming/endpoint_ranking.h"
#include "app/features/gaming/game_endpoint_enumerator.h"
#include "app/features/helper_client/windows_helper_client.h"

#include <cstddef>

namespace lanternwick {

// The connection table plus the endpoints the helper service counted packets for: those come
// first (most packets first), then the table's, each once, at most `cap`. Without a helper
// answer the table's snapshot stands alone.
class HelperAugmentedEndpointEnumerator : public GameEndpointEnumerator {
 public:
  HelperAugmentedEndpointEnumerator(GameEndpointEnumerator& table, WindowsHelperClient& helper,
                                    std::size_t cap = 32);

  QCoro::Task<GameSocketSnapshot> snapshotFor(std::int64_t processId) override;
  QCoro::Task<CountedSocketSnapshot> countedSnapshotFor(std::int64_t processId) override;

 private:
  GameEndpointEnumerator& table_;
  WindowsHelperClient& helper_;
  std::size_t cap_;
};

}  // namespace lanternwick
