// The stub's small Adler-32 loop against zlib's own, whole and in pieces, on
// runs that reach the point where its sums must be reduced.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "frontend/adler32.h"

namespace morla {
namespace {

// Both lengths are 9 or 0, so the terminator of the literal is left out. 1 is the starting value
// of Adler-32, and an empty run must hand back whichever sum it was given.
TEST(Adler32, KnownSums) {
  const unsigned char text[] = "Wikipedia";
  EXPECT_EQ(adler32Update(1, text, 9), 0x11E60398u);
  EXPECT_EQ(adler32Update(1, text, 0), 1u);
  EXPECT_EQ(adler32Update(0x11E60398u, text, 0), 0x11E60398u);
}

TEST(Adler32, SameAsZlibWholeAndInPieces) {
  // Bytes of 0xFF make both sums grow as fast as they can, so a reduction that comes too late
  // overflows here first.
  std::vector<unsigned char> ones(3 * 5552 + 7, 0xFF);
  std::vector<unsigned char> mixed(40000);
  uint32_t seed = 12345;
  for (unsigned char& byte : mixed) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<unsigned char>(seed >> 24);
  }
  // 5552 is the longest run of 0xFF bytes that 32-bit sums are sure to hold before a reduction.
  // The lengths stand on either side of it and of its double, 11104.
  const size_t lengths[] = {1, 15, 16, 17, 5551, 5552, 5553, 11104, 11105, 3 * 5552 + 7};
  const size_t pieces[] = {1, 3, 5552, 5553, 10000};
  for (const std::vector<unsigned char>* data : {&ones, &mixed}) {
    for (size_t length : lengths) {
      uint32_t expected = static_cast<uint32_t>(::adler32(1, data->data(), static_cast<uInt>(length)));
      EXPECT_EQ(adler32Update(1, data->data(), length), expected) << length;
      for (size_t piece : pieces) {
        uint32_t sum = 1;
        // The last piece may be short: 17 bytes in pieces of 3 make five of 3 and one of 2.
        for (size_t at = 0; at < length; at += piece) {
          sum = adler32Update(sum, data->data() + at, length - at < piece ? length - at : piece);
        }
        EXPECT_EQ(sum, expected) << length << " in pieces of " << piece;
      }
    }
  }
}

}  // namespace
}  // namespace morla
