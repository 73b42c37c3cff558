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

  std::string longer = "  inflating: " + std::string(255, 'p');
  setStatusText(longer.c_str());
  copyStatusText(shown);
  EXPECT_EQ(std::strlen(shown), static_cast<size_t>(kStatusTextCapacity - 1));
  EXPECT_EQ(std::string(shown).substr(0, 20), longer.substr(0, 20));
  EXPECT_EQ(std::string(shown).substr(kStatusTextCapacity - 4), "...");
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
