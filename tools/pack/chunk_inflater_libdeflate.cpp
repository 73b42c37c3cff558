// libdeflate inflates a whole buffer at about twice zlib's speed, which is
// what every chunk is. Its result and the byte counts it returns give the
// same verdict as inflateWholeChunk: a stream that needs more room, stops
// short of its end or fails its Adler-32 is bad data, and one that leaves
// input behind is refused here. Unlike zlib it takes literal/length codes
// 286 and 287 and headers declaring more codes than deflate has; no
// compressor writes those, and the Adler-32 still holds the output, but the
// installer refuses them: verify keeps zlib.
#include <libdeflate.h>

#include "pack/chunk_inflater.h"
#include "package/package.h"

namespace morla::pack {

struct FastInflater {
  libdeflate_decompressor* decompressor;
};

FastInflater* makeFastInflater() {
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  return decompressor != nullptr ? new FastInflater{decompressor} : nullptr;
}

void freeFastInflater(FastInflater* inflater) {
  if (inflater == nullptr) return;
  libdeflate_free_decompressor(inflater->decompressor);
  delete inflater;
}

bool fastInflate(FastInflater* inflater, const uint8_t* input, uint32_t length, uint8_t* output,
                 uint32_t* produced) {
  size_t used = 0;
  size_t made = 0;
  if (libdeflate_zlib_decompress_ex(inflater->decompressor, input, length, output, kChunkCapacity, &used, &made) !=
          LIBDEFLATE_SUCCESS ||
      used != length) {
    return false;
  }
  *produced = static_cast<uint32_t>(made);
  return true;
}

}  // namespace morla::pack
