/*
 * Checks the two ways into UploadLimitSettings and the way out through toJson. The constructor
 * throws a TrafficFailure for values that break a rule, while fromJson replaces or drops them and
 * still returns usable settings. copyWith derives changed settings from existing ones, which is
 * how a pause is set and cleared. The expected texts and list orders are exact, so changing a
 * default, a key's place or the order of cleaning steps shows up here.
 */
#include "app/features/traffic_control/upload_limit_settings.h"
#include "app/features/traffic_control/traffic_failure.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

TEST(UploadLimitSettings, DefaultsWriteTheFileKeysInOrder) {
  // The comparison is with the dumped text, so the order of the keys counts too. Without a pause
  // there is no pausedUntil key at all.
  EXPECT_EQ(
      UploadLimitSettings().toJson().dump(),
      R"({"version":1,"enabled":false,"strength":"balanced","floorPercent":40,)"
      R"("neverLimit":[],"alwaysLimit":[],"alwaysLimitPercent":25,"alwaysLimitEnabled":true})");
}

TEST(UploadLimitSettings, TheReaderDropsBadValuesAndNeverFails) {
  // Bad numbers fall back to the default instead of being moved to the nearest bound: 10 becomes
  // 40, not 20, and 95 becomes 25, not 90. The strength is matched with its case, so "Strict" is
  // unknown. In the lists each entry stands alone: a path, a double dot or a number is dropped and
  // the good names stay.
  const auto s = UploadLimitSettings::fromJson(Json::parse(R"({
    "enabled": true, "strength": "Strict", "floorPercent": 10, "alwaysLimitPercent": 95,
    "neverLimit": ["  Steam.EXE ", "steam.exe", "C:\\Games\\x.exe", "a..b.exe", 7],
    "alwaysLimit": ["steam.exe", "onedrive.exe", "x';calc;'.exe"], "alwaysLimitEnabled": "no",
    "pausedUntil": "not a time"})"));
  EXPECT_TRUE(s.enabled());
  EXPECT_EQ(s.strength(), UploadLimitStrength::balanced);
  EXPECT_EQ(s.floorPercent(), 40);
  EXPECT_EQ(s.alwaysLimitPercent(), 25);
  EXPECT_EQ(s.neverLimit(), ExecutableNameSet{"steam.exe"});
  // steam.exe is in both lists of the file; the never-limit list wins, since the constructor would
  // refuse a name in both.
  EXPECT_EQ(s.alwaysLimit(), ExecutableNameSet{"onedrive.exe"});
  EXPECT_TRUE(s.alwaysLimitEnabled());
  EXPECT_FALSE(s.pausedUntil().has_value());
  EXPECT_EQ(UploadLimitSettings::fromJson(Json::parse(R"({"floorPercent": "50"})")).floorPercent(),
            40);
  EXPECT_EQ(UploadLimitSettings::fromJson(Json::parse(R"({"floorPercent": 40.0})")).floorPercent(),
            40);

  Json many = Json::object();
  // The first push_back turns the null value that operator[] creates into an array.
  for (int i = 0; i < 17; ++i) many["neverLimit"].push_back("app" + std::to_string(i) + ".exe");
  EXPECT_EQ(UploadLimitSettings::fromJson(many).neverLimit().size(), 16u);
}

TEST(UploadLimitSettings, TheReaderCutsEachListToSixteenInItsOwnOrder) {
  // 17 entries, the first name twice, then app1 .. app15: 16 distinct names in all.
  Json names = Json::array({"app0.exe", "APP0.exe"});
  for (int i = 1; i < 16; ++i) names.push_back("app" + std::to_string(i) + ".exe");
  // Names from app`from` up to but not including app`to`, so numbered(0, 15) ends with app14.
  const auto numbered = [](int from, int to) {
    ExecutableNameSet out;
    for (int i = from; i < to; ++i) out.push_back("app" + std::to_string(i) + ".exe");
    return out;
  };
  struct Case {
    const char* name;
    Json file;
    ExecutableNameSet never;
    ExecutableNameSet always;
  };
  // The order of steps decides what survives. In the last case a cut to 16 at the start would keep
  // app0 twice and app1 to app14, and only 14 names would be left once app0 went; dropping and
  // collapsing first leaves app1 to app16.
  const std::vector<Case> cases = {
      // Never-limit: the first 16 entries are kept, then duplicates collapse (app15 is cut).
      {"never cuts first", Json{{"neverLimit", names}}, numbered(0, 15), {}},
      // Always-limit: duplicates collapse first, so all 16 distinct names stay.
      {"always collapses first", Json{{"alwaysLimit", names}}, {}, numbered(0, 16)},
      // Names also in the never-limit list leave before the cut as well.
      {"always drops never names first",
       Json{{"neverLimit", Json::array({"app0.exe"})},
            {"alwaysLimit",
             Json::array({"app0.exe", "app0.exe", "app1.exe", "app2.exe", "app3.exe", "app4.exe",
                          "app5.exe", "app6.exe", "app7.exe", "app8.exe", "app9.exe", "app10.exe",
                          "app11.exe", "app12.exe", "app13.exe", "app14.exe", "app15.exe",
                          "app16.exe", "app16.exe"})}},
       {"app0.exe"},
       numbered(1, 17)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = UploadLimitSettings::fromJson(c.file);
    EXPECT_EQ(s.neverLimit(), c.never);
    EXPECT_EQ(s.alwaysLimit(), c.always);
  }
}

TEST(UploadLimitSettings, ConstructionEnforcesTheRules) {
  // Takes the values by copy and expects the constructor to throw. An exception of another type
  // passes through the catch and fails the test as well.
  const auto failsWith = [](UploadLimitSettings::Values v, const std::string& text) {
    try {
      UploadLimitSettings s(std::move(v));
      ADD_FAILURE() << "accepted, expected " << text;
    } catch (const TrafficFailure& f) {
      EXPECT_EQ(f.what(), text);
    }
  };
  // The two spellings differ only in case, so names must be normalised before the lists are
  // compared. Each set of values below breaks a single rule and keeps the defaults elsewhere; 81,
  // 4 and 17 lie just past their bounds.
  UploadLimitSettings::Values both;
  both.neverLimit = {"Steam.exe"};
  both.alwaysLimit = {"steam.exe"};
  failsWith(both, "An app cannot be both never and always limited");
  UploadLimitSettings::Values floor;
  floor.floorPercent = 81;
  failsWith(floor, "floorPercent must be 20–80");
  UploadLimitSettings::Values percent;
  percent.alwaysLimitPercent = 4;
  failsWith(percent, "alwaysLimitPercent must be 5–90");
  UploadLimitSettings::Values many;
  for (int i = 0; i < 17; ++i) many.neverLimit.push_back("app" + std::to_string(i) + ".exe");
  failsWith(many, "At most 16 apps");
  UploadLimitSettings::Values path;
  path.alwaysLimit = {"..\\x.exe"};
  failsWith(path,
            "Enter an executable name such as game.exe; paths and wildcards are not supported.");
}

TEST(UploadLimitSettings, PauseAndItsRoundTrip) {
  // The odd microseconds make the round trip below fail if the file kept only seconds or
  // milliseconds.
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)) +
                  std::chrono::microseconds(123'456);
  UploadLimitSettings::Changes pause;
  pause.pausedUntil = DateTime::local(at);
  const auto paused = UploadLimitSettings().copyWith(pause);
  EXPECT_TRUE(paused.isPaused(at - std::chrono::seconds(1)));
  // The end of the pause is exclusive: at that very moment limiting is on again.
  EXPECT_FALSE(paused.isPaused(at));
  EXPECT_EQ(UploadLimitSettings::fromJson(paused.toJson()), paused);
  // The text ends with the last digit of the fraction 123456; a zone designator would follow it.
  EXPECT_EQ(paused.toJson()["pausedUntil"].get<std::string>().back(), '6');  // no zone designator
  UploadLimitSettings::Changes both = pause;
  // When one change both sets and clears the pause, clearing wins.
  both.clearPause = true;
  EXPECT_FALSE(paused.copyWith(both).pausedUntil().has_value());
}

}  // namespace
}  // namespace lanternwick
