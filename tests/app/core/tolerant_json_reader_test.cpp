/*
 * Feeds good, damaged and oversized JSON to the tolerant parser and file reader, then checks the
 * typed field reads. The file tests write raw bytes with put and read them back through readCount,
 * which turns a missing result into the default 7. The parser tests call parseJsonTolerant
 * directly with texts built around the limits for nesting and for keys per object. The reason text
 * is looked at where a refusal must explain itself.
 */
#include "app/core/tolerant_json_reader.h"
#include "app/core/json_fields.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace lanternwick {
namespace {

// The stream is a temporary, so it is flushed and closed at the end of the statement, before a
// test reads the file. Binary mode and a std::string keep NUL bytes and line ends exactly as
// given.
void put(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A store's reader in miniature: an object with a number "count", else the default 7.
int readCount(const std::filesystem::path& p) {
  // The file may hold at most 1024 bytes here, which the row padded with 2000 characters exceeds.
  // A refused file and an object without a usable count both end as 7, so tests put other numbers
  // in the file to tell a real read from the default.
  const auto json = readJsonObjectFileTolerant(p, 1024);
  if (!json) return 7;
  return static_cast<int>(json_fields::getInt(*json, "count", 7));
}

TEST(TolerantJsonReader, NestingIsAllowedUpToTheLimit) {
  const auto nestedList = [](int levels) {
    return std::string(std::size_t(levels), '[') + std::string(std::size_t(levels), ']');
  };
  // The outermost list is not counted against the limit: one pair of brackets more than
  // kMaxJsonNesting still parses, and two more do not.
  EXPECT_TRUE(parseJsonTolerant(nestedList(kMaxJsonNesting + 1)));
  EXPECT_FALSE(parseJsonTolerant(nestedList(kMaxJsonNesting + 2)));
  // Brackets inside texts do not count.
  EXPECT_TRUE(parseJsonTolerant("[\"" + std::string(300, '[') + "\\\"\"]"));
}

// Builds an object with distinct keys, so 2 gives {"k0":1,"k1":1} and 0 gives {}. The keys must
// differ, since a repeated one would not make the object larger.
std::string objectWithKeys(std::size_t keys) {
  std::string text = "{";
  for (std::size_t i = 0; i < keys; ++i) {
    if (i > 0) text += ',';
    text += "\"k" + std::to_string(i) + "\":1";
  }
  return text + "}";
}

// The order-keeping object finds each key by a linear search: a few MB of one object's keys would
// take minutes, so an object with more keys than any reply or record has is refused unparsed.
TEST(TolerantJsonReader, AnObjectWithMoreKeysThanTheCapIsRefusedWithAReason) {
  // Exactly the cap is still accepted; the next call goes one key over it.
  EXPECT_TRUE(parseJsonTolerant(objectWithKeys(kMaxJsonObjectKeys)));
  std::string why;
  EXPECT_FALSE(parseJsonTolerant(objectWithKeys(kMaxJsonObjectKeys + 1), &why));
  EXPECT_EQ(why, "an object has too many keys");
  // The reply that took minutes: 300,000 keys, under the 4 MiB reply cap.
  const std::string huge = objectWithKeys(300'000);
  // Proves that the size cap alone would let this text through. An entry such as "k299999":1 with
  // its comma takes 12 bytes, so the whole stays under about 3.6 million bytes.
  ASSERT_LT(huge.size(), 4U * 1024 * 1024);
  EXPECT_FALSE(parseJsonTolerant(huge));
  // Nested deeper, inside a list, the same.
  EXPECT_FALSE(parseJsonTolerant("[1,{\"a\":" + objectWithKeys(kMaxJsonObjectKeys + 1) + "}]"));

  const struct {
    const char* name;
    std::string text;
  } allowed[] = {
      // Commas inside texts, lists and inner objects are not keys of the outer object.
      {"commas in a text", "{\"a\":\"" + std::string(5000, ',') + "\"}"},
      {"escaped quote before commas", "{\"a\":\"\\\"" + std::string(5000, ',') + "\"}"},
      {"a long list", "{\"a\":1,\"b\":[" +
                          [] {
                            std::string list = "0";
                            for (int i = 0; i < 100'000; ++i) list += ",0";
                            return list;
                          }() +
                          "]}"},
      {"many small objects",
       [] {
         std::string list = "[";
         // These objects hold 40,000 keys together but 20 each. The count must start afresh for
         // each object, or a long list of small records would be refused.
         for (std::size_t i = 0; i < 2000; ++i) list += (i ? "," : "") + objectWithKeys(20);
         return list + "]";
       }()},
  };
  for (const auto& c : allowed) {
    std::string reason;
    EXPECT_TRUE(parseJsonTolerant(c.text, &reason)) << c.name << ": " << reason;
  }
}

TEST(TolerantJsonReader, EveryDamagedFileGivesTheDefault) {
  std::string nested;
  for (int i = 0; i < 10000; ++i) nested += '[';
  for (int i = 0; i < 10000; ++i) nested += ']';
  // The length is passed because the text holds NUL bytes, at which a plain C string would end. It
  // counts the two mark bytes and seven characters of two bytes each, 16 in all. The literal is
  // split before the 1 because \01 would be read as a single octal escape.
  const std::string utf16(
      "\xFF\xFE{\0\"\0c\0\"\0:\0"
      "1\0}\0",
      16);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"truncated", R"({"count": 3, "items": [1, 2)"},
      {"all NUL bytes", std::string(512, '\0')},
      {"byte-order mark alone", "\xEF\xBB\xBF"},
      {"UTF-16", utf16},
      {"over the cap", R"({"count": 3, "pad": ")" + std::string(2000, 'x') + "\"}"},
      {"wrong top-level type", "[1, 2, 3]"},
      {"wrong field type", R"({"count": "three"})"},
      {"nesting 10,000 deep", nested},
      {"invalid UTF-8", "{\"count\": 3, \"name\": \"\xC3\x28\"}"},
      {"not JSON", "count=3"},
  };
  for (const auto& c : cases) {
    // A new folder for each row keeps one row's file from being read by the next.
    test::TempDir dir;
    const auto file = dir.file("store.json");
    put(file, c.bytes);
    // Several rows carry a count of 3, so a reader that salvaged part of a damaged file would
    // return 3 and fail here.
    EXPECT_EQ(readCount(file), 7) << c.name;
  }
}

TEST(TolerantJsonReader, AMissingFileOrAFolderGivesTheDefault) {
  test::TempDir dir;
  EXPECT_EQ(readCount(dir.file("missing.json")), 7);
  std::filesystem::create_directory(dir.file("folder.json"));
  EXPECT_EQ(readCount(dir.file("folder.json")), 7);
}

TEST(TolerantJsonReader, ALeftoverTemporaryFileIsNeverRead) {
  test::TempDir dir;
  put(dir.file("store.json.tmp"), R"({"count": 99})");
  // With just the .tmp file present the result must be 7; a 99 would mean that the reader fell
  // back to it.
  EXPECT_EQ(readCount(dir.file("store.json")), 7);
  put(dir.file("store.json"), R"({"count": 3})");
  EXPECT_EQ(readCount(dir.file("store.json")), 3);
}

TEST(TolerantJsonReader, ReadsGoodFilesIncludingOneWithAUtf8ByteOrderMark) {
  test::TempDir dir;
  put(dir.file("a.json"), R"({"count": 3})");
  EXPECT_EQ(readCount(dir.file("a.json")), 3);
  // Editors on Windows add a byte-order mark; the document after it is still good.
  put(dir.file("b.json"), "\xEF\xBB\xBF{\"count\": 4}");
  EXPECT_EQ(readCount(dir.file("b.json")), 4);
}

TEST(JsonFields, TypedReadsRefuseOtherTypes) {
  const Json object = Json::parse(
      R"({"b": true, "i": 3, "f": 2.5, "whole": 4.0, "s": "x", "n": null, "o": {}, "a": []})");
  EXPECT_EQ(json_fields::optBool(object, "b"), true);
  // A number is not taken as a truth value, so 3 gives nothing rather than true.
  EXPECT_EQ(json_fields::optBool(object, "i"), std::nullopt);
  EXPECT_EQ(json_fields::optInt(object, "i"), 3);
  // 4.0 has no fraction and reads as 4, while 2.5 below is refused instead of being cut to 2.
  EXPECT_EQ(json_fields::optInt(object, "whole"), 4);
  EXPECT_EQ(json_fields::optInt(object, "f"), std::nullopt);
  // The other direction is allowed: a whole number is a valid double.
  EXPECT_EQ(json_fields::optDouble(object, "i"), 3.0);
  EXPECT_EQ(json_fields::optString(object, "n"), std::nullopt);
  EXPECT_NE(json_fields::optObject(object, "o"), nullptr);
  EXPECT_EQ(json_fields::optObject(object, "a"), nullptr);
  EXPECT_NE(json_fields::optArray(object, "a"), nullptr);
  // The container itself is a list, not an object, and the read must give the fallback instead of
  // throwing.
  EXPECT_EQ(json_fields::getString(Json::array(), "s", "fallback"), "fallback");
}

}  // namespace
}  // namespace lanternwick
