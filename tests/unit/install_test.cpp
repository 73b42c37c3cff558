// The installation sequence and the small pieces around it: password hash,
// target directory, command line, status line and progress numbers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "frontend/command_line.h"
#include "frontend/progress_values.h"
#include "frontend/shared_state.h"
#include "package_fixture.h"

namespace morla {
namespace {

namespace fs = std::filesystem;
using test::FixtureEntry;
using test::FixturePackage;

class FakeRuntime : public RuntimeStage {
 public:
  bool satisfied = false;
  bool installs = false;
  int checks = 0;
  int installs_tried = 0;
  bool requirementsSatisfied(Package&) override {
    ++checks;
    return satisfied;
  }
  bool installRuntime(Package&) override {
    ++installs_tried;
    return installs;
  }
};

TEST(Install, SequenceByOutcome) {
  struct Case {
    const char* what;
    const char* requirements;
    bool satisfied, installs, answer;
    bool conflictCancelled;
    bool damaged;
    InstallResult expected;
    bool setupRuns;
    int questions;
  } cases[] = {
      {"no requirements", "", false, false, false, false, false, InstallResult::Completed, true, 0},
      {"requirements hold", "k.dll;", true, false, false, false, false, InstallResult::Completed, true, 0},
      {"runtime installed", "k.dll;", false, true, false, false, false, InstallResult::Completed, true, 0},
      {"runtime missing, continue", "k.dll;", false, false, true, false, false, InstallResult::Completed, true, 1},
      {"runtime missing, stop", "k.dll;", false, false, false, false, false, InstallResult::RuntimeDeclined,
       false, 1},
      {"cancelled in File Exists", "k.dll;", false, false, true, true, false, InstallResult::Cancelled, false, 0},
      {"damaged chunk", "", false, false, true, false, true, InstallResult::Failed, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FixturePackage p;
    p.entries = {FixtureEntry::file("a.txt", test::bytesOf("a"))};
    // Changes a byte inside the stored chunk, leaving the package itself able to open.
    if (c.damaged) p.entries[0].chunks[0][3] ^= 0xFF;
    p.strings[1] = "setup.exe /quiet";
    p.strings[6] = c.requirements;
    test::OpenedPackage opened(p.build());
    ASSERT_EQ(opened.result, 0);
    test::ScriptedPrompts& prompts = opened.prompts;
    prompts.yesNoAnswer = c.answer;
    FakeRuntime runtime;
    runtime.satisfied = c.satisfied;
    runtime.installs = c.installs;
    opened.package->setRuntimeStage(&runtime);
    if (c.conflictCancelled) {
      // Written after the package is opened and before install(), so the extraction finds a file
      // of the same name in its way.
      test::writeFile("a.txt", test::bytesOf("old"));
      prompts.choices = {ConflictChoice::Cancelled};
    }
    EXPECT_EQ(opened.package->install(), c.expected);
    EXPECT_EQ(prompts.ran.size(), c.setupRuns ? 1u : 0u);
    // The setup command must come through exactly as stored, with its arguments.
    if (c.setupRuns) {
      EXPECT_EQ(prompts.ran[0], "setup.exe /quiet");
    }
    EXPECT_EQ(prompts.yesNoQuestions, c.questions);
    if (c.questions == 1) {
      const auto& m = prompts.messages.at(0);
      EXPECT_EQ(m.owner, MessageOwner::MainWindow);
      EXPECT_EQ(m.text, "Runtime download failed.  Continue installation?");
      EXPECT_EQ(m.caption, "Error");
      EXPECT_EQ(m.buttons, MessageButtons::YesNo);
    }
  }
}

TEST(Install, SetupCommandThatCannotStartIsAFailure) {
  FixturePackage p;
  p.strings[1] = "missing-program.exe";
  test::OpenedPackage opened(p.build());
  ASSERT_EQ(opened.result, 0);
  opened.prompts.commandsFailToStart = true;
  EXPECT_EQ(opened.package->install(), InstallResult::Failed);
  EXPECT_EQ(opened.prompts.status, "The setup command could not be started.");
}

TEST(Install, EmptySetupCommandStartsNothing) {
  test::OpenedPackage opened(FixturePackage{}.build());
  ASSERT_EQ(opened.result, 0);
  EXPECT_EQ(opened.package->install(), InstallResult::Completed);
  EXPECT_TRUE(opened.prompts.ran.empty());
}

TEST(PasswordHash, KnownAnswers) {
  // Takes the seed as a parameter, so the algorithm can be checked from zero apart from the
  // program's own seed.
  auto hash = [](uint32_t seed, const char* text) {
    return hashPasswordFrom(seed, reinterpret_cast<const uint8_t*>(text),
                            static_cast<uint32_t>(std::strlen(text)));
  };
  // Published values of the one-at-a-time hash started from zero.
  EXPECT_EQ(hash(0, "a"), 0xca2e9442u);
  EXPECT_EQ(hash(0, "The quick brown fox jumps over the lazy dog"), 0x519e91f5u);
  // hashPassword() must be the same algorithm started from kHashSeed. The length is passed
  // separately, so the terminating zero isn't hashed.
  EXPECT_EQ(hashPassword(reinterpret_cast<const uint8_t*>("Secret"), 6), hash(kHashSeed, "Secret"));
  // Passwords that differ only in case must not hash alike.
  EXPECT_NE(hash(kHashSeed, "secret"), hash(kHashSeed, "Secret"));
  // Null is accepted when the length is 0, and an empty password still has a hash other than zero.
  EXPECT_NE(hashPassword(nullptr, 0), 0u);
}

// The package's own default comes first, then TEMP, then TMP, and with none of them the proposal
// is empty. A lone dot from either the package or the environment is replaced by the full path of
// the current directory.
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
    // Null in the table means the variable is unset, which is not the same as set to an empty
    // text.
    c.temp ? setenv("TEMP", c.temp, 1) : unsetenv("TEMP");
    c.tmp ? setenv("TMP", c.tmp, 1) : unsetenv("TMP");
    auto package = std::make_unique<Package>();
    std::strcpy(package->targetDirectory, c.packageDefault);
    package->resolveTargetDirectory();
    EXPECT_EQ(package->targetDirectory, c.expected) << "default '" << c.packageDefault << "'";
  }
  // 300 characters don't fit the directory field. The proposal must be empty rather than a path
  // cut short, which could name some other folder.
  setenv("TEMP", std::string(300, 'x').c_str(), 1);
  unsetenv("TMP");
  auto package = std::make_unique<Package>();
  package->resolveTargetDirectory();
  EXPECT_STREQ(package->targetDirectory, "");  // too long to fit: not proposed
  // The environment belongs to the whole process, so the overlong value would otherwise reach
  // later tests.
  unsetenv("TEMP");
}

// The line counts when its very end reads REBOOT in either case shown. What stands before it
// doesn't matter, so "SETUP-REBOOT" counts, while one blank after it, another option or an extra S
// makes it fail.
TEST(CommandLine, RebootOption) {
  struct Case {
    const char* line;
    bool resume;
  } cases[] = {{"", false},           {"-REBOOT", true},       {"-reboot", true},
               {"-X -REBOOT", true},  {"SETUP-REBOOT", true},  {"-REBOOT ", false},
               {"-REBOOT -X", false}, {"-REBOOTS", false},     {"--REBOOT", true},
               {"REBOOT", true},      {"-RE BOOT", false}};
  for (const Case& c : cases) EXPECT_EQ(hasRebootOption(c.line), c.resume) << "'" << c.line << "'";
  // The option is at the end of a line of more than 5000 characters, so a search that looked at a
  // limited first part would miss it.
  std::string longLine(5000, 'x');
  EXPECT_TRUE(hasRebootOption((longLine + " -REBOOT").c_str()));
}

// A quoted program name runs to the closing quote, so the blank in "Program Files" doesn't split
// it. Blanks and tabs after the name are skipped. With no closing quote, the whole line counts as
// the name and the arguments are empty.
TEST(CommandLine, ArgumentsFollowTheProgramName) {
  struct Case {
    const char* full;
    const char* arguments;
  } cases[] = {{"\"C:\\Program Files\\App\\setup.exe\" -REBOOT", "-REBOOT"},
               {"setup.exe   -REBOOT", "-REBOOT"},
               {"setup.exe", ""},
               {"\"unterminated", ""},
               {"\"a b\"\t\t-x -y", "-x -y"}};
  for (const Case& c : cases) EXPECT_STREQ(skipProgramName(c.full), c.arguments) << c.full;
}

TEST(StatusText, LastTextWinsAndLongTextsAreCutCleanly) {
  char shown[kStatusTextCapacity];
  setStatusText("first");
  setStatusText("second");
  copyStatusText(shown);
  EXPECT_STREQ(shown, "second");

  // The longest text that fits beside the terminating zero must come back unchanged, without dots.
  std::string exact(kStatusTextCapacity - 1, 'e');
  setStatusText(exact.c_str());
  copyStatusText(shown);
  EXPECT_EQ(std::string(shown), exact);

  // 13 characters of prefix and 255 of name make 268, more than the status text can hold.
  std::string longer = "  inflating: " + std::string(255, 'p');
  setStatusText(longer.c_str());
  copyStatusText(shown);
  EXPECT_EQ(std::strlen(shown), static_cast<size_t>(kStatusTextCapacity - 1));
  EXPECT_EQ(std::string(shown).substr(0, 20), longer.substr(0, 20));
  // The last three characters before the terminator are replaced by dots, so the cut text still
  // fills the capacity exactly.
  EXPECT_EQ(std::string(shown).substr(kStatusTextCapacity - 4), "...");
}

TEST(StatusText, RepaintIsRequestedForEveryChange) {
  // Static because a lambda without captures can't reach a local variable. It is set to zero
  // separately since a static keeps its value when the test is repeated in one process.
  static int repaints;
  repaints = 0;
  setRepaintHook([] { ++repaints; });
  setStatusText("x");
  // Sets a value and a text but must ask for one repaint only, which makes two in all.
  setProgress(1, 2, "y");
  // Removes the hook so that status changes in later tests don't call it.
  setRepaintHook(nullptr);
  EXPECT_EQ(repaints, 2);
}

// Width and percentage are cut down, not rounded: 2 of 3 gives 66%. Values past the maximum count
// as full; negative values and a maximum of zero or less count as empty. In the last case
// 2000000000 * 300 is far beyond 32 bits, so the product needs a wider type to give 285 and 95%.
TEST(Progress, FillAndPercentage) {
  struct Case {
    int32_t value, maximum;
    int32_t filled;
    const char* text;
  } cases[] = {{0, 0, 0, "0%"},      {5, 0, 0, "0%"},      {1, 3, 100, "33%"},
               {2, 3, 200, "66%"},   {3, 3, 300, "100%"},  {7, 3, 300, "100%"},
               {-4, 3, 0, "0%"},     {5, -1, 0, "0%"},
               {2000000000, 2100000000, 285, "95%"}};
  for (const Case& c : cases) {
    ProgressSnapshot s = computeProgress(c.value, c.maximum, 300);
    EXPECT_EQ(s.filledWidth, c.filled) << c.value << "/" << c.maximum;
    EXPECT_STREQ(s.text, c.text) << c.value << "/" << c.maximum;
  }
  setProgress(3, 3, "done");
  // The width is set after the progress, and the snapshot must still combine both, so the order of
  // the two calls doesn't matter.
  progressValues.setWidth(300);
  ProgressSnapshot s = progressValues.snapshot();
  EXPECT_EQ(s.filledWidth, 300);
  EXPECT_STREQ(s.text, "100%");
  char shown[kStatusTextCapacity];
  // The text given to setProgress() ends up in the same status line that setStatusText() fills.
  copyStatusText(shown);
  EXPECT_STREQ(shown, "done");
}

}  // namespace
}  // namespace morla
