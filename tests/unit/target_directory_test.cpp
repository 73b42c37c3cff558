// The target folder proposed to the user: the package's default, else TEMP or
// TMP (the first that names a folder, else the first set); '.' stands for the
// current folder, and a value too long is not proposed.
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
  };
  fs::path scratch = fs::temp_directory_path() / "morla-target-directory";
  fs::create_directories(scratch / "t1");
  fs::create_directories(scratch / "t2");
  std::string t1 = (scratch / "t1").string();
  std::string t2 = (scratch / "t2").string();
  std::string missing = (scratch / "missing").string();
  const Case cases[] = {
      {"C:\\Apps\\Tool", t1.c_str(), t2.c_str(), "C:\\Apps\\Tool"},
      {"", t1.c_str(), t2.c_str(), t1},
      {"", nullptr, t2.c_str(), t2},
      {"", nullptr, nullptr, ""},
      {".", t1.c_str(), nullptr, fs::current_path().string()},
      {"", ".", nullptr, fs::current_path().string()},
      // A TEMP that names no folder gives way to TMP; with neither, TEMP shows.
      {"", missing.c_str(), t2.c_str(), t2},
      {"", missing.c_str(), nullptr, missing},
      {"", nullptr, missing.c_str(), missing},
  };
  for (const Case& c : cases) {
    c.temp ? setenv("TEMP", c.temp, 1) : unsetenv("TEMP");
    c.tmp ? setenv("TMP", c.tmp, 1) : unsetenv("TMP");
    auto package = std::make_unique<Package>();
    std::strcpy(package->targetDirectory, c.packageDefault);
    package->resolveTargetDirectory();
    EXPECT_EQ(package->targetDirectory, c.expected) << "default '" << c.packageDefault << "'";
  }
  setenv("TEMP", std::string(platform::kPathCapacity, 'x').c_str(), 1);
  unsetenv("TMP");
  auto package = std::make_unique<Package>();
  package->resolveTargetDirectory();
  EXPECT_STREQ(package->targetDirectory, "");  // too long to fit: not proposed
  unsetenv("TEMP");
}

}  // namespace
}  // namespace morla
