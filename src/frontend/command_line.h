// The stub's command line: the options of an unattended installation and
// "-REBOOT", which resumes an interrupted one. Windows hands the line over as
// UTF-16; the rules hold for 8-bit text too. Also how a command line that
// the stub starts is split and started.
#pragma once

#include <cstdint>

namespace morla {

// A stretch of the command line, [begin, end); absent when begin is null.
template <typename Char>
struct LinePart {
  const Char* begin = nullptr;
  const Char* end = nullptr;
  bool present() const { return begin != nullptr; }
};

// What the arguments ask for. Options are case-insensitive and start with
// '/' or '-': /S, /D=PATH (last, the rest of the line), /PASSWORD=TEXT,
// /LOG=FILE (both may be quoted), /? or /HELP, -REBOOT.
template <typename Char>
struct CommandLineOptions {
  bool silent = false;
  bool help = false;
  bool resume = false;
  // An option that is not one of these, or one without its value.
  bool unknown = false;
  LinePart<Char> directory;
  // Without its quotes.
  LinePart<Char> password;
  LinePart<Char> log;
};

template <typename Char>
CommandLineOptions<Char> parseCommandLine(const Char* arguments);

// True when any '-'-separated token of [commandLine, end), upper-cased, is
// exactly "REBOOT": how resumes were always registered. Null `end`: the
// whole line.
template <typename Char>
bool hasRebootOption(const Char* commandLine, const Char* end = nullptr);

// The arguments part of a full process command line: skips the program name
// (quoted or up to the first blank) and the blanks after it.
template <typename Char>
const Char* skipProgramName(const Char* commandLine);

// Cuts the program off a command line in place, as skipProgramName reads it,
// and returns where its arguments begin; `line` then holds the program's
// name alone, without quotes.
template <typename Char>
Char* splitProgram(Char* line);

// The Win32 errors that choose how a command starts.
constexpr uint32_t kErrorElevationRequired = 740;
constexpr uint32_t kErrorCancelled = 1223;

enum class StartResult { Started, Declined, Failed };

// Starts a command line: `starts.create(line)` directly, and only when the
// program asks for administrator rights `starts.shell(program, arguments)`,
// since only the shell can show the consent prompt. Each answers 0 once a
// process runs, else the system's error; a declined prompt is no failure.
template <typename Starts, typename Char>
StartResult startCommand(Starts& starts, Char* line) {
  uint32_t error = starts.create(line);
  if (error == 0) return StartResult::Started;
  if (error != kErrorElevationRequired) return StartResult::Failed;
  Char* arguments = splitProgram(line);
  error = starts.shell(line, arguments);
  if (error == 0) return StartResult::Started;
  return error == kErrorCancelled ? StartResult::Declined : StartResult::Failed;
}

}  // namespace morla
