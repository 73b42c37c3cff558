// The installation's last step on its own, as a resumed installation runs it:
// the setup command, and nothing of the sequence before it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "package_fixture.h"
#include "string_ids.h"

namespace morla {
namespace {

using test::FixtureEntry;
using test::FakeRuntime;
using test::FixturePackage;

// A launcher that writes into the command line it was given, as
// CreateProcess may.
class ScribblingHost : public test::ScriptedPrompts {
 public:
  bool runAndWait(char* commandLine, uint32_t* exitCode) override {
    bool started = ScriptedPrompts::runAndWait(commandLine, exitCode);
    commandLine[0] = 'X';
    return started;
  }
};

TEST(SetupCommand, RunsAloneAsAResumedInstallationDoes) {
  struct Case {
    const char* what;
    const char* command;
    bool failsToStart;
    InstallResult expected;
    std::vector<std::string> ran;
    std::string status;
    int failureMessage;
  } cases[] = {
      {"no command", "", false, InstallResult::Completed, {}, "", 0},
      {"command runs", "setup.exe /resume", false, InstallResult::Completed, {"setup.exe /resume"}, "", 0},
      {"command cannot start", "missing.exe", true, InstallResult::Failed, {},
       "The setup command could not be started.", IDS_SETUP_NOT_STARTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FixturePackage p;
    p.entries = {FixtureEntry::file("a.txt", test::bytesOf("a"))};
    p.strings[1] = c.command;
    p.strings[6] = "k.dll;";
    test::OpenedPackage opened(p.build());
    ASSERT_EQ(opened.result, 0);
    opened.prompts.commandsFailToStart = c.failsToStart;
    FakeRuntime runtime;
    opened.package->setRuntimeStage(&runtime);

    EXPECT_EQ(opened.package->runSetupCommand(), c.expected);
    EXPECT_EQ(opened.prompts.ran, c.ran);
    EXPECT_EQ(opened.prompts.status, c.status);
    EXPECT_EQ(opened.package->failureMessage, c.failureMessage);
    // The files are out already: nothing is extracted, no runtime asked for.
    EXPECT_FALSE(std::filesystem::exists("a.txt"));
    EXPECT_EQ(runtime.checks, 0);
    EXPECT_EQ(runtime.installsTried, 0);
    EXPECT_TRUE(opened.prompts.messages.empty());
  }
}

TEST(SetupCommand, TheSettingSurvivesALauncherThatWritesIntoTheLine) {
  FixturePackage p;
  p.strings[1] = "setup.exe /quiet";
  test::OpenedPackage opened(p.build());
  ASSERT_EQ(opened.result, 0);
  ScribblingHost host;
  opened.package->setHost(&host);
  EXPECT_EQ(opened.package->runSetupCommand(), InstallResult::Completed);
  EXPECT_EQ(opened.package->runSetupCommand(), InstallResult::Completed);
  EXPECT_EQ(host.ran, (std::vector<std::string>{"setup.exe /quiet", "setup.exe /quiet"}));
  EXPECT_STREQ(opened.package->setupCommand, "setup.exe /quiet");
}

// The setup command's exit code is kept whole for an unattended run's end
// and logged with the command.
TEST(SetupCommand, ItsExitCodeIsKeptAndLogged) {
  FixturePackage p;
  p.strings[1] = "setup.exe /quiet";
  test::OpenedPackage opened(p.build());
  ASSERT_EQ(opened.result, 0);
  opened.prompts.exitCodes = {70000};
  EXPECT_EQ(opened.package->runSetupCommand(), InstallResult::Completed);
  EXPECT_TRUE(opened.package->setupRan);
  EXPECT_EQ(opened.package->setupExitCode, 70000u);
  EXPECT_EQ(opened.package->exitCode(InstallResult::Completed), 70000u);
  EXPECT_EQ(opened.prompts.logLines,
            (std::vector<std::string>{"Setup command: setup.exe /quiet", "Setup command exit code: 70000"}));
}

}  // namespace
}  // namespace morla
