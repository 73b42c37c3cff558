// UTF-8 to and from UTF-16, the long path form, and the working directory
// that relative paths start from.
#include "platform/win32/wide_win32.h"

#include "platform/platform.h"

namespace morla::platform {

namespace {
// Set by one thread at a time, as the process's own current directory is.
// On the heap: a zero array here would be stored in the stub's file.
wchar_t* working = nullptr;

wchar_t* workingBuffer() {
  if (working == nullptr) {
    working = new wchar_t[kWidePathCapacity];
    working[0] = L'\0';
  }
  return working;
}

bool startsWith(const wchar_t* text, const wchar_t* prefix) {
  while (*prefix != L'\0') {
    if (*text++ != *prefix++) return false;
  }
  return true;
}

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
}  // namespace

uint32_t wideLength(const wchar_t* text) {
  uint32_t n = 0;
  while (text[n] != L'\0') ++n;
  return n;
}

bool toWide(const char* utf8, wchar_t* out, uint32_t capacity) {
  out[0] = L'\0';
  if (utf8[0] == '\0') return true;
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, out, static_cast<int>(capacity));
  if (n <= 0) {
    out[0] = L'\0';
    return false;
  }
  return true;
}

bool fromWide(const wchar_t* wide, char* out, uint32_t capacity) {
  out[0] = '\0';
  if (wide[0] == L'\0') return true;
  int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, out, static_cast<int>(capacity), nullptr,
                              nullptr);
  if (n <= 0) {
    out[0] = '\0';
    return false;
  }
  return true;
}

const wchar_t* workingDirectory() {
  workingBuffer();
  if (working[0] == L'\0') {
    DWORD n = GetCurrentDirectoryW(kWidePathCapacity, working);
    if (n == 0 || n >= kWidePathCapacity) working[0] = L'\0';
  }
  return working;
}

void enterWorkingDirectory(const wchar_t* longForm) {
  // Kept in the ordinary form, which is what a child process is given.
  const wchar_t* plain = longForm;
  workingBuffer();
  uint32_t at = 0;
  if (startsWith(longForm, L"\\\\?\\UNC\\")) {
    working[at++] = L'\\';
    working[at++] = L'\\';
    plain = longForm + 8;
  } else if (startsWith(longForm, L"\\\\?\\")) {
    plain = longForm + 4;
  }
  while (*plain != L'\0' && at + 1 < kWidePathCapacity) working[at++] = *plain++;
  working[at] = L'\0';
  // The process follows when Windows lets it (a short enough path); file
  // calls do not depend on it, since every path is made full first.
  SetCurrentDirectoryW(working);
}

bool toSystemPath(const char* path, wchar_t* out, uint32_t capacity) {
  out[0] = L'\0';
  WideBuffer given;
  if (capacity < 8 || !toWide(path, given.text, kWidePathCapacity) || given.text[0] == L'\0') return false;
  if (startsWith(given.text, L"\\\\?\\")) {
    if (wideLength(given.text) >= capacity) return false;
    for (uint32_t i = 0;; ++i) {
      out[i] = given.text[i];
      if (given.text[i] == L'\0') return true;
    }
  }

  // A relative path, or one rooted on the current drive, starts from the
  // working directory, which may be longer than the process's own.
  WideBuffer joined;
  const wchar_t* base = workingDirectory();
  bool driveAbsolute = given.text[0] != L'\0' && given.text[1] == L':';
  bool rooted = isSeparator(given.text[0]);
  uint32_t at = 0;
  if (!driveAbsolute && base[0] != L'\0') {
    if (rooted) {
      // "\x" on the working directory's drive; a UNC path ("\\server") stands alone.
      if (!isSeparator(given.text[1]) && base[1] == L':') {
        joined.text[at++] = base[0];
        joined.text[at++] = base[1];
      }
    } else {
      for (; base[at] != L'\0'; ++at) joined.text[at] = base[at];
      if (at > 0 && !isSeparator(joined.text[at - 1])) joined.text[at++] = L'\\';
    }
  }
  for (uint32_t i = 0; given.text[i] != L'\0'; ++i) {
    if (at + 1 >= kWidePathCapacity) return false;
    joined.text[at++] = given.text[i];
  }
  joined.text[at] = L'\0';

  // Windows' own rules for '/', "." and ".." and trailing dots and blanks,
  // which the long form would otherwise take literally.
  constexpr uint32_t kPrefix = 8;  // room for "\\?\UNC\"
  DWORD n = GetFullPathNameW(joined.text, capacity - kPrefix, out + kPrefix, nullptr);
  if (n == 0 || n >= capacity - kPrefix) {
    out[0] = L'\0';
    return false;
  }
  wchar_t* full = out + kPrefix;
  // A device ("\\.\CON") and a path already long stay as they are.
  const wchar_t* prefix = L"\\\\?\\";
  uint32_t skip = 0;
  if (startsWith(full, L"\\\\.\\") || startsWith(full, L"\\\\?\\")) {
    prefix = L"";
  } else if (startsWith(full, L"\\\\")) {
    prefix = L"\\\\?\\UNC\\";
    skip = 2;
  }
  uint32_t p = 0;
  while (prefix[p] != L'\0') {
    out[p] = prefix[p];
    ++p;
  }
  for (uint32_t i = skip;; ++i) {
    out[p++] = full[i];
    if (full[i] == L'\0') break;
  }
  return true;
}

bool WidePath::set(const char* path) { return toSystemPath(path, text, kWidePathCapacity); }

}  // namespace morla::platform
