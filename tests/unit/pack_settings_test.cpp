// morla-pack's checks of the package settings before anything is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/settings.h"

namespace morla::pack {
namespace {

// Feeds requirement lists to checkSettings and looks for the broken rule in its message. The table
// sits on the limits: a key of 60 bytes, "=" and a version of 18 make the 79 bytes allowed, and
// one more key byte is refused. The last list has items that are each short enough, yet 4 times 70
// bytes plus one more for each item make 284, too long as a whole.
TEST(Requirements, RefusesItemsTheInstallerWouldMisread) {
  struct Case {
    std::vector<std::string> items;
    const char* complaint;
  } cases[] = {
      {{"KERNEL32.DLL=5.1", "#HKLM\\Software\\X", "~Key=a=b (c)"}, ""},
      {{std::string(60, 'k') + "=" + std::string(18, 'v')}, ""},  // 79 bytes
      {{"a", "b", "c", "d", "e"}, ""},
      {{"a", "b", "c", "d", "e", "f"}, "more than 5 requirements"},
      {{std::string(61, 'k') + "=" + std::string(18, 'v')}, "an item holds at most 79 bytes"},
      {{"k=" + std::string(20, 'v')}, "a version holds at most 19 bytes"},
      {{"a;b=1"}, "contains ';'"},
      {{"a=1;"}, "contains ';'"},
      {{"=1.0"}, "empty key"},
      {{""}, "empty key"},
      {{std::string(70, 'a'), std::string(70, 'b'), std::string(70, 'c'), std::string(70, 'd')},
       "the requirement list is 284 bytes long"},
  };
  for (const Case& c : cases) {
    // The other settings keep their defaults, so a refusal can only come from the requirements.
    PackageSettings settings;
    settings.requirements = c.items;
    Status status = checkSettings(settings);
    if (c.complaint[0] == '\0') {
      EXPECT_TRUE(status.ok()) << status.message;
    } else {
      EXPECT_EQ(status.code, ExitCode::Refused);
      EXPECT_NE(status.message.find(c.complaint), std::string::npos) << status.message;
    }
  }
}

}  // namespace
}  // namespace morla::pack
