// Parsing of the stub's command line.
#include "frontend/command_line.h"

#include <type_traits>

namespace morla {

namespace {
// Only ASCII letters change: a wide character is never cut down to a byte
// that would look like one.
template <typename Char>
Char upper(Char c) {
  return c >= 'a' && c <= 'z' ? static_cast<Char>(c - 'a' + 'A') : c;
}

template <typename Char>
bool isBlank(Char c) {
  return c != '\0' && static_cast<std::make_unsigned_t<Char>>(c) <= ' ';
}

// True when [begin, end) is `word`, ignoring ASCII case.
template <typename Char>
bool sameWord(const Char* begin, const Char* end, const char* word) {
  for (; begin != end; ++begin, ++word) {
    if (*word == '\0' || upper(*begin) != static_cast<Char>(*word)) return false;
  }
  return *word == '\0';
}

// A value that starts at `p`: quoted up to its closing quote, else up to a
// blank. Returns where the option ends; null when a quote is left open.
template <typename Char>
const Char* readValue(const Char* p, LinePart<Char>& value) {
  if (*p == '"') {
    value.begin = ++p;
    while (*p != '\0' && *p != '"') ++p;
    value.end = p;
    return *p == '\0' ? nullptr : p + 1;
  }
  value.begin = p;
  while (*p != '\0' && !isBlank(*p)) ++p;
  value.end = p;
  return p;
}
}  // namespace

template <typename Char>
CommandLineOptions<Char> parseCommandLine(const Char* arguments) {
  CommandLineOptions<Char> options;
  const Char* p = arguments;
  for (;;) {
    while (isBlank(*p)) ++p;
    if (*p == '\0') break;
    const Char* start = p;
    // The whole option may stand in quotes, as shells and scripting tools
    // pass one that holds blanks: "/D=C:\Program Files\App".
    bool quoted = *p == '"';
    if (quoted) ++p;
    bool known = *p == '/' || *p == '-';
    const Char* name = ++p;
    while (*p != '\0' && *p != '=' && *p != '"' && !isBlank(*p)) ++p;
    const Char* nameEnd = p;
    LinePart<Char> value;
    bool isDirectory = false;
    if (*p == '=') {
      isDirectory = sameWord(name, p, "D");
      value.begin = ++p;
      if (quoted) {
        while (*p != '\0' && *p != '"') ++p;
      } else if (isDirectory) {
        // The folder takes the rest of the line as it stands, blanks within
        // it included; only blanks at its end are no part of a name.
        while (*p != '\0') ++p;
        while (p != value.begin && isBlank(p[-1])) --p;
        // Quotes name no folder: a pair around the whole path is only habit.
        if (p - value.begin >= 2 && *value.begin == '"' && p[-1] == '"') {
          ++value.begin;
          value.end = p - 1;
        }
      } else {
        p = readValue(p, value);
        if (p == nullptr) {
          // An open quote: nothing after it can be read as options.
          options.unknown = true;
          break;
        }
      }
      if (value.end == nullptr) value.end = p;
    }
    if (quoted) {
      known = known && *p == '"';
      if (*p == '"') ++p;
    }
    // A value run into the next word.
    if (*p != '\0' && !isBlank(*p)) {
      known = false;
      while (*p != '\0' && !isBlank(*p)) ++p;
    }
    if (isDirectory) {
      options.directory = value;
      // The last option: whatever follows is not understood.
      while (isBlank(*p)) ++p;
      options.unknown = options.unknown || !known || value.begin == value.end || *p != '\0';
      options.resume = options.resume || hasRebootOption(arguments, start);
      return options;
    }
    if (!known) {
      options.unknown = true;
    } else if (value.present()) {
      if (sameWord(name, nameEnd, "PASSWORD")) {
        options.password = value;
      } else if (sameWord(name, nameEnd, "LOG") && value.begin != value.end) {
        options.log = value;
      } else {
        options.unknown = true;
      }
    } else if (sameWord(name, nameEnd, "S")) {
      options.silent = true;
    } else if (sameWord(name, nameEnd, "?") || sameWord(name, nameEnd, "HELP")) {
      options.help = true;
    } else if (sameWord(name, nameEnd, "REBOOT")) {
      options.resume = true;
    } else {
      options.unknown = true;
    }
  }
  options.resume = options.resume || hasRebootOption(arguments);
  return options;
}

template <typename Char>
bool hasRebootOption(const Char* commandLine, const Char* end) {
  // Walks the tokens in place, so no line is too long to be read whole.
  const Char* p = commandLine;
  for (;;) {
    const Char* start = p;
    while (p != end && *p != '\0' && *p != '-') ++p;
    if (sameWord(start, p, "REBOOT")) return true;
    if (p == end || *p == '\0') return false;
    ++p;
  }
}

template <typename Char>
const Char* skipProgramName(const Char* commandLine) {
  const Char* p = commandLine;
  if (*p == '"') {
    ++p;
    while (*p != '\0' && *p != '"') ++p;
    if (*p == '"') ++p;
  } else {
    while (*p != '\0' && !isBlank(*p)) ++p;
  }
  while (isBlank(*p)) ++p;
  return p;
}

template <typename Char>
Char* splitProgram(Char* line) {
  Char* arguments = const_cast<Char*>(skipProgramName(line));
  Char* end = arguments;
  while (end != line && isBlank(end[-1])) --end;
  Char* name = line;
  if (*name == '"') {
    ++name;
    if (end != name && end[-1] == '"') --end;
  }
  // The opening quote goes: the name then starts at `line`.
  Char* write = line;
  while (name != end) *write++ = *name++;
  *write = '\0';
  return arguments;
}

template CommandLineOptions<char> parseCommandLine(const char*);
template CommandLineOptions<wchar_t> parseCommandLine(const wchar_t*);
template bool hasRebootOption(const char*, const char*);
template bool hasRebootOption(const wchar_t*, const wchar_t*);
template const char* skipProgramName(const char*);
template const wchar_t* skipProgramName(const wchar_t*);
template char* splitProgram(char*);
template wchar_t* splitProgram(wchar_t*);

}  // namespace morla
