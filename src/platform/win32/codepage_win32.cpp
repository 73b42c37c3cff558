// Win32 body of morla-pack's text at its edges: code page conversions
// through UTF-16, the command line read as UTF-16 and text written to a
// console as characters, so that no ANSI code page stands in the way.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "platform/tool_platform.h"

namespace morla::platform {

namespace {
bool toWide(int codePage, const std::string& in, std::wstring& wide, DWORD flags = MB_ERR_INVALID_CHARS) {
  wide.clear();
  if (in.empty()) return true;
  if (in.size() > 0x7FFFFFFF || !IsValidCodePage(static_cast<UINT>(codePage))) return false;
  int length = static_cast<int>(in.size());
  int n = MultiByteToWideChar(static_cast<UINT>(codePage), flags, in.data(), length, nullptr, 0);
  if (n <= 0) return false;
  wide.resize(static_cast<size_t>(n));
  return MultiByteToWideChar(static_cast<UINT>(codePage), flags, in.data(), length, wide.data(), n) == n;
}

bool fromWide(int codePage, const std::wstring& wide, std::string& out) {
  out.clear();
  if (wide.empty()) return true;
  if (!IsValidCodePage(static_cast<UINT>(codePage))) return false;
  int length = static_cast<int>(wide.size());
  bool utf8 = codePage == CP_UTF8;
  // No best-fit: a character the page lacks must fail, not become a look-alike.
  // UTF-8 holds every character that a code page decodes to.
  DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* defaultFlag = utf8 ? nullptr : &usedDefault;
  int n = WideCharToMultiByte(static_cast<UINT>(codePage), flags, wide.data(), length, nullptr, 0, nullptr, defaultFlag);
  if (n <= 0 || usedDefault) return false;
  out.resize(static_cast<size_t>(n));
  if (WideCharToMultiByte(static_cast<UINT>(codePage), flags, wide.data(), length, out.data(), n, nullptr,
                          defaultFlag) != n ||
      usedDefault) {
    return false;
  }
  // Some pages map a character to a byte that reads back as another.
  std::wstring back;
  return toWide(codePage, out, back) && back == wide;
}
}  // namespace

bool codePageToUtf8(int codePage, const std::string& text, std::string& utf8) {
  std::wstring wide;
  return toWide(codePage, text, wide) && fromWide(CP_UTF8, wide, utf8);
}

bool utf8ToCodePage(int codePage, const std::string& utf8, std::string& text) {
  std::wstring wide;
  return toWide(CP_UTF8, utf8, wide) && fromWide(codePage, wide, text);
}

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
  std::wstring wide;
  return toWide(CP_UTF8, component, wide) && wide.size() <= 255;
}

void writeText(Stream stream, const std::string& text) {
  std::FILE* file = stream == Stream::Output ? stdout : stderr;
  HANDLE console = GetStdHandle(stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  std::wstring wide;
  // Bytes that are no UTF-8 show as U+FFFD on a console rather than vanish.
  if (!GetConsoleMode(console, &mode) || !toWide(CP_UTF8, text, wide, 0)) {
    std::fwrite(text.data(), 1, text.size(), file);
    return;
  }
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
