// The stub's CRC-32 against zlib's own, whole and in pieces, at every length
// around its sixteen-byte steps and from every alignment.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>

#include "frontend/crc32.h"
#include "package_fixture.h"

namespace morla {
namespace {

// 0xCBF43926 is the well-known check value of CRC-32 for these nine digits. An empty run must
// return the value passed in, whether that is the start value 0 or a finished sum.
TEST(Crc32, KnownValues) {
  buildCrc32Tables();
  const unsigned char digits[] = "123456789";
  EXPECT_EQ(crc32Update(0, digits, 9), 0xCBF43926u);
  EXPECT_EQ(crc32Update(0, digits, 0), 0u);
  EXPECT_EQ(crc32Update(0xCBF43926u, digits, 0), 0xCBF43926u);
}

TEST(Crc32, SameAsZlibWholeInPiecesAndUnaligned) {
  // Built here again, so that this test does not depend on the other having run first.
  buildCrc32Tables();
  test::Bytes data = test::noise(70000, 4242);
  for (size_t offset = 0; offset < 16; ++offset) {
    // The longest length is 69984, which from the last offset, 15, ends at 69999 and stays inside
    // the 70000 bytes.
    for (size_t length : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{15}, size_t{16}, size_t{17},
                          size_t{31}, size_t{32}, size_t{33}, size_t{1000}, size_t{65536}, data.size() - 16}) {
      const unsigned char* start = data.data() + offset;
      uint32_t expected = static_cast<uint32_t>(::crc32(0, start, static_cast<uInt>(length)));
      EXPECT_EQ(crc32Update(0, start, length), expected) << offset << " " << length;
      // Pieces of 3 and 8 never fill a sixteen-byte step; 17 and 4097 are one byte over whole
      // steps, so each following piece starts at a shifted alignment.
      for (size_t piece : {size_t{3}, size_t{8}, size_t{17}, size_t{4097}}) {
        uint32_t crc = 0;
        for (size_t at = 0; at < length; at += piece) {
          crc = crc32Update(crc, start + at, length - at < piece ? length - at : piece);
        }
        EXPECT_EQ(crc, expected) << offset << " " << length << " in pieces of " << piece;
      }
    }
  }
}

}  // namespace
}  // namespace morla
