// morla-pack's writer: the directory layout, the padding, and whole packages
// read back through the engine's own Package::open.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "package/package.h"
#include "pack/settings.h"
#include "pack/writer.h"
#include "pack_scratch_folder.h"
#include "platform/tool_platform.h"

namespace morla::pack {
namespace {

using test::ScratchFolder;

// Checks the writer from three sides: the exact bytes encodeDirectory emits, the arithmetic of
// alignmentPadding, and whole files from buildPackage that Package::open must accept. The
// whole-package tests put a stub and any inputs in a ScratchFolder, fill BuildOptions and then
// read the output back or inspect the refusal. SourceEntry values come from this helper, which
// takes the size from its caller and does not look at the file, so a test that builds a package
// has to pass the true length.
SourceEntry fileEntry(const std::string& name, const std::string& path, uint64_t size) {
  SourceEntry e;
  e.name = name;
  e.sourcePath = path;
  e.size = size;
  e.attributes = 0x20;
  return e;
}

// Each entry takes its name length plus 14 bytes, so the 10-letter name fills 0 to 23 and the
// 12-letter one 24 to 49. The strings follow, each behind one length byte: 50 + 13 = 63, 63 + 10 =
// 73, 73 + 23 = 96. Four empty strings and the four-byte hash end it at 104.
TEST(EncodeDirectory, MatchesTheWorkedLayout) {
  std::vector<SourceEntry> entries = {fileEntry(std::string(10, 'A'), "", 0), fileEntry(std::string(12, 'B'), "", 0)};
  PackageSettings settings;
  settings.publisher = std::string(12, 'p');
  settings.setupCommand = std::string(9, 's');
  settings.promptText = std::string(22, 't');
  std::vector<uint8_t> directory = encodeDirectory(entries, {814, 14025}, settings);
  ASSERT_EQ(directory.size(), 104u);
  EXPECT_EQ(directory[0], 10);
  EXPECT_EQ(directory[11] | directory[12] << 8, 814);  // stored size after the name
  EXPECT_EQ(directory[24], 12);
  EXPECT_EQ(directory[50], 12);  // publisher length byte
  EXPECT_EQ(directory[63], 9);   // setup command
  EXPECT_EQ(directory[73], 22);  // prompt text
  for (int i = 96; i < 100; ++i) EXPECT_EQ(directory[i], 0) << "empty string at " << i;
  EXPECT_EQ(directory[100] | directory[101] | directory[102] | directory[103], 0);  // no password
}

// Sixteen consecutive sizes on both sides meet every pair of remainders modulo 8. For stub 5 and
// package 12 the only padding below 8 that fits is 7, giving 24.
TEST(AlignmentPadding, MakesTheFileAMultipleOfEight) {
  for (uint64_t stub = 0; stub < 16; ++stub) {
    for (uint64_t package = 11; package < 27; ++package) {
      uint32_t pad = alignmentPadding(stub, package);
      EXPECT_LT(pad, 8u);
      EXPECT_EQ((stub + pad + package) % 8, 0u);
    }
  }
}

TEST(Requirements, ReadBackAsWritten) {
  ScratchFolder folder;
  BuildOptions options;
  options.stubPath = folder.file("stub", std::string(37, 'S'));
  options.outputPath = folder.path + "/out.exe";
  // Only the first '=' splits key from version, so "~Key=a=b (c)" keeps "a=b (c)" whole. A line
  // without '=' and one that ends in it both read back with an empty version.
  options.settings.requirements = {"KERNEL32.DLL=5.1.2600", "#HKLM\\Software\\Runtime", "~Key=a=b (c)", "x="};
  options.settings.runtimeId = std::string(19, 'i');
  options.settings.runtimeDescription = std::string(79, 'd');
  options.settings.hasPassword = true;
  options.settings.password = "secret";
  Status status = buildPackage(options, {}, nullptr);
  ASSERT_TRUE(status.ok()) << status.message;

  auto package = std::make_unique<Package>();
  ASSERT_EQ(package->open(options.outputPath.c_str()), 0) << package->failureReason();
  struct Expected {
    const char* key;
    const char* version;
  } expected[] = {{"KERNEL32.DLL", "5.1.2600"}, {"#HKLM\\Software\\Runtime", ""}, {"~Key", "a=b (c)"}, {"x", ""}};
  // Asserted rather than expected, because the loop below indexes four requirements.
  ASSERT_EQ(package->requirementCount, 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(package->requirements[i].key, expected[i].key);
    EXPECT_STREQ(package->requirements[i].version, expected[i].version);
  }
  EXPECT_EQ(package->runtimeId, options.settings.runtimeId);
  EXPECT_EQ(package->runtimeDescription, options.settings.runtimeDescription);
  EXPECT_EQ(package->passwordHash, hashPassword(reinterpret_cast<const uint8_t*>("secret"), 6));
  EXPECT_EQ(package->entryCount, 0);
}

TEST(BuildPackage, RefusesAFileThatWouldReachTheLimitAndLeavesNothing) {
  ScratchFolder folder;
  std::string noise;
  uint32_t x = 12345;
  for (int i = 0; i < 30000; ++i) {
    x = x * 1103515245 + 12345;
    // The noise must not compress: 30000 repeated letters would shrink far below the 20000-byte
    // limit and the build would succeed.
    noise += static_cast<char>(x >> 24);
  }
  BuildOptions options;
  options.stubPath = folder.file("stub", std::string(100, 'S'));
  options.outputPath = folder.path + "/out.exe";
  std::vector<SourceEntry> entries = {fileEntry("small.txt", folder.file("small.txt", "hello"), 5),
                                      fileEntry("noise.bin", folder.file("noise.bin", noise), noise.size())};
  options.fileSizeLimit = 20000;
  Status status = buildPackage(options, entries, nullptr);
  EXPECT_EQ(status.code, ExitCode::Refused);
  EXPECT_NE(status.message.find("'noise.bin'"), std::string::npos) << status.message;
  EXPECT_NE(status.message.find("2 GiB"), std::string::npos) << status.message;
  std::vector<std::string> left = folder.names();
  // The three are the stub, small.txt and noise.bin, so neither the output nor a partial file
  // under another name may stay behind.
  EXPECT_EQ(left.size(), 3u) << "only the inputs remain";
  EXPECT_FALSE(platform::pathExists(options.outputPath));

  // Even without entries a package needs seven length bytes, a four-byte hash and a twelve-byte
  // trailer, so 100 + 23 passes 120 and the message must blame the stub, not an input.
  options.fileSizeLimit = 120;  // the stub and an empty directory fill it already
  status = buildPackage(options, entries, nullptr);
  EXPECT_EQ(status.code, ExitCode::Refused);
  EXPECT_NE(status.message.find("the stub"), std::string::npos) << status.message;

  // The same inputs pass under the real limit, which shows that the limit alone caused both
  // refusals.
  options.fileSizeLimit = kMaxPackageFileSize;
  BuildResult result;
  status = buildPackage(options, entries, &result);
  ASSERT_TRUE(status.ok()) << status.message;
  EXPECT_EQ(result.fileSize % 8, 0u);
  auto package = std::make_unique<Package>();
  EXPECT_EQ(package->open(options.outputPath.c_str()), 0) << package->failureReason();
}

}  // namespace
}  // namespace morla::pack
