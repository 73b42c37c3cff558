// How a command line is started: directly, through the shell when the program
// asks for administrator rights, and what a declined consent prompt gives.
#include "frontend/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morla {
namespace {

// Fails the way Windows does, and records what each way was asked to start.
struct RecordingStarts {
  uint32_t createError = 0;
  uint32_t shellError = 0;
  std::vector<std::string> calls;

  uint32_t create(char* line) {
    calls.push_back(std::string("create ") + line);
    return createError;
  }
  uint32_t shell(const char* program, const char* arguments) {
    calls.push_back(std::string("shell [") + program + "] [" + arguments + "]");
    return shellError;
  }
};

TEST(CommandStart, OnlyAProgramThatAsksForRightsGoesToTheShell) {
  constexpr uint32_t kFileNotFound = 2;
  constexpr uint32_t kAccessDenied = 5;
  struct Case {
    const char* what;
    uint32_t createError;
    uint32_t shellError;
    StartResult expected;
    std::vector<std::string> calls;
  } cases[] = {
      {"started directly", 0, 0, StartResult::Started, {"create setup.exe /q"}},
      {"missing program: no second try", kFileNotFound, 0, StartResult::Failed, {"create setup.exe /q"}},
      {"denied: no second try", kAccessDenied, 0, StartResult::Failed, {"create setup.exe /q"}},
      {"needs rights: the shell starts it", kErrorElevationRequired, 0, StartResult::Started,
       {"create setup.exe /q", "shell [setup.exe] [/q]"}},
      {"needs rights, prompt declined", kErrorElevationRequired, kErrorCancelled, StartResult::Declined,
       {"create setup.exe /q", "shell [setup.exe] [/q]"}},
      {"needs rights, the shell fails too", kErrorElevationRequired, kFileNotFound, StartResult::Failed,
       {"create setup.exe /q", "shell [setup.exe] [/q]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingStarts starts;
    starts.createError = c.createError;
    starts.shellError = c.shellError;
    char line[] = "setup.exe /q";
    EXPECT_EQ(startCommand(starts, line), c.expected);
    EXPECT_EQ(starts.calls, c.calls);
  }
}

TEST(CommandStart, TheProgramIsSplitOffAsTheSystemReadsALine) {
  struct Case {
    const char* line;
    const char* program;
    const char* arguments;
  } cases[] = {
      {"setup.exe", "setup.exe", ""},
      {"setup.exe /q /norestart", "setup.exe", "/q /norestart"},
      {"setup.exe \t  /q", "setup.exe", "/q"},
      {"temp\\setup.exe", "temp\\setup.exe", ""},
      {"\"My Setup\\setup.exe\" /q \"a b\"", "My Setup\\setup.exe", "/q \"a b\""},
      {"\"setup.exe\"", "setup.exe", ""},
      {"\"setup.exe\"/q", "setup.exe", "/q"},
      {"\"no closing quote /q", "no closing quote /q", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string line = c.line;
    const char* arguments = splitProgram(line.data());
    EXPECT_STREQ(line.c_str(), c.program);
    EXPECT_STREQ(arguments, c.arguments);
  }
}

}  // namespace
}  // namespace morla
