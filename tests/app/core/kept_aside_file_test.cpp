#include "app/core/json_salvage.h"
#include "app/core/kept_aside_file.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace lanternwick {
namespace {

void putText(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string getText(const std::filesystem::path& p) {
  return readFileCapped(p).value_or("(missing)");
}

TEST(KeptAsideFile, EachUnreadableFileGetsItsOwnCopyAndOnlyTheLastFiveStay) {
  test::TempDir dir;
  const auto file = dir.path() / "state.json";
  putText(dir.path() / "state.json.unreadable-x", "not ours");
  for (int i = 1; i <= 7; ++i) {
    putText(file, "bad " + std::to_string(i));
    const auto kept = keepFileAside(file);
    ASSERT_TRUE(kept) << kept.error;
    EXPECT_EQ(kept.copy.filename().string(), "state.json.unreadable-" + std::to_string(i));
    EXPECT_FALSE(std::filesystem::exists(file));
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "state.json.unreadable-2"));
  for (int i = 3; i <= 7; ++i) {
    EXPECT_EQ(getText(dir.path() / ("state.json.unreadable-" + std::to_string(i))),
              "bad " + std::to_string(i));
  }
  EXPECT_EQ(getText(dir.path() / "state.json.unreadable-x"), "not ours");

  const auto none = keepFileAside(dir.path() / "missing.json");
  EXPECT_TRUE(none);
  EXPECT_TRUE(none.copy.empty());
}

TEST(KeptAsideFile, AFileTheUserCannotReadIsKeptToo) {
  test::TempDir dir;
  const auto file = dir.path() / "state.json";
  putText(file, "secret");
  ::chmod(file.c_str(), 0);
  const auto kept = keepFileAside(file);
  ASSERT_TRUE(kept) << kept.error;
  ::chmod(kept.copy.c_str(), 0600);
  EXPECT_EQ(getText(kept.copy), "secret");
}

TEST(JsonSalvage, WholeMembersAndWholeElementsOfACutListAreRead) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;  // dump of the result, "none" for none
  };
  const Case cases[] = {
      {"whole", R"({"version": 1, "entries": [{"a": 1}, {"a": 2}]})",
       R"({"version":1,"entries":[{"a":1},{"a":2}]})"},
      {"last byte lost", R"({"version": 1, "entries": [{"a": 1}, {"a": 2}])",
       R"({"version":1,"entries":[{"a":1},{"a":2}]})"},
      {"cut in an element", R"({"version": 1, "entries": [{"a": 1}, {"a": "x}]")",
       R"({"version":1,"entries":[{"a":1}]})"},
      {"brackets in text", R"({"entries": [{"a": "]}\"{"}, {"b": [1, {"c": 2}]}, {"d)",
       R"({"entries":[{"a":"]}\"{"},{"b":[1,{"c":2}]}]})"},
      {"bad element skipped", R"({"entries": [{"a": 1}, {"a": tru}, {"a": 3}, {)",
       R"({"entries":[{"a":1},{"a":3}]})"},
      {"cut in a number", R"({"version": 1)", R"({})"},
      {"cut in a key", R"({"version": 1, "entr)", R"({"version":1})"},
      {"not an object", R"([{"a": 1}])", "none"},
      {"empty", "", "none"},
  };
  for (const auto& c : cases) {
    const auto got = salvageJsonObject(c.text);
    EXPECT_EQ(got ? got->dump() : "none", c.expected) << c.name;
  }
}

}  // namespace
}  // namespace lanternwick
