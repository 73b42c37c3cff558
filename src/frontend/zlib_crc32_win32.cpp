// zlib's crc32() for the stub's size-built zlib, which leaves out crc32.c.
#include <zlib.h>

#include "frontend/crc32.h"

extern "C" uLong ZEXPORT crc32(uLong crc, const Bytef* buf, uInt len) {
  return buf == Z_NULL ? 0 : morla::crc32Update(static_cast<uint32_t>(crc), buf, len);
}
