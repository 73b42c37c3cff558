// The chunks of one entry, read in order: each is a two-byte little-endian
// length and that many bytes of one zlib stream, all within the entry's
// stored size. The installer and morla-pack read them with this one reader.
#pragma once

#include <cstdint>

#include "package/package.h"

namespace morla {

// Why the next chunk could not be taken.
enum class ChunkFailure : uint8_t {
  None = 0,
  LengthCut,     // fewer bytes than a length field are left of the entry
  OverCapacity,  // the length exceeds what a chunk's input may hold
  PastEntry,     // the chunk runs past the entry's stored size
  Unreadable,    // the package ended early or could not be read
};

class ChunkReader {
 public:
  explicit ChunkReader(uint32_t storedSize = 0) : remaining_(storedSize) {}

  bool atEnd() const { return remaining_ == 0; }
  // Bytes of the entry not read yet; after a failure, what to skip to reach
  // the next entry.
  uint32_t remaining() const { return remaining_; }

  // Reads the next chunk into `input` (kChunkInputCapacity bytes) through
  // `read`, the package's sequential reader (bool(void*, uint32_t)), and sets
  // `length`. Every length is checked before a byte of the chunk is read.
  template <typename Read>
  ChunkFailure next(Read&& read, uint8_t* input, uint32_t& length) {
    uint8_t bytes[2];
    if (remaining_ < 2) return ChunkFailure::LengthCut;
    if (!read(bytes, 2)) return ChunkFailure::Unreadable;
    remaining_ -= 2;
    uint32_t c = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8;
    if (c > kChunkInputCapacity) return ChunkFailure::OverCapacity;
    if (c > remaining_) return ChunkFailure::PastEntry;
    if (!read(input, c)) return ChunkFailure::Unreadable;
    remaining_ -= c;
    length = c;
    return ChunkFailure::None;
  }

 private:
  uint32_t remaining_;
};

}  // namespace morla
