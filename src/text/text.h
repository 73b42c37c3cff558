// Token splitter and path-separator helpers on zero-terminated 8-bit texts.
#pragma once

#include <cstdint>

namespace morla {

// Cuts the first token off `text` at `separator` into `token` and leaves the
// rest in `text`. One leading separator is dropped first. `token` must hold
// as many characters as `text`.
void splitToken(char* text, char* token, char separator);

// Position of the first / last `c` in `text`, or nullptr. The terminator is
// never found.
const char* findChar(const char* text, char c);
const char* findLastChar(const char* text, char c);

// Length of `path` up to and including its first / last separator; '\' wins
// over '/' whenever the path holds one. 0 when there is none.
int findFirstSeparator(const char* path);
int findLastSeparator(const char* path);

// `c` upper-cased when it is an ASCII letter; every other byte as it is.
inline char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Copies at most `capacity - 1` bytes and always terminates, never cutting a
// UTF-8 character in two; returns the length copied.
int copyText(char* destination, int capacity, const char* source);
// Appends like copyText, within the destination's whole capacity.
int appendText(char* destination, int capacity, const char* source);

// Room for any 32-bit number in decimal, with the terminator.
constexpr int kDecimalCapacity = 11;
// `value` in decimal into `out` (kDecimalCapacity bytes); returns `out`.
char* formatDecimal(uint32_t value, char* out);

}  // namespace morla
