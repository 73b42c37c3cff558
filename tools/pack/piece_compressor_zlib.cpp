// Where libdeflate is not to be had (the Windows build of morla-pack), zlib's
// compress2 writes the pieces; levels above 9 act as 9.
#include <zlib.h>

#include "pack/piece_compressor.h"

namespace morla::pack {

struct PieceCompressor::Slot {};

int PieceCompressor::strongestLevel() { return 9; }

PieceCompressor::PieceCompressor(int level, int slots)
    : level_(level > 9 ? 9 : level), slotCount_(slots < 1 ? 1 : slots) {
  ready_ = true;
}

PieceCompressor::~PieceCompressor() = default;

size_t PieceCompressor::bound(size_t size) { return compressBound(static_cast<uLong>(size)); }

size_t PieceCompressor::compress(const uint8_t* input, size_t size, uint8_t* output, size_t capacity) {
  uLongf length = static_cast<uLongf>(capacity);
  if (compress2(output, &length, input, static_cast<uLong>(size), level_) != Z_OK) return 0;
  return static_cast<size_t>(length);
}

}  // namespace morla::pack
