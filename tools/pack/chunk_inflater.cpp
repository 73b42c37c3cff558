// The chunks go through the engine's own inflateWholeChunk, one zlib state
// per slot reset for every chunk, as the stub does; or, for extraction, the
// build's faster inflater where it has one.
#include "pack/chunk_inflater.h"

#include <zlib.h>

#include <atomic>

#include "pack/slot_pool.h"
#include "package/package.h"

namespace morla::pack {

struct ChunkInflater::Slot {
  std::atomic<bool> busy{false};
  bool ready = false;
  z_stream stream{};
  FastInflater* fast = nullptr;
};

ChunkInflater::ChunkInflater(int slots, InflateVerdict verdict)
    : count_(slots < 1 ? 1 : slots), verdict_(verdict), slots_(new Slot[static_cast<size_t>(count_)]) {}

ChunkInflater::~ChunkInflater() {
  for (int i = 0; i < count_; ++i) {
    if (slots_[i].ready) inflateEnd(&slots_[i].stream);
    freeFastInflater(slots_[i].fast);
  }
}

bool ChunkInflater::inflate(const uint8_t* input, uint32_t length, uint8_t* output, uint32_t* produced) {
  return withFreeSlot(slots_.get(), count_, [&](Slot& slot) {
    if (verdict_ == InflateVerdict::Fastest) {
      if (slot.fast == nullptr) slot.fast = makeFastInflater();
      if (slot.fast != nullptr) return fastInflate(slot.fast, input, length, output, produced);
    }
    bool ok;
    if (!slot.ready) {
      slot.ready = inflateInit(&slot.stream) == Z_OK;
      ok = slot.ready;
    } else {
      ok = inflateReset(&slot.stream) == Z_OK;
    }
    return ok && inflateWholeChunk(&slot.stream, input, length, output, kChunkCapacity, produced);
  });
}

}  // namespace morla::pack
