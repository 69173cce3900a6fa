/*
 * Checks how proposed fixes for system settings are read, described, opened and previewed. Parsing
 * turns a JSON list into pairs of operation id and rationale, while the payload goes the other
 * way, from captured values and recommendations to a JSON list of states. The payload and the
 * preview both look settings up by id in a map of captured values. Settings pages are opened
 * through two callbacks, which the tests replace to count calls or to fail.
 */
#include "app/features/system_settings/ai_host_fixes.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

TEST(AiHostFixesTest, AcceptsKnownProposalsOnceWithARationale) {
  // Anything but a list, here an object and a null, yields no fixes instead of an error.
  EXPECT_TRUE(parseHostFixes(Json::object()).empty());
  EXPECT_TRUE(parseHostFixes(Json()).empty());
  // The first win-rss is kept with its rationale trimmed, and the second is dropped as a repeat.
  // Both win-eee entries fall out, one for a blank rationale and one for a number, as does the
  // bare string. The survivors keep their input order.
  const auto fixes = parseHostFixes(Json::parse(R"([
    {"operationId": "win-rss", "rationale": "  spreads receive work  "},
    {"operationId": "win-rss", "rationale": "again"},
    {"operationId": "win-game-mode", "rationale": "not in the set"},
    {"operationId": "win-eee", "rationale": "   "},
    {"operationId": "win-eee", "rationale": 5},
    "win-lso",
    {"operationId": "macos-flush-dns", "rationale": "stale cache"}])"));
  EXPECT_EQ(fixes, (std::vector<AiHostFix>{{"win-rss", "spreads receive work"},
                                           {"macos-flush-dns", "stale cache"}}));
}

TEST(AiHostFixesTest, DescribesTheStateOfTheWindowsSettingsOfTheSet) {
  // The second win-rss row asks for the opposite state. The payload still says "optimal" once, so
  // the first row for an id decides.
  const std::vector<SettingRecommendation> rows = {
      {"win-rss", "RSS", SettingState::enable},
      {"win-eee", "EEE", SettingState::disable},
      {"win-tcp-autotuning", "Auto", SettingState::depends},
      {"win-nic-power-off", "Power", SettingState::disable},
      {"win-game-mode", "Game", SettingState::enable},
      {"win-rss", "RSS again", SettingState::disable}};
  // A captured state equal to the recommended one is "optimal" and a different one "suboptimal". A
  // MISSING capture gives "missing", and win-nic-power-off, which has no capture at all, gives
  // "unknown".
  const CaptureMap detected = {
      {"win-rss", {"Enabled", SettingState::enable, std::nullopt, true}},
      {"win-eee", {"Enabled", SettingState::enable, "{g}", true}},
      {"win-tcp-autotuning", {"MISSING", SettingState::unknown, std::nullopt, false}}};
  EXPECT_EQ(
      buildHostSettingsPayload(detected, rows),
      Json::parse(R"([{"id":"win-rss","state":"optimal"},{"id":"win-eee","state":"suboptimal"},
                            {"id":"win-tcp-autotuning","state":"missing"},{"id":"win-nic-power-off","state":"unknown"}])"));
  EXPECT_TRUE(buildHostSettingsPayload(detected, {{"win-game-mode", "Game", SettingState::enable}})
                  .empty());
}

TEST(AiHostFixesTest, OpensEachSettingsPage) {
  std::vector<std::string> opened;
  int windows = 0;
  const OptimizerSettingsOpener opener{[&opened](const std::string& uri) {
                                         opened.push_back(uri);
                                         return true;
                                       },
                                       [&windows] {
                                         ++windows;
                                         return true;
                                       }};
  // The first two ids share one settings page, so its address is recorded twice. The win-lso
  // setting goes to the second callback instead, and an unknown id calls neither.
  EXPECT_TRUE(opener.open("win-congestion-control"));
  EXPECT_TRUE(opener.open("win-metered"));
  EXPECT_TRUE(opener.open("win-lso"));
  EXPECT_FALSE(opener.open("win-unknown"));
  EXPECT_EQ(opened,
            (std::vector<std::string>{"ms-settings:network-status", "ms-settings:network-status"}));
  EXPECT_EQ(windows, 1);
  EXPECT_EQ(optimizerSettingsUri("review-startup"), "ms-settings:startupapps");
  // One callback throws and the other is left empty. Both must end as a plain false, with no
  // exception reaching the caller.
  const OptimizerSettingsOpener failing{
      [](const std::string&) -> bool { throw std::runtime_error("no"); }, {}};
  EXPECT_FALSE(failing.open("win-game-mode"));
  EXPECT_FALSE(failing.open("win-eee"));
}

TEST(AiHostFixesTest, PreviewsThePresentAndTheNewValue) {
  const CaptureMap detected = {
      {"win-rss", {"Disabled", SettingState::disable, std::nullopt, true}},
      {"win-eee", {"MISSING", SettingState::unknown, std::nullopt, false}}};
  struct Case {
    std::string id;
    // No value means the operation has no preview at all, which differs from a preview whose
    // present value is unknown.
    std::optional<std::string> preview;
  };
  // The new value depends on the id alone. The present one comes from the capture and becomes "?"
  // when the capture is MISSING or absent.
  for (const auto& c : std::vector<Case>{{"win-rss", "Disabled \u2192 Enabled"},
                                         {"win-eee", "? \u2192 Disabled"},
                                         {"win-tcp-autotuning", "? \u2192 Normal"},
                                         {"win-nic-power-off", "? \u2192 Disabled"},
                                         {"macos-flush-dns", std::nullopt},
                                         {"win-game-mode", std::nullopt}}) {
    EXPECT_EQ(aiHostFixPreview(c.id, detected), c.preview) << c.id;
  }
}

}  // namespace
}  // namespace lanternwick
