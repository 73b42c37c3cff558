// The stub's command line: the -REBOOT option that resumes an interrupted
// installation, and the arguments after the program's name, in 8-bit text
// and in the UTF-16 that Windows hands over.
#include <gtest/gtest.h>

#include <string>

#include "frontend/command_line.h"

namespace morla {
namespace {

// The verdicts fit one rule: the text after the last hyphen, or the whole line when it has none,
// must be REBOOT in either case. So SETUP-REBOOT and a bare REBOOT resume, while a blank or
// another option after the word does not.
TEST(CommandLine, RebootOption) {
  struct Case {
    const char* line;
    bool resume;
  } cases[] = {{"", false},           {"-REBOOT", true},       {"-reboot", true},
               {"-X -REBOOT", true},  {"SETUP-REBOOT", true},  {"-REBOOT ", false},
               {"-REBOOT -X", false}, {"-REBOOTS", false},     {"--REBOOT", true},
               {"REBOOT", true},      {"-RE BOOT", false}};
  for (const Case& c : cases) EXPECT_EQ(hasRebootOption(c.line), c.resume) << "'" << c.line << "'";
  // The option ends a line of 5008 characters, so a search that stops early or copies into a short
  // buffer misses it.
  std::string longLine(5000, 'x');
  EXPECT_TRUE(hasRebootOption((longLine + " -REBOOT").c_str()));
}

// A quoted name ends at its closing quote and any other at the first blank; the blanks and tabs
// after it are skipped too. A quote that is never closed takes the whole line, which leaves no
// arguments.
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
  // Fullwidth letters and hyphens must not be folded to their ASCII forms either, and the
  // ideographic space U+3000 after the word spoils the match as an ordinary blank does.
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
    // The message gives the index of the case, found by pointer subtraction, because a narrow
    // stream does not print wide text.
    EXPECT_EQ(hasRebootOption(c.line), c.resume) << "case " << &c - rebootCases;
  }

  // Cut to its low byte, U+0120 would end the name at "setup" and leave "x.exe -REBOOT" as the
  // arguments.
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
    // EXPECT_EQ on two wchar_t pointers would compare addresses; as std::wstring the texts are
    // compared.
    EXPECT_EQ(std::wstring(skipProgramName(c.full)), std::wstring(c.arguments))
        << "case " << &c - argumentCases;
  }
}

// The options as the parser hands them on: flags, and each value's text.
struct Parsed {
  // An unknown part does not clear what was read before it: "/S /X" sets both silent and unknown.
  bool silent, help, resume, unknown;
  const char* directory;
  const char* password;
  const char* log;
};

std::string partText(const LinePart<char>& part) {
  return part.present() ? std::string(part.begin, part.end) : std::string("<none>");
}

// Empty values differ by option: an empty password is accepted, an empty folder is present but
// marks the line unknown, and an empty log is unknown and absent. A quoted value must close and be
// followed by a blank or the end. In "/PASSWORD=\"open /S" the open quote swallows the /S as well,
// so silent stays false.
TEST(CommandLine, Options) {
  struct Case {
    // Resume is judged option by option here, unlike in hasRebootOption: "-REBOOT /S" resumes
    // although the word is not last, and "/S /D=C:\\x-REBOOT" does not, because the ending belongs
    // to the folder.
    const char* line;
    // The folder loses trailing blanks and a surrounding pair of quotes, but a lone quote stays as
    // its text. When the whole option is quoted, the folder ends at the closing quote; a /S after
    // that is not read and makes the line unknown.
    Parsed expected;
  } cases[] = {
      {"", {false, false, false, false, "<none>", "<none>", "<none>"}},
      {"/S", {true, false, false, false, "<none>", "<none>", "<none>"}},
      {"-s", {true, false, false, false, "<none>", "<none>", "<none>"}},
      {"/S /D=C:\\Program Files\\My App", {true, false, false, false, "C:\\Program Files\\My App", "<none>", "<none>"}},
      // The folder is the rest of the line: what looks like options is part of it.
      {"/D=C:\\a /S -REBOOT", {false, false, false, false, "C:\\a /S -REBOOT", "<none>", "<none>"}},
      {"/S /D=C:\\x  \t", {true, false, false, false, "C:\\x", "<none>", "<none>"}},
      {"/D=\"C:\\q r\"", {false, false, false, false, "C:\\q r", "<none>", "<none>"}},
      {"/D=\"", {false, false, false, false, "\"", "<none>", "<none>"}},
      {"/S /D=", {true, false, false, true, "", "<none>", "<none>"}},
      {"/PASSWORD=secret /S", {true, false, false, false, "<none>", "secret", "<none>"}},
      {"/password=\"two words\" /s", {true, false, false, false, "<none>", "two words", "<none>"}},
      {"/PASSWORD= /S", {true, false, false, false, "<none>", "", "<none>"}},
      {"/PASSWORD=\"open /S", {false, false, false, true, "<none>", "<none>", "<none>"}},
      {"/PASSWORD=\"a\"b", {false, false, false, true, "<none>", "<none>", "<none>"}},
      {"/LOG=C:\\logs\\setup.log /S", {true, false, false, false, "<none>", "<none>", "C:\\logs\\setup.log"}},
      {"/LOG=\"C:\\my logs\\a.log\"", {false, false, false, false, "<none>", "<none>", "C:\\my logs\\a.log"}},
      {"/LOG=", {false, false, false, true, "<none>", "<none>", "<none>"}},
      {"/LOG=\"\"", {false, false, false, true, "<none>", "<none>", "<none>"}},
      {"/?", {false, true, false, false, "<none>", "<none>", "<none>"}},
      {"-help", {false, true, false, false, "<none>", "<none>", "<none>"}},
      {"/S /X", {true, false, false, true, "<none>", "<none>", "<none>"}},
      {"/S extra", {true, false, false, true, "<none>", "<none>", "<none>"}},
      {"/SILENT", {false, false, false, true, "<none>", "<none>", "<none>"}},
      {"/S=1", {false, false, false, true, "<none>", "<none>", "<none>"}},
      {"/", {false, false, false, true, "<none>", "<none>", "<none>"}},
      // How a resume registers itself, before and after the options existed.
      {"-REBOOT", {false, false, true, false, "<none>", "<none>", "<none>"}},
      {"/S /LOG=\"C:\\a-b\\x.log\" -REBOOT", {true, false, true, false, "<none>", "<none>", "C:\\a-b\\x.log"}},
      {"-REBOOT /S", {true, false, true, false, "<none>", "<none>", "<none>"}},
      {"/S -REBOOT /D=C:\\t", {true, false, true, false, "C:\\t", "<none>", "<none>"}},
      {"/S /D=C:\\x-REBOOT", {true, false, false, false, "C:\\x-REBOOT", "<none>", "<none>"}},
      // Whole options in quotes, as shells and scripting tools pass those with blanks.
      {"/S \"/D=C:\\Program Files\\App\"", {true, false, false, false, "C:\\Program Files\\App", "<none>", "<none>"}},
      {"\"/LOG=C:\\my logs\\a.log\" \"/PASSWORD=a b\" /S", {true, false, false, false, "<none>", "a b", "C:\\my logs\\a.log"}},
      {"\"/S\"", {true, false, false, false, "<none>", "<none>", "<none>"}},
      {"\"/D=C:\\a\" /S", {false, false, false, true, "C:\\a", "<none>", "<none>"}},
      {"\"/D=C:\\a", {false, false, false, true, "C:\\a", "<none>", "<none>"}},
      {"\"/S", {false, false, false, true, "<none>", "<none>", "<none>"}},
      {"\"x y\"", {false, false, false, true, "<none>", "<none>", "<none>"}},
  };
  for (const Case& c : cases) {
    CommandLineOptions<char> options = parseCommandLine(c.line);
    const Parsed& e = c.expected;
    EXPECT_EQ(options.silent, e.silent) << c.line;
    EXPECT_EQ(options.help, e.help) << c.line;
    EXPECT_EQ(options.resume, e.resume) << c.line;
    EXPECT_EQ(options.unknown, e.unknown) << c.line;
    // The left side is a std::string, so this compares text although the expected value is a plain
    // pointer.
    EXPECT_EQ(partText(options.directory), e.directory) << c.line;
    EXPECT_EQ(partText(options.password), e.password) << c.line;
    EXPECT_EQ(partText(options.log), e.log) << c.line;
  }
}

// Wide folders keep every character, and a character beyond ASCII never
// passes for a blank, quote or letter of an option.
TEST(CommandLine, WideOptions) {
  // U+0420 in the folder has the low byte of a blank and U+043D in the log name that of an equals
  // sign, so narrowing would damage both values. The real blank before U+0420 stays, as the folder
  // runs to the end of the line.
  const wchar_t* line = L"/S /LOG=\u0436\u0443\u0440\u043d\u0430\u043b.log /D=C:\\\u65e5\u672c \u0420\u0443\u0441";
  CommandLineOptions<wchar_t> options = parseCommandLine(line);
  EXPECT_TRUE(options.silent);
  EXPECT_FALSE(options.unknown);
  EXPECT_EQ(std::wstring(options.log.begin, options.log.end), L"\u0436\u0443\u0440\u043d\u0430\u043b.log");
  EXPECT_EQ(std::wstring(options.directory.begin, options.directory.end), L"C:\\\u65e5\u672c \u0420\u0443\u0441");

  // U+0053 is a plain S, so the line is "/S" with U+0120 joined to it. Cut to low bytes it would
  // read as "/S" and a blank, and pass for the silent option.
  EXPECT_TRUE(parseCommandLine(L"/\u0053\u0120").unknown);
  EXPECT_TRUE(parseCommandLine(L"\uff0fS").unknown);
  // U+3000 does not separate options, so it becomes part of the name and the line must not turn
  // silent.
  CommandLineOptions<wchar_t> ideographic = parseCommandLine(L"/S\u3000");
  EXPECT_FALSE(ideographic.silent);
  EXPECT_TRUE(ideographic.unknown);
}

}  // namespace
}  // namespace morla
