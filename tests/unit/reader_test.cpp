// Opening packages: the byte layout, the settings, the requirement list, and
// every package that must be refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "package_fixture.h"

namespace morla {
namespace {

using test::Bytes;
using test::FixtureEntry;
using test::FixturePackage;

// Builds package images in memory, opens them and compares the result code, the parsed fields and
// the recorded failure. FixturePackage holds the entries, the settings strings and overrides for
// single fields; build() turns it into bytes, and test::OpenedPackage opens those and keeps the
// result beside the Package. A result of 0 means accepted and 1 refused, with failure telling
// which check refused. The tests for a missing file and for a huge one call Package::open on a
// path themselves, and the test of the failure words opens nothing.
TEST(PackageFormat, WorkedLayoutHasTheDocumentedOffsets) {
  // Stored deflate blocks make a stream exactly 11 bytes longer than its data.
  FixturePackage p;
  FixtureEntry a;
  a.name = "aaaaaaaaaa";
  // 801 bytes of noise become 812: 2 bytes of zlib header, 5 of stored block header and 4 of
  // Adler-32 are added.
  a.chunks = {test::zlibStream(test::noise(801, 1), 0)};
  FixtureEntry b;
  b.name = "bbbbbbbbbbbb";
  b.chunks = {test::zlibStream(test::noise(9689, 2), 0), test::zlibStream(test::noise(4310, 3), 0)};
  ASSERT_EQ(a.chunks[0].size(), 812u);
  ASSERT_EQ(b.chunks[0].size(), 9700u);
  ASSERT_EQ(b.chunks[1].size(), 4321u);
  p.entries = {a, b};
  p.strings[0] = "Publisher 12";
  p.strings[1] = "setup.exe";
  p.strings[2] = "Twenty-two chars here!";
  Bytes file = p.build();
  size_t n = file.size();
  auto at = [&](size_t fromEnd) { return n - fromEnd; };

  // 14955 is 14839 bytes of chunks, 104 of directory and 12 of trailer. A 2-byte length stands
  // before each chunk, so the first entry stores 2 + 812 = 814 bytes and the second 2 + 9700 + 2 +
  // 4321 = 14025.
  EXPECT_EQ(n - p.stubImage.size(), 14955u);
  EXPECT_EQ(test::readLe16(file, at(14955)), 812);
  EXPECT_EQ(test::readLe16(file, at(14141)), 9700);
  EXPECT_EQ(test::readLe16(file, at(4439)), 4321);
  // The directory starts 104 + 12 = 116 bytes from the end. An entry is a length byte, the name, a
  // 4-byte stored size and 9 more bytes, so 1 + 10 + 13 = 24 puts the second entry at 92, and 1 +
  // 12 + 13 = 26 puts the first string at 66.
  EXPECT_EQ(file[at(116)], 10);
  EXPECT_EQ(test::readLe32(file, at(105)), 814u);
  EXPECT_EQ(file[at(92)], 12);
  EXPECT_EQ(test::readLe32(file, at(79)), 14025u);
  EXPECT_EQ(file[at(66)], 12);
  EXPECT_EQ(file[at(53)], 9);
  EXPECT_EQ(file[at(43)], 22);
  // Behind the third string come four empty ones of one byte each and the 4-byte password word: 43
  // - 23 - 4 - 4 = 12. The trailer is the directory size, the entry count and the CRC.
  EXPECT_EQ(test::readLe32(file, at(12)), 104u);
  EXPECT_EQ(test::readLe32(file, at(8)), 2u);

  test::OpenedPackage o(file);
  ASSERT_EQ(o.result, 0) << o.package->failureReason();
  EXPECT_EQ(o.package->entryCount, 2);
  EXPECT_EQ(o.package->directorySize, 104u);
  EXPECT_EQ(o.package->totalStoredSize, 14839u);
  EXPECT_EQ(o.package->computedCrc, o.package->storedCrc);
  EXPECT_STREQ(o.package->entries[1].name, "bbbbbbbbbbbb");
  EXPECT_STREQ(o.package->publisher, "Publisher 12");
  EXPECT_STREQ(o.package->setupCommand, "setup.exe");
  EXPECT_STREQ(o.package->heading, "Morla self-installer v3.0");
}

// The smallest directory is seven empty strings of one length byte each and the 4-byte password
// word, 11 bytes in all.
TEST(PackageReader, EmptyPackageOpensWithNothingInIt) {
  FixturePackage p;
  test::OpenedPackage o(p.build());
  ASSERT_EQ(o.result, 0);
  EXPECT_EQ(o.package->entryCount, 0);
  EXPECT_EQ(o.package->directorySize, 11u);
  EXPECT_EQ(o.package->totalStoredSize, 0u);
  EXPECT_EQ(o.package->requirementCount, 0);
  EXPECT_EQ(o.package->passwordHash, 0u);
}

// Takes names and strings at their longest: 255 is the most a one-byte length can hold, while the
// runtime id stops at 19 and its description at 79.
TEST(PackageReader, ReadsNamesStringsAndPasswordWord) {
  FixturePackage p;
  p.entries = {FixtureEntry::file(std::string(255, 'n'), test::bytesOf("x")),
               FixtureEntry::file("", test::bytesOf("y")), FixtureEntry::directory("dir/")};
  // The explicit length keeps the zero byte and the text behind it. The reader must step over all
  // 10 stored bytes to find the next string, though the publisher then reads as "Pub".
  p.strings[0] = std::string("Pub\0lisher", 10);
  p.strings[3] = std::string(255, 'd');
  p.strings[4] = std::string(19, 'i');
  p.strings[5] = std::string(79, 'r');
  p.passwordHash = 0xDEADBEEF;
  test::OpenedPackage o(p.build());
  ASSERT_EQ(o.result, 0) << o.package->failureReason();
  EXPECT_EQ(std::string(o.package->entries[0].name), std::string(255, 'n'));
  EXPECT_EQ(o.package->entries[0].nameLength, 255);
  // An empty name is accepted and must not shift the entry that follows it.
  EXPECT_STREQ(o.package->entries[1].name, "");
  EXPECT_STREQ(o.package->entries[2].name, "dir/");
  EXPECT_STREQ(o.package->publisher, "Pub");
  EXPECT_EQ(std::string(o.package->targetDirectory), std::string(255, 'd'));
  EXPECT_EQ(std::string(o.package->runtimeId), std::string(19, 'i'));
  EXPECT_EQ(std::string(o.package->runtimeDescription), std::string(79, 'r'));
  EXPECT_EQ(o.package->passwordHash, 0xDEADBEEFu);
  EXPECT_TRUE(o.package->hasPublisher());
}

// Items end at ';' and split at their first '=', so "k=v (x=2) b" gives the key k and the version
// "v (x=2) b". An item without '=' has an empty version, and the last item needs no ';'. Five
// items are the most allowed.
TEST(PackageReader, ParsesTheRequirementList) {
  struct Case {
    const char* list;
    std::vector<std::pair<std::string, std::string>> expected;
  } cases[] = {
      {"", {}},
      {"a.dll=1.0;b.dll=2.0;#HKLM\\Soft=;", {{"a.dll", "1.0"}, {"b.dll", "2.0"}, {"#HKLM\\Soft", ""}}},
      {"k.dll;", {{"k.dll", ""}}},
      {"a=1;;b=2;", {{"a", "1"}, {"b", "2"}}},  // one empty item is passed over
      {"a=1;;;b=2;", {{"a", "1"}}},             // two end the list
      {"=x=1;", {{"x", "1"}}},                  // a leading '=' is dropped
      {"k=v (x=2) b;", {{"k", "v (x=2) b"}}},
      {"a;b;c;d;e;", {{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}, {"e", ""}}},
      {"last=9", {{"last", "9"}}},
  };
  for (const Case& c : cases) {
    FixturePackage p;
    p.strings[6] = c.list;
    test::OpenedPackage o(p.build());
    ASSERT_EQ(o.result, 0) << c.list;
    // Fatal on a mismatch, since the loop below indexes the requirements by the expected count.
    ASSERT_EQ(o.package->requirementCount, static_cast<int>(c.expected.size())) << c.list;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(o.package->requirements[i].key, c.expected[i].first) << c.list;
      EXPECT_EQ(o.package->requirements[i].version, c.expected[i].second) << c.list;
    }
  }
}

TEST(PackageReader, ChecksumCoversEveryByteBeforeTheCrcWord) {
  FixturePackage p;
  p.entries = {FixtureEntry::file("a.txt", test::bytesOf("hello hello hello"))};
  p.strings[0] = "pub";
  Bytes good = p.build();
  size_t start = p.stubImage.size();
  ASSERT_EQ(test::OpenedPackage(good).result, 0);
  // Flip a byte in the chunk, the directory, a string, the hash word and the
  // entry count: each breaks the checksum (or the layout).
  for (size_t fromEnd : {good.size() - start - 3, size_t{30}, size_t{17}, size_t{14}, size_t{6}}) {
    Bytes bad = good;
    // One flipped bit is enough for CRC-32 to differ. Counted from the end, 6 lies in the entry
    // count, 14 in the password word, 17 is the length byte of the last string and 30 lies in the
    // entry; start + 3 is the second data byte of the chunk, behind its 2-byte length.
    bad[bad.size() - fromEnd] ^= 0x40;
    test::OpenedPackage o(bad);
    EXPECT_EQ(o.result, 1) << "byte at -" << fromEnd;
    // The heading is set by a successful open, so a refused package must leave it empty.
    EXPECT_STREQ(o.package->heading, "") << "byte at -" << fromEnd;
  }
  // The stub image in front of the package is not covered.
  Bytes stubChanged = good;
  stubChanged[1] ^= 0x40;
  EXPECT_EQ(test::OpenedPackage(stubChanged).result, 0);
}

TEST(PackageReader, RefusesPackagesThatBreakTheFormatsLimits) {
  auto base = [] {
    FixturePackage p;
    p.entries = {FixtureEntry::file("a.txt", test::bytesOf("content"))};
    return p;
  };
  // Each row names the check that must refuse it, so removing any one check
  // turns its rows red even where a later check would still refuse the file.
  struct Case {
    const char* what;
    ReadFailure check;
    Bytes file;
  };
  std::vector<Case> cases;
  {
    FixturePackage p = base();
    p.corruptCrc = true;
    cases.push_back({"wrong CRC", ReadFailure::Crc, p.build()});
  }
  {
    FixturePackage p = base();
    p.directorySizeOverride = 1u << 30;
    cases.push_back({"directory larger than the file", ReadFailure::DirectorySize, p.build()});
  }
  {
    FixturePackage p = base();
    // Less than the 11 bytes that even a directory without entries takes.
    p.directorySizeOverride = 5;
    cases.push_back({"directory too small for its strings", ReadFailure::DirectorySize, p.build()});
  }
  {
    FixturePackage p = base();
    p.entryCountOverride = 10001;
    cases.push_back({"more than 10000 entries", ReadFailure::EntryCount, p.build()});
  }
  {
    FixturePackage p = base();
    // Read as a signed 32-bit number this is -1, which a check of the upper limit alone would let
    // through.
    p.entryCountOverride = 0xFFFFFFFF;
    cases.push_back({"negative entry count", ReadFailure::EntryCount, p.build()});
  }
  {
    FixturePackage p = base();
    // 40 is within the limit of 10000, so the count check passes and the reader runs out of
    // directory after the one real entry.
    p.entryCountOverride = 40;
    cases.push_back({"entries run past the directory", ReadFailure::EntryOverrun, p.build()});
  }
  {
    FixturePackage p = base();
    p.entries[0].storedSizeOverride = 0x7FFFFFFF;
    cases.push_back({"stored sizes beyond the file", ReadFailure::StoredSizes, p.build()});
  }
  {
    FixturePackage p = base();
    p.strings[4] = std::string(20, 'i');
    cases.push_back({"runtime id over 19", ReadFailure::SettingsString, p.build()});
  }
  {
    FixturePackage p = base();
    p.strings[5] = std::string(80, 'd');
    cases.push_back({"description over 79", ReadFailure::SettingsString, p.build()});
  }
  {
    FixturePackage p = base();
    p.strings[6] = "a;b;c;d;e;f;";
    cases.push_back({"six requirements", ReadFailure::RequirementLimits, p.build()});
  }
  {
    FixturePackage p = base();
    p.strings[6] = std::string(80, 'k') + ";";
    cases.push_back({"requirement item over 79", ReadFailure::RequirementLimits, p.build()});
  }
  {
    FixturePackage p = base();
    p.strings[6] = "k=" + std::string(20, '1') + ";";
    cases.push_back({"version over 19", ReadFailure::RequirementLimits, p.build()});
  }
  {
    FixturePackage p = base();
    p.directoryTail = test::bytesOf("junk");
    cases.push_back({"directory size does not match its contents", ReadFailure::DirectoryLeftover, p.build()});
  }
  // Both kinds of slash separate folders: "a/../../evil.txt" goes into a, back out, and then above
  // the target. A leading slash and a drive letter are refused too.
  for (const char* name : {"../evil.txt", "a/../../evil.txt", "/etc/evil", "\\evil", "C:evil", "a\\..\\..\\x"}) {
    FixturePackage p = base();
    p.entries[0].name = name;
    cases.push_back({name, ReadFailure::UnsafeName, p.build()});
  }
  cases.push_back({"empty file", ReadFailure::ShorterThanTrailer, {}});
  // These 11 bytes are one short of the 12-byte trailer.
  cases.push_back({"shorter than a trailer", ReadFailure::ShorterThanTrailer, test::bytesOf("12345678901")});
  {
    Bytes truncated = base().build();
    // The layout is read from the end, so the package seems to start inside the stub.
    truncated.erase(truncated.begin() + 19, truncated.begin() + 30);
    cases.push_back({"bytes missing in the middle", ReadFailure::Crc, truncated});
  }

  for (const Case& c : cases) {
    test::OpenedPackage o(c.file);
    EXPECT_EQ(o.result, 1) << c.what;
    EXPECT_EQ(o.package->failure, c.check) << c.what << ": " << o.package->failureReason();
    EXPECT_NE(o.package->failureReason(), nullptr) << c.what;
    // The counts stay within their limits even after a refusal, so code that walks the entries or
    // requirements of a failed package stays inside the arrays.
    EXPECT_LE(o.package->entryCount, kMaxEntries) << c.what;
    EXPECT_LE(o.package->requirementCount, kMaxRequirements) << c.what;
  }
}

TEST(PackageReader, FailureReasonNamesItsCheck) {
  // morla-pack prints these words; each check must get its own, none after success.
  const struct {
    ReadFailure check;
    const char* words;
  } cases[] = {
      {ReadFailure::CannotOpen, "cannot be opened"},
      {ReadFailure::ShorterThanTrailer, "shorter than a package trailer"},
      {ReadFailure::TooLarge, "2 GiB"},
      {ReadFailure::CannotRead, "file cannot be read"},
      {ReadFailure::Trailer, "trailer cannot be read"},
      {ReadFailure::DirectorySize, "directory size does not fit"},
      {ReadFailure::EntryCount, "10000 entries"},
      {ReadFailure::DirectoryUnreachable, "directory cannot be reached"},
      {ReadFailure::EntryOverrun, "entry runs past"},
      {ReadFailure::UnsafeName, "leaves the target directory"},
      {ReadFailure::StoredSizes, "stored sizes"},
      {ReadFailure::SettingsString, "settings string"},
      {ReadFailure::DirectoryLeftover, "does not match its contents"},
      {ReadFailure::RequirementLimits, "requirement list"},
      {ReadFailure::Crc, "CRC-32"},
  };
  auto package = std::make_unique<Package>();
  for (const auto& c : cases) {
    package->failure = c.check;
    // Fatal, because the next line builds a std::string from the pointer, which is undefined for
    // null.
    ASSERT_NE(package->failureReason(), nullptr) << static_cast<int>(c.check);
    EXPECT_NE(std::string(package->failureReason()).find(c.words), std::string::npos)
        << static_cast<int>(c.check) << ": " << package->failureReason();
  }
  package->failure = ReadFailure::None;
  // Success has no words at all, so callers have to test for null before they print the reason.
  EXPECT_EQ(package->failureReason(), nullptr);
}

TEST(PackageReader, EntryCountIsCappedAtTheDirectoryArray) {
  // Real entries, so only the count check stands between the 10001st entry
  // and the end of the directory array.
  for (int count : {kMaxEntries, kMaxEntries + 1}) {
    SCOPED_TRACE(count);
    FixturePackage p;
    for (int i = 0; i < count; ++i) p.entries.push_back(FixtureEntry::directory("d" + std::to_string(i) + "/"));
    test::OpenedPackage o(p.build());
    if (count <= kMaxEntries) {
      ASSERT_EQ(o.result, 0) << o.package->failureReason();
      EXPECT_EQ(o.package->failure, ReadFailure::None);
      EXPECT_EQ(o.package->entryCount, count);
      EXPECT_STREQ(o.package->entries[count - 1].name, ("d" + std::to_string(count - 1) + "/").c_str());
    } else {
      EXPECT_EQ(o.result, 1);
      EXPECT_EQ(o.package->failure, ReadFailure::EntryCount) << o.package->failureReason();
      EXPECT_LE(o.package->entryCount, kMaxEntries);
    }
  }
}

TEST(PackageReader, FileOf2GiBIsRefusedBeforeAnyRead) {
  test::ScratchDirectory scratch;
  std::filesystem::path path = scratch.path() / "huge.exe";
  test::writeFile(path, FixturePackage().build());
  // The size is exactly kMaxPackageFileSize, so the limit itself is already refused. Growing the
  // file puts zeros where the trailer was, and TooLarge is still the answer because the size is
  // checked first.
  std::filesystem::resize_file(path, static_cast<uintmax_t>(kMaxPackageFileSize));  // sparse
  auto package = std::make_unique<Package>();
  EXPECT_EQ(package->open(path.string().c_str()), 1);
  EXPECT_EQ(package->failure, ReadFailure::TooLarge);
}

TEST(PackageReader, MissingFileIsRefused) {
  auto package = std::make_unique<Package>();
  EXPECT_EQ(package->open("/nonexistent/morla/setup.exe"), 1);
  EXPECT_EQ(package->failure, ReadFailure::CannotOpen);
}

}  // namespace
}  // namespace morla
