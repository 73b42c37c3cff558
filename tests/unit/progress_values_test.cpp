// The progress bar's numbers: fill width and percentage text, clamped to the
// bar, as the painting thread reads them.
#include <gtest/gtest.h>

#include <cstdint>

#include "frontend/progress_values.h"
#include "frontend/shared_state.h"

namespace morla {
namespace {

TEST(Progress, FillAndPercentage) {
  struct Case {
    int32_t value, maximum;
    int32_t filled;
    const char* text;
  } cases[] = {{0, 0, 0, "0%"},      {5, 0, 0, "0%"},      {1, 3, 100, "33%"},
               {2, 3, 200, "66%"},   {3, 3, 300, "100%"},  {7, 3, 300, "100%"},
               {-4, 3, 0, "0%"},     {5, -1, 0, "0%"},
               {2000000000, 2100000000, 285, "95%"},  {INT32_MAX - 1, INT32_MAX, 299, "99%"},
               {1, INT32_MAX, 0, "0%"},  {INT32_MAX, INT32_MAX, 300, "100%"}};
  for (const Case& c : cases) {
    ProgressSnapshot s = computeProgress(c.value, c.maximum, 300);
    EXPECT_EQ(s.filledWidth, c.filled) << c.value << "/" << c.maximum;
    EXPECT_STREQ(s.text, c.text) << c.value << "/" << c.maximum;
  }
  setProgress(3, 3, "done");
  progressValues.setWidth(300);
  ProgressSnapshot s = progressValues.snapshot();
  EXPECT_EQ(s.filledWidth, 300);
  EXPECT_STREQ(s.text, "100%");
  char shown[kStatusTextCapacity];
  copyStatusText(shown);
  EXPECT_STREQ(shown, "done");
}

// The fill is width * value / maximum cut toward zero, as 64-bit arithmetic
// gives it, for any width the bar could be given, at the ends of the range too.
TEST(Progress, FillMatchesWideArithmeticForAnyWidth) {
  const int32_t widths[] = {0, 1, 7, 300, -300, INT32_MAX, INT32_MIN, INT32_MIN + 1};
  const struct {
    int32_t value, maximum;
  } shares[] = {{0, 1},          {1, 3},          {2, 3},           {3, 3},
                {12345, 67890},  {2000000000, 2100000000},  {1, INT32_MAX},
                {INT32_MAX - 1, INT32_MAX},      {INT32_MAX, INT32_MAX}, {65536, 65537}};
  for (int32_t width : widths) {
    for (const auto& share : shares) {
      int64_t expected = int64_t{width} * share.value / share.maximum;
      EXPECT_EQ(computeProgress(share.value, share.maximum, width).filledWidth, expected)
          << width << " * " << share.value << "/" << share.maximum;
    }
  }
}

}  // namespace
}  // namespace morla
