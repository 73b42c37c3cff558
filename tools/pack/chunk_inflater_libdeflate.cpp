// libdeflate inflates a whole buffer at about twice zlib's speed, which is
// what every chunk is. Its result and the byte counts it returns give the
// same verdict as inflateWholeChunk: a stream that needs more room, stops
// short of its end or fails its Adler-32 is bad data, and one that leaves
// input behind is refused here. Unlike zlib it takes literal/length codes
// 286 and 287 and headers declaring more codes than deflate has; no
// compressor writes those, and the Adler-32 still holds the output.
#include <libdeflate.h>

#include <atomic>

#include "pack/chunk_inflater.h"
#include "pack/slot_pool.h"
#include "package/package.h"

namespace morla::pack {

struct ChunkInflater::Slot {
  std::atomic<bool> busy{false};
  libdeflate_decompressor* decompressor = nullptr;
};

ChunkInflater::ChunkInflater(int slots)
    : count_(slots < 1 ? 1 : slots), slots_(new Slot[static_cast<size_t>(count_)]) {}

ChunkInflater::~ChunkInflater() {
  for (int i = 0; i < count_; ++i) libdeflate_free_decompressor(slots_[i].decompressor);
}

bool ChunkInflater::inflate(const uint8_t* input, uint32_t length, uint8_t* output, uint32_t* produced) {
  return withFreeSlot(slots_.get(), count_, [&](Slot& slot) {
    if (slot.decompressor == nullptr) slot.decompressor = libdeflate_alloc_decompressor();
    if (slot.decompressor == nullptr) return false;
    size_t used = 0;
    size_t made = 0;
    if (libdeflate_zlib_decompress_ex(slot.decompressor, input, length, output, kChunkCapacity, &used, &made) !=
            LIBDEFLATE_SUCCESS ||
        used != length) {
      return false;
    }
    *produced = static_cast<uint32_t>(made);
    return true;
  });
}

}  // namespace morla::pack
