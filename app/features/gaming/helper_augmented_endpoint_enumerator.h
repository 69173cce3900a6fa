#pragma once

#include "app/features/gaming/endpoint_ranking.h"
#include "app/features/gaming/game_endpoint_enumerator.h"
#include "app/features/gaming/windows_endpoint_enumerator.h"
#include "app/features/helper_client/windows_helper_client.h"

#include <cstddef>
#include <memory>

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

// Discovery's enumerator on Windows: the connection table read through `runner`, with the
// endpoints a helper client of its own (over `helperTransport`) counted packets for put first;
// owns both.
std::unique_ptr<GameEndpointEnumerator> helperAugmentedEndpointEnumeratorFor(
    DesktopCommandRunner& runner, std::shared_ptr<HelperTransport> helperTransport);

}  // namespace lanternwick
