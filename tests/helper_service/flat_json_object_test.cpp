/*
 * Pins down which request lines the flat JSON reader accepts, what its typed getters return for a
 * value of another kind or out of range, and which bytes the escaper rewrites.
 */
#include "helper_service/flat_json_object.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

TEST(FlatJsonObject, AcceptsFlatObjectsAndRefusesEverythingElse) {
  struct Case {
    std::string line;
    bool ok;
  };
  // Text after the closing brace is tolerated, but a nested object or array refuses the whole line
  // even though the cmd before it is well formed.
  const Case cases[] = {
      {R"({"cmd":"status"})", true},
      {R"(  { "cmd" : "status" , "n" : -1.5e2 , "b" : false , "z" : null } )", true},
      {R"({})", true},
      {R"({"cmd":"status"} trailing text)", true},
      {"", false},
      {"   ", false},
      {"{", false},
      {R"({"cmd":"status",})", false},
      {R"({'cmd':'status'})", false},
      {R"({"cmd":"traffic","x":{}})", false},
      {R"({"cmd":"traffic","x":[1]})", false},
      {R"({"cmd":"unterminated})", false},
      {R"({"cmd" "status"})", false},
      {R"({"a":tru})", false},
      {R"({"a":"\q"})", false},
      {R"({"a":"\u12"})", false},
      {R"([1,2])", false},
      {R"({"a":-})", false},
  };
  for (const auto& c : cases) {
    FlatJsonObject o;
    EXPECT_EQ(o.parse(c.line), c.ok) << c.line;
  }
}

TEST(FlatJsonObject, ReadsValuesByKind) {
  FlatJsonObject o;
  ASSERT_TRUE(o.parse(R"({"cmd":"traffic","cmd":"status","seconds":"10","pid":12.9,"neg":-3.7,)"
                      R"("big":1e20,"rate":64000.9,"on":true,"esc":"a\"b\\c\/d\n\u00e9\u20ac"})"));
  EXPECT_EQ(o.getString("cmd"), "status");  // the last of a duplicated key
  EXPECT_EQ(o.getInt("seconds", 10), 10);   // a text counts as absent
  EXPECT_EQ(o.getString("pid"), "");
  EXPECT_EQ(o.getInt("pid", -1), 12);
  EXPECT_EQ(o.getInt("neg", 0), -3);
  // 1e20 exceeds both integer widths and yields the smallest value of the type, not the default of
  // 0 passed in.
  EXPECT_EQ(o.getInt("big", 0), INT32_MIN);
  EXPECT_EQ(o.getInt64("rate", -1), 64000);
  EXPECT_EQ(o.getInt64("big", 0), INT64_MIN);
  bool on = false;
  EXPECT_TRUE(o.getBool("on", on));
  EXPECT_TRUE(on);
  EXPECT_FALSE(o.getBool("cmd", on));
  EXPECT_EQ(o.getString("esc"), "a\"b\\c/d\n\xC3\xA9\xE2\x82\xAC");
}

TEST(JsonEscape, EscapesControlBytesQuotesAndBackslashesOnly) {
  EXPECT_EQ(jsonEscape("tab\tlf\ncr\r\"q\"\\/"), "tab\\tlf\\ncr\\r\\\"q\\\"\\\\/");
  // Bytes 01 and 1b become four-digit lower-case escapes, while 7f passes through raw.
  EXPECT_EQ(jsonEscape(std::string("\x01\x1b\x7f", 3)), "\\u0001\\u001b\x7f");
  EXPECT_EQ(jsonEscape("caf\xC3\xA9"), "caf\xC3\xA9");
}

}  // namespace
}  // namespace lanternwick
