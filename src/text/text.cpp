// Token splitter and path-separator helpers.
#include "text/text.h"

#include <cstring>

namespace morla {

void splitToken(char* text, char* token, char separator) {
  // Works in place: the rest moves to the front of `text` after the token has
  // been copied out, so no temporary copy is needed.
  const char* start = text;
  // A zero separator must not match here: on an empty text it would step past the terminator. Just
  // one separator is dropped, so ",,a" split at ',' gives an empty token and leaves "a".
  if (*start == separator && separator != '\0') {
    ++start;
  }
  const char* end = start;
  while (*end != '\0' && *end != separator) {
    ++end;
  }
  size_t tokenLength = static_cast<size_t>(end - start);
  std::memmove(token, start, tokenLength);
  token[tokenLength] = '\0';
  // At the end of the text the rest is the terminator itself, which leaves `text` empty.
  const char* rest = (*end == '\0') ? end : end + 1;
  std::memmove(text, rest, std::strlen(rest) + 1);
}

const char* findChar(const char* text, char c) {
  if (c == '\0') {
    return nullptr;
  }
  for (; *text != '\0'; ++text) {
    if (*text == c) {
      return text;
    }
  }
  return nullptr;
}

const char* findLastChar(const char* text, char c) {
  if (c == '\0') {
    return nullptr;
  }
  // Starts at the terminator and steps back before each read, so an empty text is never read.
  for (const char* p = text + std::strlen(text); p != text;) {
    --p;
    if (*p == c) {
      return p;
    }
  }
  return nullptr;
}

namespace {
// '/' is looked for only when the path holds no '\': "a/b\c/d" gives 4 for both directions. Adding
// 1 keeps a separator at index 0 apart from none.
int separatorIndex(const char* path, const char* (*find)(const char*, char)) {
  const char* found = find(path, '\\');
  if (found == nullptr) {
    found = find(path, '/');
  }
  return found == nullptr ? 0 : static_cast<int>(found - path) + 1;
}
}  // namespace

int findFirstSeparator(const char* path) { return separatorIndex(path, findChar); }
int findLastSeparator(const char* path) { return separatorIndex(path, findLastChar); }

int copyText(char* destination, int capacity, const char* source) {
  if (capacity <= 0) {
    return 0;
  }
  int n = 0;
  while (n < capacity - 1 && source[n] != '\0') {
    destination[n] = source[n];
    ++n;
  }
  // A cut text ends before a UTF-8 character that does not fit whole.
  if (source[n] != '\0') {
    while (n > 0 && (static_cast<unsigned char>(source[n]) & 0xC0) == 0x80) --n;
  }
  // With capacity 3, "a" and a three-byte character stop at n = 2, on a continuation byte; n backs
  // up to 1 and only "a" stays.
  destination[n] = '\0';
  return n;
}

int appendText(char* destination, int capacity, const char* source) {
  int length = static_cast<int>(std::strlen(destination));
  if (length >= capacity) {
    return length;
  }
  return length + copyText(destination + length, capacity - length, source);
}

char* formatDecimal(uint32_t value, char* out) {
  char digits[kDecimalCapacity];
  int n = 0;
  // Runs at least once, so 0 gives "0"; digits come lowest first and are reversed below.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  out[n] = '\0';
  return out;
}

}  // namespace morla
