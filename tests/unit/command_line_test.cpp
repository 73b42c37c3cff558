// The stub's command line: the -REBOOT option that resumes an interrupted
// installation, and the arguments after the program's name, in 8-bit text
// and in the UTF-16 that Windows hands over.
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

// The same rules on wide text, where a character beyond ASCII must never pass
// for the ASCII one in its low byte (U+0152 ends in 'R', U+0120 in a blank).
TEST(CommandLine, WideLinesKeepEveryCharacterWhole) {
  struct RebootCase {
    const wchar_t* line;
    bool resume;
  } rebootCases[] = {{L"-REBOOT", true},
                     {L"-reboot", true},
                     {L"\u00e9t\u00e9 -REBOOT", true},
                     {L"-\u0152EBOOT", false},
                     {L"-\uff32EBOOT", false},
                     {L"\uff0dREBOOT", false},
                     {L"-REBOOT\u3000", false}};
  for (const RebootCase& c : rebootCases) {
    EXPECT_EQ(hasRebootOption(c.line), c.resume) << "case " << &c - rebootCases;
  }

  struct ArgumentsCase {
    const wchar_t* full;
    const wchar_t* arguments;
  } argumentCases[] = {
      {L"\"C:\\\u0420\u0443\u0441\\setup.exe\" -REBOOT", L"-REBOOT"},
      {L"\u65e5\u672c\u8a9e.exe -REBOOT", L"-REBOOT"},
      {L"setup\u0120x.exe -REBOOT", L"-REBOOT"},
      {L"setup.exe\t\t-x", L"-x"},
      {L"\"unterminated \U0001F600", L""},
  };
  for (const ArgumentsCase& c : argumentCases) {
    EXPECT_EQ(std::wstring(skipProgramName(c.full)), std::wstring(c.arguments))
        << "case " << &c - argumentCases;
  }
}

}  // namespace
}  // namespace morla
