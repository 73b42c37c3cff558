// The status line shared between the workers and the window: the last text
// wins, a long one is cut cleanly, every change is marked for the painter.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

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
}

// A cut never leaves half a UTF-8 character before the mark: whatever byte
// it falls on (the ASCII lead shifts it), the text stays whole characters,
// with as many kept as fit.
TEST(StatusText, LongTextsAreCutBetweenCharacters) {
  char shown[kStatusTextCapacity];
  const char* characters[] = {"\xd0\xb6", "\xc3\xa9", "\xe7\x9b\xae", "\xf0\x9f\x98\x80"};
  for (const char* character : characters) {
    for (size_t lead = 0; lead < 4; ++lead) {
      std::string text(lead, 'a');
      while (text.size() < kStatusTextCapacity + 8) text += character;
      setStatusText(text.c_str());
      copyStatusText(shown);
      std::string cut(shown);
      ASSERT_GE(cut.size(), 3u);
      EXPECT_EQ(cut.substr(cut.size() - 3), "...");
      std::string kept = cut.substr(0, cut.size() - 3);
      EXPECT_EQ(text.compare(0, kept.size(), kept), 0);
      EXPECT_EQ((kept.size() - lead) % std::strlen(character), 0u) << character << " after " << lead;
      EXPECT_GT(kept.size() + std::strlen(character), static_cast<size_t>(kStatusTextCapacity - 4));
    }
  }
}

// The painter is told once and takes one mark for any number of changes,
// and a change is never left unmarked: whatever it copied last after its
// final take is the last text written, as a worker races it.
TEST(StatusText, EveryChangeIsMarkedUntilThePainterTakesIt) {
  static int notices;
  notices = 0;
  takeStatusChange();
  setStatusChangeHook([] { ++notices; });
  EXPECT_FALSE(takeStatusChange());
  setStatusText("x");
  setProgress(1, 2, "y");
  EXPECT_EQ(notices, 1);
  EXPECT_TRUE(takeStatusChange());
  EXPECT_FALSE(takeStatusChange());
  setProgress(2, 2, "z");
  EXPECT_EQ(notices, 2);
  EXPECT_TRUE(takeStatusChange());
  setStatusChangeHook(nullptr);

  constexpr int kTexts = 20000;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    char text[32];
    for (int i = 0; i <= kTexts; ++i) {
      std::snprintf(text, sizeof text, "file %d", i);
      setStatusText(text);
    }
    done.store(true);
  });
  char shown[kStatusTextCapacity] = "";
  int paints = 0;
  for (bool last = false; !last;) {
    last = done.load();
    if (takeStatusChange()) {
      copyStatusText(shown);
      ++paints;
    }
  }
  worker.join();
  EXPECT_STREQ(shown, "file 20000");
  EXPECT_GT(paints, 0);
}

}  // namespace
}  // namespace morla
