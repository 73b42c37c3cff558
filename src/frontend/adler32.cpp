// The Adler-32 sum that ends every zlib stream, in a small loop.
#include "frontend/adler32.h"

namespace morla {

uint32_t adler32Update(uint32_t adler, const unsigned char* data, size_t length) {
  constexpr uint32_t kModulus = 65521;
  // The longest run whose sums cannot pass 32 bits before they are reduced.
  constexpr size_t kLongestRun = 5552;
  uint32_t a = adler & 0xFFFF;
  uint32_t b = adler >> 16;
  while (length > 0) {
    size_t run = length < kLongestRun ? length : kLongestRun;
    length -= run;
    do {
      a += *data++;
      b += a;
    } while (--run != 0);
    a %= kModulus;
    b %= kModulus;
  }
  return b << 16 | a;
}

}  // namespace morla
