// The package password's hash, shared by the stub and morla-pack.
#include "package/package.h"

namespace morla {

uint32_t hashPassword(const uint8_t* bytes, uint32_t length) {
  return hashPasswordFrom(kHashSeed, bytes, length);
}

uint32_t hashPasswordFrom(uint32_t seed, const uint8_t* bytes, uint32_t length) {
  // Sums wrap modulo 2^32. With length 0 the loop is skipped and only the closing shifts mix the
  // seed.
  uint32_t h = seed;
  for (uint32_t i = 0; i < length; ++i) {
    h += bytes[i];
    h += h << 10;
    h ^= h >> 6;
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}

bool Package::passwordMatches(const char* typed) const {
  char stored[kMaxPasswordLength + 1];
  if (!platform::utf8ToCodePage(codePage, typed, stored, sizeof stored)) return false;
  uint32_t length = 0;
  while (stored[length] != '\0') ++length;
  // Bytes are hashed as unsigned, without the terminator: 0xE9 adds 233, where a signed char would
  // add -23 and change the result.
  return hashPassword(reinterpret_cast<const uint8_t*>(stored), length) == passwordHash;
}

}  // namespace morla
