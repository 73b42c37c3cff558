// UTF-16 at the Win32 edge: the platform layer and the front end turn the
// engine's UTF-8 into the W functions' UTF-16 here, and paths into the form
// that reaches beyond MAX_PATH.
#pragma once

#include <windows.h>

#include <cstdint>

// Vista's flag, named only from _WIN32_WINNT 0x0600 on: a lone surrogate
// fails the conversion instead of becoming U+FFFD.
#ifndef WC_ERR_INVALID_CHARS
#define WC_ERR_INVALID_CHARS 0x80
#endif

namespace morla::platform {

// The longest UTF-16 path with its terminator: what the long form allows.
constexpr uint32_t kWidePathCapacity = 32768;

// UTF-8 to UTF-16 into `out` (`capacity` units with the terminator). False,
// with `out` empty, when the text is not valid UTF-8 or does not fit.
bool toWide(const char* utf8, wchar_t* out, uint32_t capacity);
// UTF-16 to UTF-8. False, with `out` empty, when it holds a lone surrogate or
// does not fit.
bool fromWide(const wchar_t* wide, char* out, uint32_t capacity);

// Units before the terminator.
uint32_t wideLength(const wchar_t* text);

// A path for the W file calls: made full (a relative one against the working
// directory below), with '/' as '\', "." and ".." resolved as Windows does,
// in the long form ("\\?\C:\..." or "\\?\UNC\server\share\...") so that it
// may pass MAX_PATH. False when it is not valid UTF-8 or too long.
bool toSystemPath(const char* path, wchar_t* out, uint32_t capacity);

// The folder that relative paths start from: the one setCurrentDirectory
// entered last (full, not in the long form). It may be longer than Windows
// lets the process's own current directory be; the process's follows it
// whenever it can.
const wchar_t* workingDirectory();
// Makes `longForm` (a full path from toSystemPath) the working directory.
void enterWorkingDirectory(const wchar_t* longForm);

// A path-sized UTF-16 buffer; 64 KiB, so for the stack of one call at a time.
struct WideBuffer {
  wchar_t text[kWidePathCapacity];
};

// A path ready for the W file calls (toSystemPath).
struct WidePath : WideBuffer {
  bool set(const char* path);
};

}  // namespace morla::platform
