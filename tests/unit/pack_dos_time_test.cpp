// morla-pack's MS-DOS times: UTC seconds to date and time, rounded down to
// even seconds, clamped to 1980..2107, and back.
#include <gtest/gtest.h>

#include <cstdint>

#include "pack/dos_time.h"

namespace morla::pack {
namespace {

TEST(DosTime, ConvertsUtcSecondsRoundingDownAndClamping) {
  struct Case {
    int64_t seconds;
    uint16_t date;
    uint16_t time;
    const char* text;
  } cases[] = {
      {916660800, 0x2632, 0x6000, "1999-01-18T12:00:00"},
      {916734601, 0x2633, 0x43C0, "1999-01-19T08:30:00"},   // odd second rounds down
      {1709251198, 0x585D, 0xBF7D, "2024-02-29T23:59:58"},  // leap day
      {315532800, 0x0021, 0x0000, "1980-01-01T00:00:00"},
      {315532799, 0x0021, 0x0000, "1980-01-01T00:00:00"},  // before 1980: clamped
      {-86400, 0x0021, 0x0000, "1980-01-01T00:00:00"},
      {4354819199, 0xFF9F, 0xBF7D, "2107-12-31T23:59:58"},
      {9999999999, 0xFF9F, 0xBF7D, "2107-12-31T23:59:58"},  // after 2107: clamped
  };
  for (const Case& c : cases) {
    DosDateTime d = dosFromUnix(c.seconds);
    EXPECT_EQ(d.date, c.date) << c.seconds;
    EXPECT_EQ(d.time, c.time) << c.seconds;
    EXPECT_EQ(formatDosDateTime(d.date, d.time), c.text) << c.seconds;
    int64_t back = 0;
    ASSERT_TRUE(unixFromDos(d.date, d.time, back));
    EXPECT_EQ(dosFromUnix(back).date, d.date);
    EXPECT_EQ(dosFromUnix(back).time, d.time);
  }
  int64_t ignored;
  EXPECT_FALSE(unixFromDos(0x0000, 0x0000, ignored));  // month 0
  EXPECT_EQ(formatDosDateTime(0x2632, 0x6000, ' '), "1999-01-18 12:00:00");
}

}  // namespace
}  // namespace morla::pack
