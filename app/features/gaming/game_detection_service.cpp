/*
 * Matches running processes against the game catalogue on a timer and publishes changes of the
 * detected game. A poll lists the processes, hands them to findGame and compares the result with
 * the stored game. Listeners hear only about differences, and the polling flag keeps the rounds
 * apart.
 */
#include "app/features/gaming/game_detection_service.h"

#include "app/core/background_work.h"
#include "app/core/text.h"

#include <algorithm>
#include <cctype>
#include <exception>

namespace lanternwick {
namespace {}  // namespace

QCoro::Task<std::optional<DetectedGame>> findGame(std::vector<RunningProcess> processes,
                                                  ProcessLister& lister) {
  for (const auto& definition : gameCatalogue()) {
    for (const auto& process : processes) {
      const std::string name = text::asciiLower(process.name);
      std::vector<std::string> candidates = definition.windowsProcessNames;
      if (lister.listsLinuxPrograms()) {
        candidates.insert(candidates.end(), definition.linuxProcessNames.begin(),
                          definition.linuxProcessNames.end());
      }
      for (const auto& candidate : candidates) {
        if (name != text::asciiLower(candidate)) continue;
        // The command line is asked for only after a name matched, which spares a query for the
        // other processes. If it is unreadable or lacks the token, the search goes on with the
        // next name.
        if (definition.commandLineToken) {
          auto asking = lister.commandLineFor(process.pid);
          const std::optional<std::string> commandLine = co_await std::move(asking);
          if (!commandLine ||
              text::asciiLower(*commandLine).find(text::asciiLower(*definition.commandLineToken)) ==
                  std::string::npos) {
            continue;
          }
        }
        co_return DetectedGame{definition, process.pid, process.name};
      }
    }
  }
  co_return std::nullopt;
}

GameDetectionService::GameDetectionService(ProcessLister& lister,
                                           std::chrono::milliseconds pollInterval)
    : lister_(lister) {
  timer_.setInterval(pollInterval);
  QObject::connect(&timer_, &QTimer::timeout, [this] { startDetached(poll()); });
}

void GameDetectionService::start() {
  if (timer_.isActive()) return;
  // The timer first fires after a full interval, so this poll gives the early answer.
  startDetached(poll());
  timer_.start();
}

QCoro::Task<void> GameDetectionService::poll() {
  if (polling_) co_return;
  polling_ = true;
  // The destructor clears the flag on each way out, the early return after an exception included;
  // a flag left set would block later polls.
  struct PollingDone {
    bool& flag;
    ~PollingDone() { flag = false; }
  } done{polling_};
  std::optional<DetectedGame> found;
  try {
    auto listing = lister_.list();
    std::vector<RunningProcess> processes = co_await std::move(listing);
    auto finding = findGame(std::move(processes), lister_);
    found = co_await std::move(finding);
  } catch (const std::exception&) {
    // A failed listing is not "no game": the session the current game holds goes on.
    co_return;
  }
  // Only the game id is compared, so when the same game restarts, the stored process id remains
  // that of the process first found.
  if (found && (!current_ || current_->definition.gameId != found->definition.gameId)) {
    // Stored before publishing, so a listener that calls current() sees the new game.
    current_ = found;
    publish(current_);
  } else if (!found && current_) {
    current_.reset();
    publish(std::nullopt);
  }
}

void GameDetectionService::publish(const std::optional<DetectedGame>& game) {
  // Iterating over a copy lets a listener register another one without invalidating the loop.
  const auto listeners = listeners_;
  for (const auto& listener : listeners) listener(game);
}

}  // namespace lanternwick
