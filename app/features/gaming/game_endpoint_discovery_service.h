#pragma once

#include "app/features/gaming/game_endpoint_consent.h"
#include "app/features/gaming/game_endpoint_enumerator.h"

#include <QCoroTask>
#include <QTimer>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lanternwick {

// While a game runs and the user allowed it, looks every 20 s at the public endpoints the game's
// process talks to and tells its listeners when the (capped) snapshot changed.
class GameEndpointDiscoveryService {
 public:
  using Listener = std::function<void(const GameSocketSnapshot&)>;

  // `enumerator` may be null on a platform without one; discovery then stays stopped.
  GameEndpointDiscoveryService(GameEndpointConsentStore& consent,
                               GameEndpointEnumerator* enumerator,
                               std::chrono::milliseconds pollInterval = std::chrono::seconds(20),
                               std::size_t maxEndpoints = 8);

  void onSnapshot(Listener listener) { listeners_.push_back(std::move(listener)); }
  const GameSocketSnapshot& latest() const { return latest_; }
  bool running() const { return processId_.has_value(); }

  void start(std::int64_t processId);
  void stop();
  // One enumeration, capped; the empty snapshot without an enumerator or without consent.
  QCoro::Task<GameSocketSnapshot> discoverOnce(std::int64_t processId);
  // One discovery round, as the timer runs it.
  QCoro::Task<void> poll();

 private:
  void publish(const GameSocketSnapshot& snapshot);

  GameEndpointConsentStore& consent_;
  GameEndpointEnumerator* enumerator_;
  std::size_t maxEndpoints_;
  QTimer timer_;
  std::vector<Listener> listeners_;
  std::optional<std::int64_t> processId_;
  GameSocketSnapshot latest_;
  // Raised at every stop: a round that began before it publishes nothing.
  std::uint64_t generation_ = 0;
  std::optional<std::uint64_t> pollingGeneration_;
  // Rounds hold a weak copy: one still enumerating when the service goes touches nothing of it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lanternwick
