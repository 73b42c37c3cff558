// The one UTF-8 decoder and encoder: what counts as a character, that every
// code point goes there and back, and that morla-pack reads text by it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "pack/codepage.h"
#include "pack/listing.h"
#include "pack/windows_names.h"
#include "text/utf8.h"

namespace morla {
namespace {

using namespace std::string_view_literals;

TEST(Utf8, DecodesTheShortestFormOfEachCodePointAndNothingElse) {
  struct Case {
    std::string_view bytes;
    uint32_t code;
    size_t length;  // 0: no valid sequence starts there
  } cases[] = {
      // One to four bytes, at the edges of each length.
      {"A"sv, 0x41, 1},
      {"\0"sv, 0, 1},
      {"\x7F"sv, 0x7F, 1},
      {"\xC2\x80"sv, 0x80, 2},
      {"\xC3\xA9x"sv, 0xE9, 2},  // only the first character
      {"\xDF\xBF"sv, 0x7FF, 2},
      {"\xE0\xA0\x80"sv, 0x800, 3},
      {"\xE2\x82\xAC"sv, 0x20AC, 3},
      {"\xED\x9F\xBF"sv, 0xD7FF, 3},
      {"\xEE\x80\x80"sv, 0xE000, 3},
      {"\xEF\xBF\xBF"sv, 0xFFFF, 3},
      {"\xF0\x90\x80\x80"sv, 0x10000, 4},
      {"\xF0\x9F\x98\x80"sv, 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF"sv, 0x10FFFF, 4},
      // Overlong forms.
      {"\xC0\x80"sv, 0, 0},
      {"\xC0\xAF"sv, 0, 0},
      {"\xC1\xBF"sv, 0, 0},
      {"\xE0\x80\x80"sv, 0, 0},
      {"\xE0\x81\xA1"sv, 0, 0},
      {"\xE0\x9F\xBF"sv, 0, 0},
      {"\xF0\x80\x80\x80"sv, 0, 0},
      {"\xF0\x8F\xBF\xBF"sv, 0, 0},
      // Surrogates.
      {"\xED\xA0\x80"sv, 0, 0},
      {"\xED\xB0\x80"sv, 0, 0},
      {"\xED\xBF\xBF"sv, 0, 0},
      // Past U+10FFFF, and bytes that lead no sequence at all.
      {"\xF4\x90\x80\x80"sv, 0, 0},
      {"\xF5\x80\x80\x80"sv, 0, 0},
      {"\xF7\xBF\xBF\xBF"sv, 0, 0},
      {"\xF8\x88\x80\x80\x80"sv, 0, 0},
      {"\xFC\x84\x80\x80\x80\x80"sv, 0, 0},
      {"\xFE"sv, 0, 0},
      {"\xFF"sv, 0, 0},
      // Cut off, at the end of the text or by another byte.
      {""sv, 0, 0},
      {"\xC3"sv, 0, 0},
      {"\xE2\x82"sv, 0, 0},
      {"\xF0\x9F\x98"sv, 0, 0},
      {"\xC3" "A"sv, 0, 0},
      {"\xE2\x28\xA1"sv, 0, 0},
      {"\xC3\xC3\xA9"sv, 0, 0},
      {"\xF0\x9F\x98\0"sv, 0, 0},
      {std::string_view("\xC3\xA9", 1), 0, 0},  // the text ends where valid bytes go on
      {std::string_view("\xF0\x9F\x98\x80", 3), 0, 0},
      // Stray continuation bytes.
      {"\x80"sv, 0, 0},
      {"\xBF"sv, 0, 0},
      {"\x80" "A"sv, 0, 0},
  };
  for (const Case& c : cases) {
    Utf8Char decoded = decodeUtf8(c.bytes);
    std::string shown;
    for (char ch : c.bytes) shown += std::to_string(static_cast<unsigned char>(ch)) + " ";
    EXPECT_EQ(decoded.length, c.length) << shown;
    if (c.length != 0) {
      EXPECT_EQ(decoded.code, c.code) << shown;
    }
  }
}

TEST(Utf8, EncodesAtTheEdgesOfEachLength) {
  struct Case {
    uint32_t code;
    std::string_view bytes;
  } cases[] = {
      {0, "\0"sv},
      {0x7F, "\x7F"sv},
      {0x80, "\xC2\x80"sv},
      {0x7FF, "\xDF\xBF"sv},
      {0x800, "\xE0\xA0\x80"sv},
      {0xFFFF, "\xEF\xBF\xBF"sv},
      {0x10000, "\xF0\x90\x80\x80"sv},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"sv},
  };
  for (const Case& c : cases) {
    char out[4];
    size_t length = encodeUtf8(c.code, out);
    EXPECT_EQ(std::string_view(out, length), c.bytes) << std::hex << c.code;
  }
}

TEST(Utf8, EveryCodePointGoesThereAndBack) {
  for (uint32_t code = 0; code <= 0x10FFFF; ++code) {
    if (code == 0xD800) code = 0xE000;
    char out[4];
    size_t length = encodeUtf8(code, out);
    Utf8Char decoded = decodeUtf8(std::string_view(out, length));
    ASSERT_EQ(decoded.length, length) << std::hex << code;
    ASSERT_EQ(decoded.code, code);
  }
}

TEST(Utf8, MorlaPackTakesTheSameBytesForInvalidEverywhere) {
  // Each byte of these starts no valid sequence: the listing shows each as
  // U+FFFD, name folding keeps them as they are, and no character of them
  // is named as one that the code page lacks.
  const std::string invalid[] = {
      "\xE0\x81\xA1",      // overlong 'a'
      "\xC0\xAF",          // overlong '/'
      "\xED\xA0\x80",      // a surrogate
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xF5\x80\x80\x80",
      "\x80\xBF",          // continuation bytes alone
      "\xC3",              // cut off
  };
  for (const std::string& bytes : invalid) {
    std::string replaced;
    for (size_t i = 0; i < bytes.size(); ++i) replaced += "\\ufffd";
    EXPECT_EQ(pack::jsonString(("x" + bytes).c_str()), "\"x" + replaced + "\"");
    EXPECT_EQ(pack::windowsFoldedName("x" + bytes), "X" + bytes);
    EXPECT_EQ(pack::firstUnheldCharacter(1252, "x" + bytes), "");
  }
}

}  // namespace
}  // namespace morla
