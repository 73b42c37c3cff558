// morla-pack's listing: JSON strings that are always valid, and attribute
// letters.
#include <gtest/gtest.h>

#include <string>

#include "pack/listing.h"

namespace morla::pack {
namespace {

TEST(JsonString, EscapesQuotesControlsAndEveryNonAsciiCharacter) {
  struct Case {
    const char* text;
    const char* json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\Program Files", "\"C:\\\\Program Files\""},
      {"a\nb\tc\r", "\"a\\nb\\tc\\r\""},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\""},
      {"caf\xc3\xa9", "\"caf\\u00e9\""},
      {"\xd0\xb6\xe2\x82\xac", "\"\\u0436\\u20ac\""},
      {"\xf0\x9f\x98\x80", "\"\\ud83d\\ude00\""},  // beyond U+FFFF: a surrogate pair
      {"caf\xe9", "\"caf\\ufffd\""},                    // not UTF-8
      {"\xc0\xaf|\xed\xa0\x80|\xe2\x82", "\"\\ufffd\\ufffd|\\ufffd\\ufffd\\ufffd|\\ufffd\\ufffd\""},
  };
  for (const Case& c : cases) EXPECT_EQ(jsonString(c.text), c.json) << c.text;
}

// A clear bit leaves a dash, so the columns stay aligned. 0x37 is 0x01 + 0x02 + 0x04 + 0x10 + 0x20
// and fills all five places.
TEST(AttributeLetters, ShowsEachBitInItsPlace) {
  EXPECT_EQ(attributeLetters(0x20), "----A");
  EXPECT_EQ(attributeLetters(0x21), "R---A");
  EXPECT_EQ(attributeLetters(0x10), "---D-");
  EXPECT_EQ(attributeLetters(0x37), "RHSDA");
}

}  // namespace
}  // namespace morla::pack
