// The platform layer's path of the running program: whole and ended, or
// refused when it does not fit.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/platform.h"

namespace morla::platform {
namespace {

TEST(ModulePath, NamesThisProgramOrRefusesABufferTooSmall) {
  std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
  if (self.string().size() >= kPathCapacity) GTEST_SKIP() << "built in a folder too deep for the test";
  char path[kPathCapacity];
  std::memset(path, 'x', sizeof path);
  ASSERT_TRUE(modulePath(path, sizeof path));
  EXPECT_EQ(std::filesystem::path(path), self);
  EXPECT_EQ(std::filesystem::path(path).filename(), "morla-unit-tests");

  size_t length = std::strlen(path);
  char small[kPathCapacity];
  for (size_t capacity : {size_t{1}, length - 1, length}) {
    EXPECT_FALSE(modulePath(small, static_cast<uint32_t>(capacity))) << capacity;
  }
  EXPECT_TRUE(modulePath(small, static_cast<uint32_t>(length + 1)));
  EXPECT_STREQ(small, path);
}

}  // namespace
}  // namespace morla::platform
