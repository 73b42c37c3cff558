// The status line shared between the workers and the window: the last text
// wins, a long one is cut cleanly, every change asks for a repaint.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frontend/shared_state.h"

namespace morla {
namespace {

TEST(StatusText, LastTextWinsAndLongTextsAreCutCleanly) {
  char shown[kStatusTextCapacity];
  setStatusText("first");
  setStatusText("second");
  copyStatusText(shown);
  EXPECT_STREQ(shown, "second");

  std::string exact(kStatusTextCapacity - 1, 'e');
  setStatusText(exact.c_str());
  copyStatusText(shown);
  EXPECT_EQ(std::string(shown), exact);

  std::string longer = "  inflating: " + std::string(kStatusTextCapacity, 'p');
  setStatusText(longer.c_str());
  copyStatusText(shown);
  EXPECT_EQ(std::strlen(shown), static_cast<size_t>(kStatusTextCapacity - 1));
  EXPECT_EQ(std::string(shown).substr(0, 20), longer.substr(0, 20));
  EXPECT_EQ(std::string(shown).substr(kStatusTextCapacity - 4), "...");

  // A cut never leaves half a UTF-8 character before the mark: each "ж" is
  // two bytes, and an odd offset puts the cut inside one.
  std::string cyrillic = "x";
  while (cyrillic.size() < kStatusTextCapacity + 8) cyrillic += "\xD0\xB6";
  setStatusText(cyrillic.c_str());
  copyStatusText(shown);
  std::string kept(shown);
  ASSERT_GE(kept.size(), 4u);
  EXPECT_EQ(kept.substr(kept.size() - 3), "...");
  EXPECT_EQ(kept.size() % 2, 0u) << "x, whole two-byte characters and the three dots";
}

TEST(StatusText, RepaintIsRequestedForEveryChange) {
  static int repaints;
  repaints = 0;
  setRepaintHook([] { ++repaints; });
  setStatusText("x");
  setProgress(1, 2, "y");
  setRepaintHook(nullptr);
  EXPECT_EQ(repaints, 2);
}

}  // namespace
}  // namespace morla
