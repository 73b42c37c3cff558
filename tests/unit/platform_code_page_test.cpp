// The platform layer's code page conversions that the engine uses for the
// package's texts: exact in both directions, never a look-alike, never cut.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace morla::platform {
namespace {

TEST(PlatformCodePage, ConvertsExactlyOrRefuses) {
  struct Case {
    uint32_t codePage;
    std::string stored;
    bool valid;
    std::string utf8;
  } cases[] = {
      {1252, "caf\xE9.txt", true, "café.txt"},
      {1251, "\xEE\xF2\xF7\xB8\xF2.txt", true, "отчёт.txt"},
      {932, "\x95\x5C.txt", true, "表.txt"},
      {932, "caf\xE9.txt", false, ""},  // a lead byte without its second byte
      {kSystemCodePage, "bytes \xE9 as they are", true, "bytes \xE9 as they are"},
      {kBytesAsStored, "caf\xE9", true, "caf\xE9"},
  };
  for (const Case& c : cases) {
    char out[64];
    EXPECT_EQ(codePageToUtf8(c.codePage, c.stored.data(), static_cast<uint32_t>(c.stored.size()), out, sizeof out),
              c.valid)
        << c.codePage << " " << c.utf8;
    EXPECT_EQ(std::string(out), c.utf8) << c.codePage;
    if (c.valid && c.codePage != kSystemCodePage && c.codePage != kBytesAsStored) {
      char back[64];
      EXPECT_TRUE(utf8ToCodePage(c.codePage, out, back, sizeof back)) << c.utf8;
      EXPECT_EQ(std::string(back), c.stored) << c.utf8;
    }
  }
}

TEST(PlatformCodePage, NoLookAlikeAndNoCut) {
  char out[8];
  EXPECT_FALSE(utf8ToCodePage(1252, "Łukasz", out, sizeof out));  // 1252 has no Ł, only L
  EXPECT_STREQ(out, "");
  EXPECT_FALSE(utf8ToCodePage(1251, "ā", out, sizeof out));
  EXPECT_FALSE(codePageToUtf8(1251, "\xEE\xF2\xF7\xB8\xF2", 5, out, sizeof out));  // 10 bytes in UTF-8
  EXPECT_STREQ(out, "");
  EXPECT_TRUE(codePageToUtf8(1251, "\xEE\xF2\xF7", 3, out, sizeof out));
  EXPECT_STREQ(out, "отч");
}

}  // namespace
}  // namespace morla::platform
