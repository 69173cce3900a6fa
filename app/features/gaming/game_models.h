#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// One known game of the catalogue.
struct GameDefinition {
  std::string gameId;  // lower-case slug, the game's identity in reports and telemetry
  std::string displayName;
  std::vector<std::string> windowsProcessNames;  // as the process list reports them, no ".exe"
  std::vector<std::string> macosProcessNames;
  std::vector<std::string> linuxProcessNames;
  // When set, a process of a matching name counts only when its command line holds this text
  // (any case): "javaw" runs much besides Minecraft.
  std::optional<std::string> commandLineToken;

  bool operator==(const GameDefinition&) const = default;
};

// A catalogue game found running.
struct DetectedGame {
  GameDefinition definition;
  std::int64_t processId = 0;
  std::string processName;  // exactly as the process list gave it

  bool operator==(const DetectedGame&) const = default;
};

// The 21 known games. Their order decides which one wins when several run.
const std::vector<GameDefinition>& gameCatalogue();

// The catalogue entry of a game id, or none.
const GameDefinition* findGameDefinition(const std::string& gameId);

}  // namespace lanternwick
