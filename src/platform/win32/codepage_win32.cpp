// Win32 body of the code page conversions, through UTF-16. Names and the
// command line are in the ANSI code page here.
#include <windows.h>

#include <string>

#include "platform/tool_platform.h"

namespace morla::platform {

namespace {
bool toWide(int codePage, const std::string& in, std::wstring& wide) {
  wide.clear();
  if (in.empty()) return true;
  if (in.size() > 0x7FFFFFFF || !IsValidCodePage(static_cast<UINT>(codePage))) return false;
  int length = static_cast<int>(in.size());
  int n = MultiByteToWideChar(static_cast<UINT>(codePage), MB_ERR_INVALID_CHARS, in.data(), length, nullptr, 0);
  if (n <= 0) return false;
  wide.resize(static_cast<size_t>(n));
  return MultiByteToWideChar(static_cast<UINT>(codePage), MB_ERR_INVALID_CHARS, in.data(), length, wide.data(), n) ==
         n;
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

int hostCodePage() { return static_cast<int>(GetACP()); }

}  // namespace morla::platform
