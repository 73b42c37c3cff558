// zlib's adler32() for the stub's size-built zlib, which leaves out adler32.c:
// its unrolled loop weighs 700 bytes, and inflating costs far more than summing.
#include <zlib.h>

#include "frontend/adler32.h"

extern "C" uLong ZEXPORT adler32(uLong adler, const Bytef* buf, uInt len) {
  return buf == Z_NULL ? 1 : morla::adler32Update(static_cast<uint32_t>(adler), buf, len);
}
