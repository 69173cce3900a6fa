/*
 * Holds the table of known games and looks entries up by id. The table is built once and handed
 * out by const reference, so the lookup walks that same table and returns a pointer into it.
 */
#include "app/features/gaming/game_models.h"

namespace lanternwick {
namespace {

// Builds one entry and, despite its name, also takes macOS and Linux process names. These and the
// token may be left out, but Linux names alone need {} in the macOS place, as cs2 shows.
GameDefinition windowsGame(std::string id, std::string name, std::vector<std::string> processes,
                           std::vector<std::string> macos = {},
                           std::vector<std::string> linuxNames = {},
                           std::optional<std::string> token = std::nullopt) {
  return GameDefinition{std::move(id),    std::move(name),       std::move(processes),
                        std::move(macos), std::move(linuxNames), std::move(token)};
}

}  // namespace

const std::vector<GameDefinition>& gameCatalogue() {
  // A function-local static is initialised on first use, even with several threads calling at
  // once.
  static const std::vector<GameDefinition> catalogue{
      windowsGame("brawlhalla", "Brawlhalla", {"Brawlhalla"}),
      windowsGame("valorant", "Valorant", {"VALORANT-Win64-Shipping", "VALORANT"}),
      windowsGame("fortnite", "Fortnite", {"FortniteClient-Win64-Shipping"}),
      windowsGame("cod-warzone", "Call of Duty", {"cod"}),
      windowsGame("apex-legends", "Apex Legends", {"r5apex"}),
      windowsGame("league-of-legends", "League of Legends", {"League of Legends"},
                  {"LeagueofLegends", "League of Legends"}),
      windowsGame("cs2", "Counter-Strike 2", {"cs2"}, {}, {"cs2"}),
      windowsGame("overwatch2", "Overwatch 2", {"Overwatch"}),
      windowsGame("rocket-league", "Rocket League", {"RocketLeague"}),
      windowsGame("pubg", "PUBG", {"TslGame"}),
      windowsGame("dota2", "Dota 2", {"dota2"}, {"dota2"}, {"dota2"}),
      windowsGame("rainbow-six", "Rainbow Six Siege", {"RainbowSix"}),
      windowsGame("tarkov", "Escape from Tarkov", {"EscapeFromTarkov"}),
      windowsGame("helldivers2", "Helldivers 2", {"helldivers2"}),
      windowsGame("destiny2", "Destiny 2", {"destiny2"}),
      windowsGame("minecraft", "Minecraft", {"javaw"}, {"java"}, {"java"}, "minecraft"),
      windowsGame("gta5", "GTA V", {"GTA5"}),
      windowsGame("roblox", "Roblox", {"RobloxPlayerBeta"}, {"RobloxPlayer"}),
      windowsGame("rust", "Rust", {"RustClient"}),
      windowsGame("elden-ring", "Elden Ring", {"eldenring"}),
      windowsGame("cyberpunk", "Cyberpunk 2077", {"Cyberpunk2077"}),
  };
  return catalogue;
}

// A linear search with an exact comparison: "cs2" is found, "CS2" gives null. The pointer stays
// valid after the call because the table is const and static; callers do not own it.
const GameDefinition* findGameDefinition(const std::string& gameId) {
  for (const auto& definition : gameCatalogue()) {
    if (definition.gameId == gameId) return &definition;
  }
  return nullptr;
}

}  // namespace lanternwick
