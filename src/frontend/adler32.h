// The Adler-32 sum that ends every zlib stream, in a small loop: the stub's
// zlib takes it in place of zlib's unrolled one (zlib_adler32_win32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace morla {

// Continues the sum adler (1 for none yet) over length bytes of data.
uint32_t adler32Update(uint32_t adler, const unsigned char* data, size_t length);

}  // namespace morla
