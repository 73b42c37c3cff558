// The target folder proposed to the user: the package's default, else TEMP or
// TMP; '.' stands for the current folder, and a value too long is not proposed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "package/package.h"

namespace morla {
namespace {

namespace fs = std::filesystem;

TEST(TargetDirectory, ProposalByPackageDefaultAndEnvironment) {
  struct Case {
    const char* packageDefault;
    const char* temp;
    const char* tmp;
    std::string expected;
  } cases[] = {
      {"C:\\Apps\\Tool", "/t1", "/t2", "C:\\Apps\\Tool"},
      {"", "/t1", "/t2", "/t1"},
      {"", nullptr, "/t2", "/t2"},
      {"", nullptr, nullptr, ""},
      {".", "/t1", nullptr, fs::current_path().string()},
      {"", ".", nullptr, fs::current_path().string()},
  };
  for (const Case& c : cases) {
    c.temp ? setenv("TEMP", c.temp, 1) : unsetenv("TEMP");
    c.tmp ? setenv("TMP", c.tmp, 1) : unsetenv("TMP");
    auto package = std::make_unique<Package>();
    std::strcpy(package->targetDirectory, c.packageDefault);
    package->resolveTargetDirectory();
    EXPECT_EQ(package->targetDirectory, c.expected) << "default '" << c.packageDefault << "'";
  }
  setenv("TEMP", std::string(300, 'x').c_str(), 1);
  unsetenv("TMP");
  auto package = std::make_unique<Package>();
  package->resolveTargetDirectory();
  EXPECT_STREQ(package->targetDirectory, "");  // too long to fit: not proposed
  unsetenv("TEMP");
}

}  // namespace
}  // namespace morla
