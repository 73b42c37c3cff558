// morla-pack's progress line on the terminal.
#include <gtest/gtest.h>

#include <string>

#include "pack/progress.h"

namespace morla::pack {
namespace {

// Checks progressLine's whole text at half way, its 100% for an empty total, and its cut to the
// given width.
TEST(ProgressLine, FillsInProportionAndKeepsTheNamesTail) {
  std::string half = progressLine(50, 100, "file.bin", 79);
  EXPECT_EQ(half, "[" + std::string(15, '#') + std::string(15, '.') + "]  50% file.bin");
  std::string full = progressLine(7, 0, "x", 79);
  EXPECT_NE(full.find("100%"), std::string::npos);
  std::string cut = progressLine(1, 2, std::string(100, 'a') + "tail", 50);
  EXPECT_EQ(cut.size(), 50u);
  // The 12 columns left after the bar and percentage keep the end of the name.
  EXPECT_EQ(cut.substr(38), "...aaaaatail");
}

}  // namespace
}  // namespace morla::pack
