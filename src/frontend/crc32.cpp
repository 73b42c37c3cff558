// CRC-32 (the zlib and ZIP one) sixteen bytes a step: sixteen tables, one for
// each byte's distance from the end of the step, so the lookups of a step do
// not wait on one another byte by byte.
#include "frontend/crc32.h"

#include <cstring>

namespace morla {

namespace {
// 16 KiB, zero in the file until built.
uint32_t tables[16][256];

// A little-endian word's four bytes through four consecutive tables, the
// first of them for its last byte.
inline uint32_t lookUp(const uint32_t (*table)[256], uint32_t word) {
  return table[3][word & 0xFF] ^ table[2][(word >> 8) & 0xFF] ^ table[1][(word >> 16) & 0xFF] ^
         table[0][word >> 24];
}
}  // namespace

void buildCrc32Tables() {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tables[0][n] = c;
  }
  for (int t = 1; t < 16; ++t) {
    for (uint32_t n = 0; n < 256; ++n) tables[t][n] = tables[0][tables[t - 1][n] & 0xFF] ^ (tables[t - 1][n] >> 8);
  }
}

uint32_t crc32Update(uint32_t crc, const unsigned char* data, size_t length) {
  crc = ~crc;
  // Little-endian words, as on every machine the stub runs on.
  for (; length >= 16; data += 16, length -= 16) {
    uint32_t words[4];
    std::memcpy(words, data, sizeof words);
    crc = lookUp(tables + 12, words[0] ^ crc) ^ lookUp(tables + 8, words[1]) ^ lookUp(tables + 4, words[2]) ^
          lookUp(tables, words[3]);
  }
  for (; length > 0; --length) crc = tables[0][(crc ^ *data++) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace morla
