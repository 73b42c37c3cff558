// install() from extraction through the runtime stage to the setup command,
// by outcome, with a stand-in runtime stage and scripted prompts.
#include <gtest/gtest.h>

#include "package_fixture.h"
#include "string_ids.h"

namespace morla {
namespace {

using test::FixtureEntry;
using test::FakeRuntime;
using test::FixturePackage;

TEST(Install, SequenceByOutcome) {
  struct Case {
    const char* what;
    const char* requirements;
    // installs is what the stage reports for its install attempt, and holdsAfterInstall is whether
    // the requirements then hold. They differ when a script ends normally without bringing the
    // runtime.
    bool satisfied, installs, holdsAfterInstall, answer;
    bool conflictCancelled;
    bool damaged;
    InstallResult expected;
    bool setupRuns;
    int questions;
    // A reported install is checked again, which makes two checks; a failed one leads straight to
    // the question after one check. Cancelled or damaged extractions never get as far as the
    // first.
    int checks, installsTried;  // the runtime is looked for only after a whole extraction
  } cases[] = {
      {"no requirements", "", false, false, true, false, false, false, InstallResult::Completed, true, 0, 0, 0},
      {"requirements hold", "k.dll;", true, false, true, false, false, false, InstallResult::Completed, true, 0, 1, 0},
      {"runtime installed", "k.dll;", false, true, true, false, false, false, InstallResult::Completed, true, 0, 2, 1},
      // The script ran to its end, and still no requirement holds.
      {"script ran, runtime still missing, continue", "k.dll;", false, true, false, true, false, false,
       InstallResult::Completed, true, 1, 2, 1},
      {"script ran, runtime still missing, stop", "k.dll;", false, true, false, false, false, false,
       InstallResult::RuntimeDeclined, false, 1, 2, 1},
      {"runtime missing, continue", "k.dll;", false, false, true, true, false, false, InstallResult::Completed, true, 1,
       1, 1},
      {"runtime missing, stop", "k.dll;", false, false, true, false, false, false, InstallResult::RuntimeDeclined,
       false, 1, 1, 1},
      {"cancelled in File Exists", "k.dll;", false, false, true, true, true, false, InstallResult::Cancelled, false, 0,
       0, 0},
      {"damaged chunk", "", false, false, true, true, false, true, InstallResult::Failed, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FixturePackage p;
    p.entries = {FixtureEntry::file("a.txt", test::bytesOf("a"))};
    // Flipping all bits of one byte changes it whatever its value. The package still opens, as the
    // assertion below requires, so the damage is met during extraction.
    if (c.damaged) p.entries[0].chunks[0][3] ^= 0xFF;
    // As the cases use them, string 1 is the setup command and string 6 the list of required
    // files; an empty list skips the runtime stage.
    p.strings[1] = "setup.exe /quiet";
    p.strings[6] = c.requirements;
    test::OpenedPackage opened(p.build());
    ASSERT_EQ(opened.result, 0);
    test::ScriptedPrompts& prompts = opened.prompts;
    prompts.yesNoAnswer = c.answer;
    FakeRuntime runtime;
    runtime.satisfied = c.satisfied;
    runtime.installs = c.installs;
    runtime.holdsAfterInstall = c.holdsAfterInstall;
    // Has to be set before install(). The stage is a local of this loop turn, so the package
    // mustn't use it later.
    opened.package->setRuntimeStage(&runtime);
    if (c.conflictCancelled) {
      // The old file makes the extraction of a.txt run into a conflict, which the one scripted
      // choice then cancels.
      test::writeFile("a.txt", test::bytesOf("old"));
      prompts.choices = {ConflictChoice::Cancelled};
    }
    EXPECT_EQ(opened.package->install(), c.expected);
    // Checked in each case, so a setup command that starts after a refusal, a cancellation or a
    // failed extraction is caught.
    EXPECT_EQ(prompts.ran.size(), c.setupRuns ? 1u : 0u);
    if (c.setupRuns) {
      EXPECT_EQ(prompts.ran[0], "setup.exe /quiet");
    }
    EXPECT_EQ(prompts.yesNoQuestions, c.questions);
    EXPECT_EQ(runtime.checks, c.checks);
    EXPECT_EQ(runtime.installsTried, c.installsTried);
    if (c.questions == 1) {
      // at() makes a missing message fail the test cleanly instead of reading past the end of the
      // list.
      const auto& m = prompts.messages.at(0);
      EXPECT_EQ(m.owner, MessageOwner::MainWindow);
      EXPECT_EQ(m.text, "Runtime download failed.  Continue installation?");
      EXPECT_EQ(m.caption, "Error");
      EXPECT_EQ(m.buttons, MessageButtons::YesNo);
    }
  }
}

// Unattended, nobody judges whether the program works without its runtime:
// the installation stops before the setup command and says why in the log.
TEST(Install, UnattendedStopsWhenTheRuntimeIsStillMissing) {
  // Both ways to end without the runtime, a failed install and one that changed nothing, must stop
  // the run alike.
  for (bool installs : {false, true}) {
    SCOPED_TRACE(installs ? "script ran, runtime still missing" : "runtime not installed");
    FixturePackage p;
    p.entries = {FixtureEntry::file("a.txt", test::bytesOf("a"))};
    p.strings[1] = "setup.exe";
    p.strings[6] = "k.dll;";
    test::OpenedPackage opened(p.build());
    ASSERT_EQ(opened.result, 0);
    opened.package->unattended = true;
    // A yes would let the installation go on, so if the question were asked after all, the result
    // would be Completed and the test would fail.
    opened.prompts.yesNoAnswer = true;
    FakeRuntime runtime;
    runtime.installs = installs;
    runtime.holdsAfterInstall = false;
    opened.package->setRuntimeStage(&runtime);
    InstallResult result = opened.package->install();
    EXPECT_EQ(result, InstallResult::RuntimeDeclined);
    EXPECT_EQ(opened.package->exitCode(result), 5u);
    EXPECT_EQ(opened.prompts.yesNoQuestions, 0);
    EXPECT_TRUE(opened.prompts.ran.empty());
    // The log line is the question's caption and text joined by a colon, and it must be the last
    // one written.
    EXPECT_EQ(opened.prompts.logLines.back(), "Error: Runtime download failed.  Continue installation?");
  }
}

// The exit code of an unattended run: the table deployment tools read.
TEST(Install, ExitCodes) {
  // A failed run takes its code from failureMessage: 1 for damage, 4 for a file that couldn't be
  // created or written, 6 for a setup command that didn't start. A completed run passes on setup's
  // own code unless that is 0; then restartNeeded turns it into 3010. Setup's 9 therefore wins
  // over a pending restart.
  struct Case {
    const char* what;
    InstallResult result;
    int failureMessage;
    bool setupRan;
    // The full 32 bits are kept: 70000 cut to a byte would come out as 112.
    uint32_t setupExitCode;
    bool restartNeeded;
    uint32_t expected;
  } cases[] = {
      {"installed, no setup command", InstallResult::Completed, 0, false, 0, false, 0},
      {"installed, setup ended 0", InstallResult::Completed, 0, true, 0, false, 0},
      {"setup's own code", InstallResult::Completed, 0, true, 7, false, 7},
      {"setup's code beyond a byte", InstallResult::Completed, 0, true, 70000, false, 70000},
      {"setup asks for a restart", InstallResult::Completed, 0, true, 3010, false, 3010},
      {"runtime asks for a restart", InstallResult::Completed, 0, true, 0, true, 3010},
      {"setup's failure over a restart", InstallResult::Completed, 0, true, 9, true, 9},
      {"damaged", InstallResult::Failed, IDS_CORRUPTED, false, 0, false, 1},
      {"file not created", InstallResult::Failed, IDS_CREATE_FAILED, false, 0, false, 4},
      {"file not written", InstallResult::Failed, IDS_WRITE_FAILED, false, 0, false, 4},
      {"setup not started", InstallResult::Failed, IDS_SETUP_NOT_STARTED, false, 0, false, 6},
      {"runtime missing", InstallResult::RuntimeDeclined, 0, false, 0, false, 5},
      {"cancelled", InstallResult::Cancelled, 0, false, 0, false, 1602},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new package for each case, never opened: exitCode() works from the result and these four
    // fields, and nothing carries over from the case before.
    auto package = std::make_unique<Package>();
    package->failureMessage = c.failureMessage;
    package->setupRan = c.setupRan;
    package->setupExitCode = c.setupExitCode;
    package->restartNeeded = c.restartNeeded;
    EXPECT_EQ(package->exitCode(c.result), c.expected);
  }
}

TEST(Install, SetupCommandThatCannotStartIsAFailure) {
  FixturePackage p;
  p.strings[1] = "missing-program.exe";
  test::OpenedPackage opened(p.build());
  ASSERT_EQ(opened.result, 0);
  // The prompts then report that the command didn't start, in place of recording a run. The files
  // are in place by this time, and the result must still be Failed.
  opened.prompts.commandsFailToStart = true;
  EXPECT_EQ(opened.package->install(), InstallResult::Failed);
  EXPECT_EQ(opened.prompts.status, "The setup command could not be started.");
}

TEST(Install, EmptySetupCommandStartsNothing) {
  // The default fixture has no setup command, and installing it counts as complete.
  test::OpenedPackage opened(FixturePackage{}.build());
  ASSERT_EQ(opened.result, 0);
  EXPECT_EQ(opened.package->install(), InstallResult::Completed);
  EXPECT_TRUE(opened.prompts.ran.empty());
}

}  // namespace
}  // namespace morla
