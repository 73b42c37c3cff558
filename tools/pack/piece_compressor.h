// Compresses pieces of up to 10000 bytes into whole zlib streams, each on its
// own, from several threads at once. The set-up of a compressor is paid once
// per thread slot, not per piece, and a piece's stream depends only on its
// bytes and the level, never on which slot compressed it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace morla::pack {

class PieceCompressor {
 public:
  // Levels 0 (stored) to 9 as zlib means them; 10 to 12 pack tighter where
  // the build has a compressor that offers them, else they act as 9.
  static constexpr int kMaxLevel = 12;
  // The highest level that differs from a lower one in this build.
  static int strongestLevel();

  // Up to `slots` calls of compress may run at the same time.
  PieceCompressor(int level, int slots);
  ~PieceCompressor();
  PieceCompressor(const PieceCompressor&) = delete;
  PieceCompressor& operator=(const PieceCompressor&) = delete;

  // False when the first compressor could not be allocated.
  bool ready() const { return ready_; }
  // The most bytes a stream of `size` input bytes may take.
  static size_t bound(size_t size);
  // Writes the stream of `input` to `output`; its length, or 0 on a failure.
  size_t compress(const uint8_t* input, size_t size, uint8_t* output, size_t capacity);

 private:
  struct Slot;
  int level_;
  int slotCount_;
  bool ready_ = false;
  std::unique_ptr<Slot[]> slots_;
};

}  // namespace morla::pack
