// Win32 body of morla-pack's text at its edges: the command line read as
// UTF-16, text written to a console as characters and the length of a name
// counted in UTF-16, so that no ANSI code page stands in the way.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/tool_platform.h"
#include "platform/win32/wide_win32.h"

namespace morla::platform {

std::vector<std::string> programArguments(int, char**) {
  std::vector<std::string> arguments;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 1; i < count; ++i) {
    std::string argument;
    // A lone surrogate names nothing this program could open; it is kept as U+FFFD.
    int length = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    if (length > 1) {
      argument.resize(static_cast<size_t>(length));
      WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, argument.data(), length, nullptr, nullptr);
      argument.resize(static_cast<size_t>(length - 1));
    }
    arguments.push_back(std::move(argument));
  }
  LocalFree(wide);
  return arguments;
}

bool fitsOneName(const std::string& component) {
  wchar_t wide[256 + 1];
  // A name of more than 256 units does not fit the buffer and fails too.
  return toWide(component.c_str(), wide, sizeof wide / sizeof wide[0]) && std::wcslen(wide) <= 255;
}

void writeText(Stream stream, const std::string& text) {
  std::FILE* file = stream == Stream::Output ? stdout : stderr;
  HANDLE console = GetStdHandle(stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode) || text.empty() || text.size() > 0x7FFFFFFF) {
    std::fwrite(text.data(), 1, text.size(), file);
    return;
  }
  // Bytes that are no UTF-8 show as U+FFFD on a console rather than vanish.
  int length = static_cast<int>(text.size());
  std::wstring wide(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), static_cast<int>(wide.size()));
  std::fflush(file);  // what went through the C stream comes first
  for (size_t done = 0; done < wide.size();) {
    DWORD part = wide.size() - done < 8192 ? static_cast<DWORD>(wide.size() - done) : 8192;
    if (part == 8192 && IS_HIGH_SURROGATE(wide[done + part - 1])) --part;  // a pair goes in one write
    DWORD written = 0;
    if (!WriteConsoleW(console, wide.data() + done, part, &written, nullptr) || written == 0) return;
    done += written;
  }
}

}  // namespace morla::platform
