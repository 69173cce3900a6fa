/*
 * Checks two ways of saving what a damaged file still holds. The first moves the file aside under
 * a numbered name and keeps a limited number of such copies. The second reads the intact members
 * and list elements out of broken JSON, which the tests produce by cutting text short or changing
 * single bytes.
 */
#include "app/core/kept_aside_file.h"
#include "app/core/json_salvage.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fstream>

namespace lanternwick {
namespace {

void putText(const std::filesystem::path& p, const std::string& bytes) {
  // The temporary stream is closed at the end of this statement, so the bytes are in the file when
  // the helper returns.
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string getText(const std::filesystem::path& p) {
  // The placeholder makes a failed read show up as a plain mismatch in the comparisons.
  return readFileCapped(p).value_or("(missing)");
}

TEST(KeptAsideFile, EachUnreadableFileGetsItsOwnCopyAndOnlyTheLastFiveStay) {
  test::TempDir dir;
  const auto file = dir.path() / "state.json";
  // Shares the prefix but has no number after it, so neither the numbering nor the removal of old
  // copies may touch it.
  putText(dir.path() / "state.json.unreadable-x", "not ours");
  // Seven rounds against a limit of five: copies 1 and 2 go, 3 to 7 stay, and the numbers keep
  // rising instead of being reused.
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

  // A file that does not exist is a success with nothing kept, which callers can tell by the empty
  // copy path.
  const auto none = keepFileAside(dir.path() / "missing.json");
  EXPECT_TRUE(none);
  EXPECT_TRUE(none.copy.empty());
}

TEST(KeptAsideFile, AFileTheUserCannotReadIsKeptToo) {
  test::TempDir dir;
  const auto file = dir.path() / "state.json";
  putText(file, "secret");
  ::chmod(file.c_str(), 0);
  // With mode 0 an ordinary user cannot open the file, so copying its bytes would fail; a rename
  // needs rights on the directory only.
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
  // A number at the very end of the text is dropped, since more digits may have followed:
  // {"version": 1 gives {}. With a comma after it the number is known to be complete and is kept.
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
    // Comparing the dumped text also checks member order: version must stay ahead of entries.
    EXPECT_EQ(got ? got->dump() : "none", c.expected) << c.name;
  }
}

// One fault costs the member or element that holds it, never what follows: a forward walk that a
// changed quote turns inside out is taken over by a walk from the end.
TEST(JsonSalvage, OneBadMemberOrElementCostsOnlyItself) {
  // Fifty entries, like a ledger or a history: {"n":0,"text":"entry 0"}, ...
  std::string list;
  for (int n = 0; n < 50; ++n) {
    if (n) list += ',';
    list += R"({"n":)" + std::to_string(n) + R"(,"text":"entry )" + std::to_string(n) + R"("})";
  }
  const std::string good = R"({"version":1,"entries":[)" + list + "]}";
  // Changes one byte in a fresh copy of the good text, so the cases stay independent and the
  // offsets below hold for each of them.
  auto withByte = [&](std::size_t at, char byte) {
    std::string text = good;
    text[at] = byte;
    return text;
  };
  const std::size_t versionAt = good.find("version");
  // The search includes the quotes, so this is the offset of the opening quote; the closing one is
  // 9 bytes further on, and offset 3 falls inside the word.
  const std::size_t entry20 = good.find(R"("entry 20")");
  struct Case {
    const char* name;
    std::string text;
    std::size_t entries;  // entries read
    bool versionRead;
    const char* missing;  // an entry that must be gone, or ""
  };
  const Case cases[] = {
      {"whole", good, 50, true, ""},
      {"bad byte in the version key", withByte(versionAt + 2, '\x01'), 50, false, ""},
      {"bad byte in the version value", withByte(good.find(':') + 1, 'x'), 50, false, ""},
      {"NaN as the version", R"({"version":NaN,"entries":[)" + list + "]}", 50, false, ""},
      {"1e999 as the version", R"({"version":1e999,"entries":[)" + list + "]}", 50, false, ""},
      {"invalid UTF-8 in the first member", R"({"v\xff":1,"version":1,"entries":[)" + list + "]}",
       50, true, ""},
      {"version key quote changed", withByte(versionAt - 1, 'x'), 50, false, ""},
      {"quote changed mid-file", withByte(entry20, 'x'), 49, true, R"("n":20,)"},
      {"closing quote changed mid-file", withByte(entry20 + 9, 'x'), 49, true, R"("n":20,)"},
      {"invalid UTF-8 in an entry", withByte(entry20 + 3, '\xff'), 49, true, R"("n":20,)"},
      {"cut after entry 20", good.substr(0, good.find(R"({"n":21,)")), 21, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto scanned = scanJsonObjectWithList(c.text, "entries");
    ASSERT_TRUE(scanned);
    EXPECT_TRUE(scanned->listFound);
    EXPECT_EQ(scanned->list.size(), c.entries);
    EXPECT_EQ(scanned->members.contains("version"), c.versionRead);
    EXPECT_FALSE(scanned->members.contains("entries"));
    for (const auto slice : scanned->list) {
      const auto entry = parseJsonTolerant(std::string(slice));
      ASSERT_TRUE(entry) << slice;
      // An empty string means that the case names no entry to look for.
      if (*c.missing) {
        EXPECT_EQ(slice.find(c.missing), std::string_view::npos) << slice;
      }
    }
    // The entries keep their order.
    for (std::size_t k = 1; k < scanned->list.size(); ++k) {
      // Strictly rising numbers also rule out an entry read twice, once from each end.
      EXPECT_LT(parseJsonTolerant(std::string(scanned->list[k - 1])).value()["n"].get<int>(),
                parseJsonTolerant(std::string(scanned->list[k])).value()["n"].get<int>());
    }
    // The counts alone don't decide this: invalid UTF-8 in the first member still leaves all 50
    // entries and the version readable, yet the result must not count as whole.
    EXPECT_EQ(scanned->whole, c.entries == 50 && c.versionRead && std::string(c.name) == "whole");
  }

  // A file that is one list, with a changed quote in its first element.
  std::string incidents = "[" + list + "]";
  // Overwrites the opening quote of element 0's text, so 49 elements remain, the first has n = 1,
  // and one is reported as unreadable.
  incidents[incidents.find(R"("entry 0")")] = 'x';
  const auto salvaged = salvageJsonList(incidents);
  ASSERT_TRUE(salvaged);
  EXPECT_EQ(salvaged->elements.size(), 49u);
  EXPECT_EQ(salvaged->elements.front()["n"], 1);
  EXPECT_EQ(salvaged->unreadable, 1u);

  // A member after the list is read from the end too.
  std::string trailing = R"({"incidents":[)" + list + R"(],"includeActivity":true})";
  trailing[trailing.find(R"("entry 5")")] = 'x';
  const auto live = scanJsonObjectWithList(trailing, "incidents");
  ASSERT_TRUE(live);
  EXPECT_EQ(live->list.size(), 49u);
  // The fallback is false, so true can only have come from the member behind the damaged list.
  EXPECT_EQ(live->members.value("includeActivity", false), true);
}

}  // namespace
}  // namespace lanternwick
