// Token splitter and separator helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "text/text.h"

namespace morla {
namespace {

// A call takes the part before the first separator as the token and leaves the part after it in
// text. One separator at the very front is skipped first: ";b=2;c=3;" gives "b=2", while ";;b"
// gives an empty token because the second one ends it.
TEST(SplitToken, FollowsTheTable) {
  struct Case {
    const char* before;
    char separator;
    const char* token;
    const char* after;
  } cases[] = {
      {"a=1;b=2;", ';', "a=1", "b=2;"}, {"b=2;", ';', "b=2", ""},
      {"abc", ';', "abc", ""},          {"", ';', "", ""},
      {";b=2;c=3;", ';', "b=2", "c=3;"}, {";;b", ';', "", "b"},
      {";", ';', "", ""},               {"a=1", '=', "a", "1"},
      {"x", '=', "x", ""},              {"-REBOOT", '-', "REBOOT", ""},
      {"-A -B", '-', "A ", "B"},        {"DOWNLOAD a b", ' ', "DOWNLOAD", "a b"},
  };
  for (const Case& c : cases) {
    char text[64];
    // The token starts filled, so an empty result passes when splitToken really writes the
    // terminator.
    char token[64] = "garbage";
    std::strcpy(text, c.before);
    splitToken(text, token, c.separator);
    EXPECT_STREQ(token, c.token) << "text '" << c.before << "'";
    EXPECT_STREQ(text, c.after) << "text '" << c.before << "'";
  }
}

TEST(SplitToken, RepeatedSplittingWalksTheList) {
  char text[] = "a;b;c";
  char token[8];
  std::string seen;
  // The fourth call meets an empty text and must give an empty token rather than repeat "c".
  for (int i = 0; i < 4; ++i) {
    splitToken(text, token, ';');
    seen += std::string("[") + token + "]";
  }
  EXPECT_EQ(seen, "[a][b][c][]");
  EXPECT_STREQ(text, "");
}

TEST(FindChar, NeverFindsTheTerminator) {
  const char* text = "abca";
  EXPECT_EQ(findChar(text, 'a'), text);
  EXPECT_EQ(findLastChar(text, 'a'), text + 3);
  // Here findChar differs from strchr, which would return the address of the terminator.
  EXPECT_EQ(findChar(text, '\0'), nullptr);
  EXPECT_EQ(findLastChar("", 'a'), nullptr);
  EXPECT_EQ(findChar(text, 'z'), nullptr);
}

// The result is the index just after the separator, or 0 without one. In "a/b\c.txt" the slash at
// 1 does not count, so both functions give 4, the place after the backslash at 3.
TEST(Separators, BackslashDecidesWhenPresent) {
  struct Case {
    const char* path;
    int first;
    int last;
  } cases[] = {
      {"a\\b\\c.txt", 2, 4}, {"a/b/c.txt", 2, 4}, {"a/b\\c.txt", 4, 4},
      {"a\\b/c.txt", 2, 2},  {"dir/", 4, 4},      {"c.txt", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(findFirstSeparator(c.path), c.first) << c.path;
    EXPECT_EQ(findLastSeparator(c.path), c.last) << c.path;
  }
}

TEST(CopyText, ACutNeverSplitsAUtf8Character) {
  struct Case {
    int capacity;
    const char* expected;
  } cases[] = {
      {4, "ab"},       // "ж" would need bytes 3 and 4
      {5, "abж"},      // exactly fits
      {6, "abж"},      // half of "日" would not be a character
      {8, "abж日"},
      {1, ""},
  };
  // The capacity includes the terminator, and the whole text takes 2 + 2 + 3 = 7 bytes, so 8 is
  // the first capacity that holds it all.
  for (const Case& c : cases) {
    char out[16];
    EXPECT_EQ(copyText(out, c.capacity, "abж日"), static_cast<int>(std::strlen(c.expected))) << c.capacity;
    EXPECT_STREQ(out, c.expected) << c.capacity;
  }
}

TEST(FormatDecimal, EveryThirtyTwoBitValue) {
  const struct {
    uint32_t value;
    const char* text;
  } cases[] = {{0, "0"}, {7, "7"}, {10, "10"}, {3010, "3010"}, {70000, "70000"}, {4294967295u, "4294967295"}};
  for (const auto& c : cases) {
    // The longest value has ten digits, and the buffer needs room for the terminator too.
    char out[kDecimalCapacity];
    EXPECT_STREQ(formatDecimal(c.value, out), c.text);
  }
}

TEST(FormatTimeText, FixedWidthParts) {
  const int parts[][6] = {{2026, 12, 18, 7, 5, 9}, {999, 1, 1, 0, 0, 0}};
  const char* expected[] = {"2026-12-18 07:05:09", "0999-01-01 00:00:00"};
  for (int i = 0; i < 2; ++i) {
    char out[platform::kTimeTextCapacity];
    platform::formatTimeText(parts[i], out);
    EXPECT_STREQ(out, expected[i]);
  }
}

}  // namespace
}  // namespace morla
