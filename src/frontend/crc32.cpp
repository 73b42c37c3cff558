// CRC-32 (the zlib and ZIP one) eight bytes a step: eight tables, one for
// each byte's distance from the end of the step, so the steps do not wait
// on one another byte by byte.
#include "frontend/crc32.h"

#include <cstring>

namespace morla {

namespace {
// 8 KiB, zero in the file until built.
uint32_t tables[8][256];
}  // namespace

void buildCrc32Tables() {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tables[0][n] = c;
  }
  for (int t = 1; t < 8; ++t) {
    for (uint32_t n = 0; n < 256; ++n) tables[t][n] = tables[0][tables[t - 1][n] & 0xFF] ^ (tables[t - 1][n] >> 8);
  }
}

uint32_t crc32Update(uint32_t crc, const unsigned char* data, size_t length) {
  crc = ~crc;
  // Little-endian words, as on every machine the stub runs on.
  for (; length >= 8; data += 8, length -= 8) {
    uint32_t low;
    uint32_t high;
    std::memcpy(&low, data, 4);
    std::memcpy(&high, data + 4, 4);
    low ^= crc;
    crc = tables[7][low & 0xFF] ^ tables[6][(low >> 8) & 0xFF] ^ tables[5][(low >> 16) & 0xFF] ^
          tables[4][low >> 24] ^ tables[3][high & 0xFF] ^ tables[2][(high >> 8) & 0xFF] ^
          tables[1][(high >> 16) & 0xFF] ^ tables[0][high >> 24];
  }
  for (; length > 0; --length) crc = tables[0][(crc ^ *data++) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace morla
