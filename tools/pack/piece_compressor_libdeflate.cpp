// libdeflate writes standard zlib streams without building any state per
// call, which is what pays off for thousands of 10000-byte pieces.
#include <libdeflate.h>

#include "pack/piece_compressor.h"
#include "pack/slot_pool.h"

namespace morla::pack {

struct PieceCompressor::Slot {
  std::atomic<bool> busy{false};
  libdeflate_compressor* compressor = nullptr;
};

int PieceCompressor::strongestLevel() { return kMaxLevel; }

PieceCompressor::PieceCompressor(int level, int slots)
    : level_(level), slotCount_(slots < 1 ? 1 : slots), slots_(new Slot[static_cast<size_t>(slotCount_)]) {
  // The others are made on first use: a high level's compressor is large,
  // and fewer threads may run than were allowed for.
  slots_[0].compressor = libdeflate_alloc_compressor(level_);
  ready_ = slots_[0].compressor != nullptr;
}

PieceCompressor::~PieceCompressor() {
  for (int i = 0; i < slotCount_; ++i) libdeflate_free_compressor(slots_[i].compressor);
}

size_t PieceCompressor::bound(size_t size) { return libdeflate_zlib_compress_bound(nullptr, size); }

size_t PieceCompressor::compress(const uint8_t* input, size_t size, uint8_t* output, size_t capacity) {
  return withFreeSlot(slots_.get(), slotCount_, [&](Slot& slot) {
    if (slot.compressor == nullptr) slot.compressor = libdeflate_alloc_compressor(level_);
    return slot.compressor == nullptr ? size_t{0}
                                      : libdeflate_zlib_compress(slot.compressor, input, size, output, capacity);
  });
}

}  // namespace morla::pack
