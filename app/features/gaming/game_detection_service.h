#pragma once

#include "app/features/gaming/game_models.h"
#include "app/features/traffic_control/process_lister.h"

#include <QCoroTask>
#include <QTimer>

#include <chrono>

#include <functional>
#include <optional>
#include <vector>

namespace lanternwick {

// The first catalogue game among the processes: catalogue order first, then the lister's order,
// then the entry's names (its Windows names, then its Linux ones where the lister lists Linux
// programs); names compare whole, ignoring case. An entry with a command-line token
// matches only a process whose command line can be read and holds the token.
QCoro::Task<std::optional<DetectedGame>> findGame(std::vector<RunningProcess> processes,
                                                  ProcessLister& lister);

// Tells its listeners which known game runs, each time that changes: a game, another game, or
// none when the game has gone. A new process of the same game is no change.
class GameDetectionService {
 public:
  using Listener = std::function<void(const std::optional<DetectedGame>&)>;

  explicit GameDetectionService(ProcessLister& lister,
                                std::chrono::milliseconds pollInterval = std::chrono::seconds(5));

  // A first look at once, then one every interval for the life of the service; a second call
  // does nothing.
  void start();
  bool started() const { return timer_.isActive(); }

  void onDetectedGame(Listener listener) { listeners_.push_back(std::move(listener)); }
  const std::optional<DetectedGame>& current() const { return current_; }

  // One look at the process list. A listing that failed says nothing about the game: the
  // current game stays and nothing is published. A poll that finds another still running is
  // skipped, so two polls never overlap.
  QCoro::Task<void> poll();

 private:
  void publish(const std::optional<DetectedGame>& game);

  ProcessLister& lister_;
  QTimer timer_;
  std::vector<Listener> listeners_;
  std::optional<DetectedGame> current_;
  bool polling_ = false;
};

}  // namespace lanternwick
