// Requirement checks over the POSIX platform body: files in a stand-in system
// directory, compared by presence or by their last-access date in UTC.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "package_fixture.h"
#include "platform/system_info.h"
#include "runtime/requirements.h"

namespace morla {
namespace {

namespace fs = std::filesystem;

// Seconds since 1970 for a UTC calendar time.
time_t utc(int year, int month, int day, int hour, int minute, int second) {
  struct tm parts = {};
  // A tm counts years from 1900 and months from 0, so December 1998 becomes 98 and 11.
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // timegm reads the fields as UTC whatever TZ says; mktime would shift the expected times by the
  // local zone.
  return timegm(&parts);
}

// Sets the access time alone: times[0] is the access time, and UTIME_OMIT in times[1] keeps the
// modification time. A failed assertion here leaves only this helper, and the calling test goes
// on.
void setAccessTime(const fs::path& path, time_t when) {
  struct timespec times[2];
  times[0].tv_sec = when;
  times[0].tv_nsec = 0;
  times[1].tv_sec = 0;
  times[1].tv_nsec = UTIME_OMIT;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A scratch folder with a "system32" stand-in that MORLA_SYSTEM_DIRECTORY
// names for the test's life, and a package whose requirements the test sets.
class RequirementChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("MORLA_SYSTEM_DIRECTORY");
    hadOld_ = old != nullptr;
    // Copied at once, because the setenv below may invalidate the pointer from getenv. hadOld_
    // keeps an empty value apart from an unset one, so that TearDown can restore either.
    if (hadOld_) old_ = old;
    system_ = scratch_.path() / "system32";
    fs::create_directories(system_ / "sub");
    setenv("MORLA_SYSTEM_DIRECTORY", system_.c_str(), 1);
  }
  void TearDown() override {
    if (hadOld_) {
      setenv("MORLA_SYSTEM_DIRECTORY", old_.c_str(), 1);
    } else {
      unsetenv("MORLA_SYSTEM_DIRECTORY");
    }
  }

  // An access time of 0 leaves the file's times as written. The content holds no version resource,
  // so a requirement with a version is compared with the file's date.
  fs::path addFile(const fs::path& path, time_t accessed = 0) {
    test::writeFile(path, test::bytesOf("no version resource"));
    if (accessed != 0) setAccessTime(path, accessed);
    return path;
  }

  // Replaces the package's whole list. Nothing here checks the count, so pass at most
  // kMaxRequirements items; snprintf cuts a text that is too long for its field.
  void require(const std::vector<std::pair<std::string, std::string>>& items) {
    package_->requirementCount = 0;
    for (const auto& [key, version] : items) {
      RuntimeRequirement& r = package_->requirements[package_->requirementCount++];
      snprintf(r.key, sizeof r.key, "%s", key.c_str());
      snprintf(r.version, sizeof r.version, "%s", version.c_str());
    }
  }

  test::ScratchDirectory scratch_;
  fs::path system_;
  std::unique_ptr<Package> package_ = std::make_unique<Package>();

 private:
  bool hadOld_ = false;
  std::string old_;
};

// The requirements are alternatives: one that holds is enough, and an empty list gives 0.
// present.dll with "9.9" or "1.0" does not hold, since neither text is its access date, while the
// same file without a version only has to be there.
TEST_F(RequirementChecks, AnyOneHoldsInListOrder) {
  addFile(system_ / "present.dll");
  addFile(scratch_.path() / "elsewhere.dll");
  const std::pair<std::string, std::string> missingFile{"missing.dll", ""};
  const std::pair<std::string, std::string> presentFile{"present.dll", ""};
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> items;
    int expected;
  };
  const Case cases[] = {
      {"no requirements", {}, 0},
      {"only the last of five holds",
       {{"#Software\\Morla\\Runtime", ""}, {"~Software\\Morla\\Runtime", ""}, missingFile,
        {"present.dll", "9.9"}, presentFile},
       1},
      {"the first holds", {presentFile, missingFile, missingFile}, 1},
      {"none of five holds",
       {missingFile, {"present.dll", "1.0"}, {"elsewhere.dll", ""}, {"#Software", ""}, {"~Software", ""}},
       0},
  };
  for (const Case& c : cases) {
    require(c.items);
    EXPECT_EQ(package_->requirementsSatisfied(), c.expected) << c.what;
  }
}

// Keys are paths below the system directory, written with either slash. Subfolders are not
// searched, so nested.dll is found only with sub in front of it.
TEST_F(RequirementChecks, FilesInTheSystemDirectory) {
  addFile(system_ / "present.dll");
  addFile(system_ / "sub" / "nested.dll");
  addFile(scratch_.path() / "elsewhere.dll");
  struct Case {
    const char* key;
    const char* version;
    int expected;
  };
  const Case cases[] = {
      {"present.dll", "", 1},
      {"missing.dll", "", 0},
      {"sub\\nested.dll", "", 1},
      {"sub/nested.dll", "", 1},
      {"nested.dll", "", 0},
      {"sub", "", 0},  // a folder does not open as a file
      {"elsewhere.dll", "", 0},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    require({{c.key, c.version}});
    EXPECT_EQ(package_->checkRequirement(0), c.expected) << c.key;
  }
}

TEST_F(RequirementChecks, NoVersionResourceComparesTheLastAccessDateInUtc) {
  // Late on the last day of 1998 in UTC is already 1999 in Tokyo: the date
  // must never pass through local time.
  addFile(system_ / "eve.dll", utc(1998, 12, 31, 23, 59, 59));
  // Midnight at the start of 3 March in UTC is still 2 March under PST8PDT, so the 3/2 row would
  // hold if local time were used. eve.dll, one second before midnight, does the same for zones
  // ahead of UTC.
  addFile(system_ / "march.dll", utc(1999, 3, 3, 0, 0, 0));
  addFile(system_ / "sub" / "dated.dll", utc(2024, 10, 15, 12, 0, 0));
  const char* zones[] = {"UTC0", "JST-9", "PST8PDT"};
  struct Case {
    const char* key;
    const char* version;
    int expected;
  };
  // The version must equal the date text exactly: no leading zeros, no two-digit year and no
  // blanks around it.
  const Case cases[] = {
      {"eve.dll", "12/31/1998", 1},
      {"eve.dll", "1/1/1999", 0},
      {"eve.dll", "12/31/98", 0},
      {"eve.dll", "12/31/1998 ", 0},
      {"eve.dll", " 12/31/1998", 0},
      {"march.dll", "3/3/1999", 1},
      {"march.dll", "03/03/1999", 0},
      {"march.dll", "3/2/1999", 0},
      {"sub\\dated.dll", "10/15/2024", 1},
      {"missing.dll", "12/31/1998", 0},
  };
  std::string oldZone = std::getenv("TZ") != nullptr ? std::getenv("TZ") : "";
  for (const char* zone : zones) {
    setenv("TZ", zone, 1);
    // Makes the C library take up the new TZ before the checks run.
    tzset();
    for (const Case& c : cases) {
      require({{c.key, c.version}});
      EXPECT_EQ(package_->checkRequirement(0), c.expected) << c.key << " = '" << c.version << "' in " << zone;
    }
  }
  if (oldZone.empty()) {
    unsetenv("TZ");
  } else {
    setenv("TZ", oldZone.c_str(), 1);
  }
  tzset();
}

TEST_F(RequirementChecks, LastAccessDateFormat) {
  struct Case {
    time_t when;
    const char* expected;
  };
  // The rows cross a year's end, take the leap day of 2000, and go one second past 2147483647, the
  // largest signed 32-bit time, which falls on 3:14:07 of 19 January 2038.
  const Case cases[] = {
      {utc(1998, 12, 31, 23, 59, 59), "12/31/1998"},
      {utc(1999, 1, 1, 0, 0, 0), "1/1/1999"},
      {utc(2000, 2, 29, 12, 0, 0), "2/29/2000"},
      {utc(2038, 1, 19, 3, 14, 8), "1/19/2038"},
  };
  fs::path path = addFile(system_ / "dated.dll");
  for (const Case& c : cases) {
    setAccessTime(path, c.when);
    platform::File file = platform::File::openRead(path.c_str());
    char text[256] = "untouched";
    ASSERT_TRUE(platform::lastAccessDate(file, text, sizeof text));
    EXPECT_STREQ(text, c.expected);
    // A short store keeps a terminated prefix.
    char small[4];
    ASSERT_TRUE(platform::lastAccessDate(file, small, sizeof small));
    // Four bytes hold three characters and the terminator, so "12/31/1998" becomes "12/" and the
    // call still returns true.
    EXPECT_EQ(std::string(small), std::string(c.expected).substr(0, 3));
  }
  platform::File closed;
  char text[16] = "kept";
  EXPECT_FALSE(platform::lastAccessDate(closed, text, sizeof text));
  EXPECT_STREQ(text, "kept");
}

TEST_F(RequirementChecks, NoFileVersionLeavesTheTextAlone) {
  fs::path path = addFile(system_ / "plain.dll");
  char text[256] = "as it was";
  readFileVersion(path.c_str(), text, sizeof text);
  EXPECT_STREQ(text, "as it was");
}

TEST_F(RequirementChecks, OutOfRangeIndexOrOverlongPathsHoldNothing) {
  addFile(system_ / "present.dll");
  require({{"present.dll", ""}});
  EXPECT_EQ(package_->checkRequirement(0), 1);
  // Index 1 is inside the array but past the count of 1, while -1 and kMaxRequirements are outside
  // the array itself.
  EXPECT_EQ(package_->checkRequirement(1), 0);
  EXPECT_EQ(package_->checkRequirement(-1), 0);
  EXPECT_EQ(package_->checkRequirement(kMaxRequirements), 0);

  // A system directory that fills its whole store, and a longest key after it.
  std::string longKey(kMaxRequirementItem, 'k');
  require({{longKey, ""}});
  for (size_t length : {size_t{200}, size_t{259}, size_t{260}, size_t{4000}}) {
    // The slash counts toward the length, so 200 gives "/" and 199 letters. No such folder is
    // made, so the check has to end in 0 however long the joined path gets.
    std::string directory = "/" + std::string(length - 1, 'd');
    setenv("MORLA_SYSTEM_DIRECTORY", directory.c_str(), 1);
    EXPECT_EQ(package_->checkRequirement(0), 0) << length;
  }
  setenv("MORLA_SYSTEM_DIRECTORY", system_.c_str(), 1);
}

TEST_F(RequirementChecks, ReadFromAnOpenedPackage) {
  addFile(system_ / "sub" / "runtime.dll", utc(2001, 9, 9, 1, 46, 40));
  test::FixturePackage fixture;
  fixture.entries.push_back(test::FixtureEntry::file("readme.txt", test::bytesOf("hello")));
  // Only the third item holds: its file was last accessed at 1:46:40 UTC on 9 September 2001,
  // which reads as 9/9/2001. Indexes follow the order of the list.
  fixture.strings[6] = "#Software\\Maker;missing.dll=1.0;sub\\runtime.dll=9/9/2001";
  test::OpenedPackage opened(fixture.build());
  ASSERT_EQ(opened.result, 0);
  ASSERT_EQ(opened.package->requirementCount, 3);
  EXPECT_EQ(opened.package->requirementsSatisfied(), 1);
  EXPECT_EQ(opened.package->checkRequirement(0), 0);
  EXPECT_EQ(opened.package->checkRequirement(1), 0);
  EXPECT_EQ(opened.package->checkRequirement(2), 1);
}

}  // namespace
}  // namespace morla
