// The stub's command line: the -REBOOT option that resumes an interrupted
// installation, and the arguments after the program's name.
#include <gtest/gtest.h>

#include <string>

#include "frontend/command_line.h"

namespace morla {
namespace {

TEST(CommandLine, RebootOption) {
  struct Case {
    const char* line;
    bool resume;
  } cases[] = {{"", false},           {"-REBOOT", true},       {"-reboot", true},
               {"-X -REBOOT", true},  {"SETUP-REBOOT", true},  {"-REBOOT ", false},
               {"-REBOOT -X", false}, {"-REBOOTS", false},     {"--REBOOT", true},
               {"REBOOT", true},      {"-RE BOOT", false}};
  for (const Case& c : cases) EXPECT_EQ(hasRebootOption(c.line), c.resume) << "'" << c.line << "'";
  std::string longLine(5000, 'x');
  EXPECT_TRUE(hasRebootOption((longLine + " -REBOOT").c_str()));
}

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

}  // namespace
}  // namespace morla
