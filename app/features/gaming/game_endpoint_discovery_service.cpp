/*
 * Polls the endpoints of one process while consent holds and publishes the capped result when it
 * differs from the last. Since each round waits several times, the service may be stopped,
 * restarted or destroyed in between. A generation number detects the first two and a weak pointer
 * the last, and both are checked after waits before results are used. Starting goes through
 * stopping, so a new process begins with an empty snapshot.
 */
#include "app/features/gaming/game_endpoint_discovery_service.h"

#include "app/core/background_work.h"

#include <exception>

namespace lanternwick {

// For enumerators that count no packets: with an empty map all endpoints tie at 0, and the cap
// then picks by display text.
QCoro::Task<CountedSocketSnapshot> GameEndpointEnumerator::countedSnapshotFor(
    std::int64_t processId) {
  auto enumerating = snapshotFor(processId);
  GameSocketSnapshot snapshot = co_await std::move(enumerating);
  co_return CountedSocketSnapshot{std::move(snapshot), {}};
}

GameEndpointDiscoveryService::GameEndpointDiscoveryService(GameEndpointConsentStore& consent,
                                                           GameEndpointEnumerator* enumerator,
                                                           std::chrono::milliseconds pollInterval,
                                                           std::size_t maxEndpoints)
    : consent_(consent), enumerator_(enumerator), maxEndpoints_(maxEndpoints) {
  timer_.setInterval(pollInterval);
  QObject::connect(&timer_, &QTimer::timeout, [this] { startDetached(poll()); });
}

void GameEndpointDiscoveryService::start(std::int64_t processId) {
  // Ends rounds for the earlier process and clears its endpoints, even when there is no enumerator
  // to go on with.
  stop();
  if (!enumerator_) return;
  processId_ = processId;
  startDetached(poll());
  timer_.start();
}

void GameEndpointDiscoveryService::stop() {
  ++generation_;
  timer_.stop();
  processId_.reset();
  publish(GameSocketSnapshot{});
}

QCoro::Task<GameSocketSnapshot> GameEndpointDiscoveryService::discoverOnce(std::int64_t processId) {
  if (!enumerator_) co_return GameSocketSnapshot{};
  const std::weak_ptr<bool> alive = alive_;
  auto asking = consent_.isGranted();
  const bool granted = co_await std::move(asking);
  // Consent is settled before the enumerator is touched, so without it the process's sockets are
  // not looked at.
  if (!granted || alive.expired()) co_return GameSocketSnapshot{};
  auto enumerating = enumerator_->countedSnapshotFor(processId);
  CountedSocketSnapshot counted = co_await std::move(enumerating);
  if (alive.expired()) co_return GameSocketSnapshot{};
  counted.snapshot.endpoints =
      capEndpoints(std::move(counted.snapshot.endpoints), counted.packets, maxEndpoints_);
  // A member is not moved implicitly on return, hence the explicit move.
  co_return std::move(counted.snapshot);
}

QCoro::Task<void> GameEndpointDiscoveryService::poll() {
  if (!processId_) co_return;
  // Remembered before the first wait, to be compared with the current value after each one.
  const std::uint64_t generation = generation_;
  // A round of this generation still runs: this tick is skipped.
  if (pollingGeneration_ == generation) co_return;
  pollingGeneration_ = generation;
  const std::weak_ptr<bool> alive = alive_;
  try {
    auto discovering = discoverOnce(*processId_);
    GameSocketSnapshot snapshot = co_await std::move(discovering);
    if (alive.expired()) co_return;
    if (generation_ == generation) {
      // Consent may have been withdrawn while the enumeration ran.
      auto asking = consent_.isGranted();
      const bool granted = co_await std::move(asking);
      if (alive.expired()) co_return;
      // The generation is tested again because stop() may have run during the second consent
      // query; publishing then would bring back endpoints just cleared.
      if (generation_ == generation) publish(granted ? snapshot : GameSocketSnapshot{});
    }
  } catch (const std::exception&) {
    // The previous snapshot stays; the next tick tries again.
  }
  if (alive.expired()) co_return;
  // Only a round's own mark is cleared. If round 1 ends after a restart began round 2, the mark
  // holds 2 and stays, so round 2 is still protected from overlap.
  if (pollingGeneration_ == generation) pollingGeneration_.reset();
}

void GameEndpointDiscoveryService::publish(const GameSocketSnapshot& snapshot) {
  // Repeated stops and unchanged rounds end here without a call to the listeners.
  if (snapshot == latest_) return;
  latest_ = snapshot;
  const auto listeners = listeners_;
  for (const auto& listener : listeners) listener(latest_);
}

}  // namespace lanternwick
