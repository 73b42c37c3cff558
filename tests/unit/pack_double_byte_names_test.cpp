// Names in the double-byte code pages whose characters may end in the byte
// 0x5C: morla-pack stores them, and lists, verifies and extracts them as the
// installer reads them, splitting folders only between characters.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "package/installer_record.h"
#include "pack/codepage.h"
#include "pack/entries.h"
#include "pack/extraction.h"
#include "pack/listing.h"
#include "pack/package_names.h"
#include "pack/stub_record.h"
#include "pack/verification.h"
#include "pack/writer.h"
#include "pack_scratch_folder.h"
#include "platform/tool_platform.h"

namespace morla::pack {
namespace {

using test::ScratchFolder;

// A stub with an installer record left as built.
std::string stubWithRecord() {
  std::string stub = "MZ stub image ";
  stub.append(reinterpret_cast<const char*>(kInstallerRecordMarker), kInstallerRecordMarkerSize);
  // The first two bytes after the marker give the size of the whole record, low byte first, and
  // the bytes after them are zero. Both values are constants, so the braces accept them without a
  // cast as long as the record stays below 65536 bytes.
  uint8_t fields[sizeof(InstallerRecord) - kInstallerRecordMarkerSize] = {sizeof(InstallerRecord) & 0xFF,
                                                                          sizeof(InstallerRecord) >> 8};
  stub.append(reinterpret_cast<const char*>(fields), sizeof fields);
  return stub + " the rest of the stub";
}

// Takes each name the whole way round: UTF-8 on disk, code page bytes in the package, then UTF-8
// again in the listings and the extracted files. Code that went byte by byte would take the 0x5C
// in 0x95 0x5C for a backslash and split 表 in two.
TEST(DoubleByteNames, SecondByte0x5CRoundTripsThroughBuildListVerifyAndExtract) {
  struct Case {
    int codePage;
    std::vector<std::pair<std::string, std::string>> names;  // UTF-8, as stored
  } cases[] = {
      {932,
       {{"\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88.txt", "\x83\x5C\x83\x74\x83\x67.txt"},  // ソフト.txt
        {"\xE8\xA1\xA8/\xE4\xBA\x88.txt", "\x95\x5C/\x97\x5C.txt"}}},                     // 表/予.txt
      {936, {{"\xE4\xB9\x97/\xE4\xBF\x93.txt", "\x81\x5C/\x82\x5C.txt"}}},                 // 乗/俓.txt
      {950, {{"\xE5\x8A\x9F/\xE8\xA8\xB1.txt", "\xA5\x5C/\xB3\x5C.txt"}}},                 // 功/許.txt
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    ScratchFolder folder;
    for (const auto& [name, stored] : c.names) folder.file("in/" + name, "contents of " + name);
    std::vector<SourceEntry> entries;
    Status status = collectEntries({folder.path + "/in"}, entries, c.codePage);
    ASSERT_TRUE(status.ok()) << status.message;
    // The folder that holds a file gets no entry of its own: for 932, one file at the top and one
    // inside 表 make two entries. The next loop compares by index, so a case has to list its names
    // in the order collectEntries returns them.
    ASSERT_EQ(entries.size(), c.names.size());
    for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].name, c.names[i].second);

    BuildOptions options;
    options.stubPath = folder.file("stub.exe", stubWithRecord());
    options.outputPath = folder.path + "/setup.exe";
    options.codePage = c.codePage;
    BuildResult result;
    status = buildPackage(options, entries, &result);
    ASSERT_TRUE(status.ok()) << status.message;
    EXPECT_TRUE(result.codePageRecorded);

    auto package = std::make_unique<Package>();
    ASSERT_TRUE(openPackage(*package, options.outputPath).ok());
    int codePage = 0;
    RecordedSettings recorded;
    // The 0 names none of the tested pages, so the page that comes back has to be the one the
    // build recorded in the stub.
    ASSERT_TRUE(packageCodePage(*package, options.outputPath, 0, codePage, &recorded).ok());
    EXPECT_EQ(codePage, c.codePage);
    std::string text = listingText(*package, codePage, recorded);
    std::string json = listingJson(*package, codePage, recorded);
    EXPECT_NE(text.find("Code page:           " + std::to_string(c.codePage) + " (recorded)\n"), std::string::npos)
        << text;
    EXPECT_NE(json.find("\"codePage\": " + std::to_string(c.codePage) + ","), std::string::npos) << json;
    // The newline pins the name to the end of its line, so a name with stray bytes behind it does
    // not match. The JSON form goes through jsonString, which keeps escaping rules out of the
    // test.
    for (const auto& [name, stored] : c.names) {
      EXPECT_NE(text.find("  " + name + "\n"), std::string::npos) << text;
      EXPECT_NE(json.find(jsonString(name.c_str())), std::string::npos) << json;
    }

    status = verifyPackage(options.outputPath, false);
    EXPECT_TRUE(status.ok()) << status.message;
    // As with verifyPackage above, no code page is given here; the files land under their UTF-8
    // names only if the extraction finds the page itself.
    ExtractOptions extract;
    extract.packagePath = options.outputPath;
    extract.directory = folder.path + "/out";
    ExtractSummary summary;
    status = extractPackage(extract, &summary);
    ASSERT_TRUE(status.ok()) << status.message;
    EXPECT_EQ(summary.written, static_cast<int32_t>(c.names.size()));
    for (const auto& [name, stored] : c.names) EXPECT_EQ(folder.read("out/" + name), "contents of " + name);
  }
}

TEST(DoubleByteNames, FoldersAreSplitBetweenCharactersOnly) {
  struct Case {
    int codePage;
    const char* stored;
    const char* name;  // as this host opens it
  } cases[] = {
      {932, "\x95\x5C\\a.txt", "\xE8\xA1\xA8/a.txt"},                // 表, a separator, a.txt
      {932, "\x95\x5C\x95\x5C", "\xE8\xA1\xA8\xE8\xA1\xA8"},          // 表表: no separator at all
      {932, "d\\\x83\x5C/", "d/\xE3\x82\xBD/"},                      // a folder entry ending in ソ/
      {950, "\xA5\x5C\\\xB3\x5C", "\xE5\x8A\x9F/\xE8\xA8\xB1"},       // 功\許
      {1252, "a\\b", "a/b"},
  };
  auto package = std::make_unique<Package>();
  std::vector<std::string> names;
  for (const Case& c : cases) {
    // One Package serves all cases, with entry 0 filled by hand and no file behind it. In the
    // first case the bytes are 95 5C 5C and then a.txt: the first 5C completes 表, the second is
    // the separator, and the result is 表/a.txt.
    PackageEntry& e = package->entries[0];
    std::snprintf(e.name, sizeof e.name, "%s", c.stored);
    // The length is that of the whole stored name, 8 for the first case, while snprintf cuts at
    // the size of the array. The two agree only for names that fit.
    e.nameLength = static_cast<uint8_t>(std::strlen(c.stored));
    package->entryCount = 1;
    // The list is reused from case to case, so names[0] is the current name only because decoding
    // replaces the earlier contents.
    ASSERT_TRUE(decodeEntryNames(*package, c.codePage, names).ok()) << c.stored;
    EXPECT_EQ(hostName(names[0]), c.name) << c.stored;
    EXPECT_TRUE(checkPackageNames(*package, names).ok()) << c.stored;
  }
  // Two spellings that meet on one file once read as characters.
  const char* clash[] = {"\x95\x5C\\a.txt", "\x95\x5C/A.TXT"};
  package->entryCount = 2;
  // The two names differ in the separator and in letter case only, and both lead to a.txt in the
  // folder 表 on a system that ignores case.
  for (int i = 0; i < 2; ++i) {
    std::snprintf(package->entries[i].name, sizeof package->entries[i].name, "%s", clash[i]);
    package->entries[i].nameLength = static_cast<uint8_t>(std::strlen(clash[i]));
  }
  // Decoding accepts both names; the clash shows only when they are compared with each other. The
  // message then gives the later one in UTF-8.
  ASSERT_TRUE(decodeEntryNames(*package, 932, names).ok());
  Status status = checkPackageNames(*package, names);
  EXPECT_EQ(status.code, ExitCode::Damaged);
  EXPECT_NE(status.message.find("\xE8\xA1\xA8/A.TXT"), std::string::npos) << status.message;
}

// The limit of 255 bytes on a stored name applies to the code page form, here 248 bytes. On disk
// what counts is each component: the folders take 60 times 3, or 180 bytes, which fits the usual
// Linux limit of 255 although the whole path has 369.
TEST(DoubleByteNames, ANameLongerInUtf8ThanStoredExtractsWhileEachComponentFits) {
  std::string kanji;
  for (int i = 0; i < 60; ++i) kanji += "\xE8\xA1\xA8";  // 表: 2 bytes stored, 3 in UTF-8
  ScratchFolder folder;
  std::string name = kanji + "/" + kanji + "/\xE8\xA1\xA8.txt";  // 248 bytes stored, 369 in UTF-8
  folder.file("in/" + name, "deep");
  std::vector<SourceEntry> entries;
  Status status = collectEntries({folder.path + "/in"}, entries, 932);
  ASSERT_TRUE(status.ok()) << status.message;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name.size(), 248u);

  // One component that no folder here can hold: 100 characters, 300 bytes in UTF-8.
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "\x95\x5C";
  // No file with the wide name could exist here to be collected, so the entry is a copy of the
  // good one, source file included, under another stored name. With .txt it takes 204 bytes
  // stored, which the package can hold, and 304 in UTF-8.
  entries.push_back(entries[0]);
  entries[1].name = wide + ".txt";

  BuildOptions options;
  options.stubPath = folder.file("stub.exe", stubWithRecord());
  options.codePage = 932;
  // The first round packs the good entry alone, the second adds the wide one. Building succeeds
  // both times, since the limit belongs to the host that extracts and not to the package.
  for (size_t count : {size_t{1}, size_t{2}}) {
    SCOPED_TRACE(count);
    options.outputPath = folder.path + "/setup" + std::to_string(count) + ".exe";
    std::vector<SourceEntry> some(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(count));
    ASSERT_TRUE(buildPackage(options, some, nullptr).ok());
    ExtractOptions extract;
    extract.packagePath = options.outputPath;
    extract.directory = folder.path + "/out" + std::to_string(count);
    Status verified = verifyPackage(options.outputPath, false);
    Status extracted = extractPackage(extract, nullptr);
    if (count == 1) {
      EXPECT_TRUE(verified.ok()) << verified.message;
      EXPECT_TRUE(extracted.ok()) << extracted.message;
      EXPECT_EQ(folder.read("out1/" + name), "deep");
      continue;
    }
    for (const Status& s : {verified, extracted}) {
      EXPECT_EQ(s.code, ExitCode::Io);
      EXPECT_NE(s.message.find("is longer than a name can be here"), std::string::npos) << s.message;
    }
    // The good entry comes first in the package, so its folder would exist if names were checked
    // one at a time during writing.
    EXPECT_FALSE(platform::pathExists(extract.directory + "/" + kanji)) << "nothing is written";
  }
}

}  // namespace
}  // namespace morla::pack
