// The password hash: known answers of the one-at-a-time hash, and the
// package's seed in place of zero.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "package/package.h"

namespace morla {
namespace {

TEST(PasswordHash, KnownAnswers) {
  auto hash = [](uint32_t seed, const char* text) {
    return hashPasswordFrom(seed, reinterpret_cast<const uint8_t*>(text),
                            static_cast<uint32_t>(std::strlen(text)));
  };
  // Published values of the one-at-a-time hash started from zero.
  EXPECT_EQ(hash(0, "a"), 0xca2e9442u);
  EXPECT_EQ(hash(0, "The quick brown fox jumps over the lazy dog"), 0x519e91f5u);
  EXPECT_EQ(hashPassword(reinterpret_cast<const uint8_t*>("Secret"), 6), hash(kHashSeed, "Secret"));
  EXPECT_NE(hash(kHashSeed, "secret"), hash(kHashSeed, "Secret"));
  EXPECT_NE(hashPassword(nullptr, 0), 0u);
}

}  // namespace
}  // namespace morla
