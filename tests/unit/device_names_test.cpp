// Windows' device names: the stub's ZIP unpacker sees 8-bit names in code
// page 1252, morla-pack UTF-8; one rule gives both their verdicts.
#include <gtest/gtest.h>

#include <string_view>

#include "text/device_names.h"

namespace morla {
namespace {

TEST(DeviceNames, TheSameDevicesInEitherSpellingOfTheSuperscripts) {
  struct Case {
    std::string_view component;
    bool codePage1252;
    bool utf8;
  } cases[] = {
      {"CON", true, true},
      {"con", true, true},
      {"Prn.txt", true, true},
      {"aux.tar.gz", true, true},
      {"NUL", true, true},
      {"nul .txt", true, true},
      {"nul:stream", true, true},
      {"CON.", true, true},
      {"CONIN$", true, true},
      {"conout$.log", true, true},
      {"COM1", true, true},
      {"com9.log", true, true},
      {"LPT1", true, true},
      {"Lpt5 .x", true, true},
      // Look like devices, are none.
      {"", false, false},
      {"CO", false, false},
      {"COM", false, false},
      {" CON", false, false},
      {".con", false, false},
      {"console.txt", false, false},
      {"nullish", false, false},
      {"nul-not", false, false},
      {"CONIN$x", false, false},
      {"COM0", false, false},
      {"LPT10", false, false},
      {"com1x.txt", false, false},
      {"COMA", false, false},
      // Superscript one, two and three, each as its own encoding spells them.
      {"COM\xB9", true, false},
      {"com\xB2", true, false},
      {"LPT\xB3.txt", true, false},
      {"COM\xC2\xB9", false, true},
      {"com\xC2\xB2.log", false, true},
      {"lpt\xC2\xB3", false, true},
      // Other characters near them.
      {"COM\xB4", false, false},
      {"COM\xC2\xB4", false, false},
      {"COM\xC3\xB9", false, false},
      {"COM\xC2", false, false},
      {"COM\xB9\xB9", false, false},
      {"COM\xC2\xB9\xB9", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isDeviceName(c.component, NameEncoding::codePage1252), c.codePage1252) << c.component;
    EXPECT_EQ(isDeviceName(c.component, NameEncoding::utf8), c.utf8) << c.component;
  }
}

}  // namespace
}  // namespace morla
