// The installation log: whole lines with the time, appended, a line end
// before a run that follows a cut-off one, and nothing after a failed write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <memory>
#include <regex>
#include <string>

#include "frontend/install_log.h"
#include "package_fixture.h"

namespace morla {
namespace {

using test::ScratchDirectory;

std::string contents(const char* path) {
  test::Bytes bytes = test::readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// Twenty characters in the log, the blank at the end included. It checks the shape of the time,
// not its value.
const char kTime[] = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )";

TEST(InstallLog, WholeLinesAppendedWithTheTime) {
  ScratchDirectory scratch;
  {
    // Two objects, the first destroyed before the second opens the file, stand for two runs of the
    // program.
    auto log = std::make_unique<InstallLog>();
    ASSERT_TRUE(log->open("setup.log"));
    log->write("File: ", "docs\\a.txt");
    // A text never breaks its line, and UTF-8 goes as it is.
    log->write("Message: ", "two\r\nlines\tand \xd0\x96");
  }
  {
    auto log = std::make_unique<InstallLog>();
    ASSERT_TRUE(log->open("setup.log"));
    log->write("Exit code: ", "0");
  }
  // CR, LF and tab each turn into one blank, so "two\r\nlines" has two blanks in the middle.
  // regex_match() has to cover the whole file, so an extra line would fail too.
  std::string expected = std::string(kTime) + R"(File: docs\\a\.txt\r\n)" + kTime +
                         "Message: two  lines and \xd0\x96\\r\\n" + kTime + R"(Exit code: 0\r\n)";
  EXPECT_TRUE(std::regex_match(contents("setup.log"), std::regex(expected))) << contents("setup.log");
}

TEST(InstallLog, ARunAfterACutOffLineStartsOnANewLine) {
  ScratchDirectory scratch;
  const struct {
    const char* before;
    // The line end the log must add before its own first line: none for an empty file or one that
    // ends in a whole line.
    const char* between;
  } cases[] = {{"", ""}, {"2026-12-18 10:00:00 Exit code: 0\r\n", ""}, {"2026-12-18 10:00:00 File: a.t", "\r\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    test::writeFile("setup.log", test::bytesOf(c.before));
    auto log = std::make_unique<InstallLog>();
    ASSERT_TRUE(log->open("setup.log"));
    log->write("Exit code: ", "4");
    // A second line shows that the added line end comes once per run, not before each write.
    log->write("Exit code: ", "5");
    std::string text = contents("setup.log");
    // Escapes the characters of the old text that mean something in a regex, so "a.t" becomes
    // "a\.t" and matches itself alone.
    std::string expected = std::regex_replace(std::string(c.before) + c.between, std::regex(R"([\\.()\[\]])"), R"(\$&)") +
                           kTime + R"(Exit code: 4\r\n)" + kTime + R"(Exit code: 5\r\n)";
    EXPECT_TRUE(std::regex_match(text, std::regex(expected))) << text;
  }
}

// A full disk cuts one line; the log stops there, and the next run's first
// line starts on a line of its own.
TEST(InstallLog, AFullDiskStopsTheLogAfterTheCutLine) {
  ScratchDirectory scratch;
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default this signal kills the process when a write passes the size limit. Ignored, the
  // write fails with an error instead, as on a full disk.
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  {
    auto log = std::make_unique<InstallLog>();
    ASSERT_TRUE(log->open("setup.log"));
    log->write("File: ", "a.txt");
    struct rlimit small = saved;
    // The first line takes 20 + 6 + 5 + 2 = 33 bytes. The second would need 68, so the limit cuts
    // it after 27, just past the first letter of the name.
    small.rlim_cur = 60;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    log->write("File: ", "a-name-long-enough-to-pass-the-limit.txt");
    // Lifted before the next write, so "b.txt" can be missing only because the log stopped itself.
    // The hard limit was left alone, which is what allows raising the soft one again.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    log->write("File: ", "b.txt");
  }
  signal(SIGXFSZ, previous);
  std::string text = contents("setup.log");
  EXPECT_EQ(text.size(), 60u);
  EXPECT_EQ(text.find("b.txt"), std::string::npos);

  auto log = std::make_unique<InstallLog>();
  ASSERT_TRUE(log->open("setup.log"));
  log->write("Exit code: ", "0");
  // Skips the 60 bytes of the first run; the new run has to begin by ending the cut line.
  std::string next = contents("setup.log").substr(60);
  EXPECT_TRUE(std::regex_match(next, std::regex(std::string(R"(\r\n)") + kTime + R"(Exit code: 0\r\n)"))) << next;
}

TEST(InstallLog, ALogThatCannotBeOpenedWritesNothing) {
  ScratchDirectory scratch;
  auto log = std::make_unique<InstallLog>();
  EXPECT_FALSE(log->open("missing-folder/setup.log"));
  EXPECT_FALSE(log->isOpen());
  // Writing to a log that never opened must do nothing and must not create the folder.
  log->write("File: ", "a.txt");
  EXPECT_FALSE(std::filesystem::exists("missing-folder"));
}

}  // namespace
}  // namespace morla
