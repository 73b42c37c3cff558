// The chunk reader that the installer and morla-pack share: which check
// refuses which chunk, and that a refused length reads nothing of its chunk.
#include "package/chunk_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

namespace morla {

inline void PrintTo(ChunkFailure failure, std::ostream* out) {
  *out << "ChunkFailure(" << static_cast<int>(failure) << ")";
}

namespace {

using Bytes = std::vector<uint8_t>;

// A chunk area in memory that may end before the entry does.
struct MemorySource {
  Bytes bytes;
  size_t position = 0;

  bool operator()(void* destination, uint32_t size) {
    if (size > bytes.size() - position) return false;
    std::memcpy(destination, bytes.data() + position, size);
    position += size;
    return true;
  }
};

// A length field for `length` and `present` bytes of the chunk after it.
Bytes chunk(uint32_t length, uint32_t present) {
  Bytes out = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
  for (uint32_t i = 0; i < present; ++i) out.push_back(static_cast<uint8_t>(i * 7 + length));
  return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ChunkReader, TakesChunksWithinTheEntryAndNamesTheCheckThatFails) {
  struct Case {
    const char* what;
    uint32_t storedSize;
    Bytes area;
    std::vector<uint32_t> taken;  // lengths of the chunks read before the end or the failure
    ChunkFailure failure;         // None: the entry was read to its end
    size_t consumed;              // bytes taken from the package
    uint32_t remaining;           // of the entry, afterwards
  };
  const uint32_t capacity = kChunkInputCapacity;
  std::vector<Case> cases = {
      {"two chunks fill the entry", 12, chunk(5, 5) + chunk(3, 3), {5, 3}, ChunkFailure::None, 12, 0},
      {"an entry without chunks", 0, chunk(3, 3), {}, ChunkFailure::None, 0, 0},
      {"an empty chunk", 2, chunk(0, 0), {0}, ChunkFailure::None, 2, 0},
      {"a chunk at the capacity", 2 + capacity, chunk(capacity, capacity), {capacity}, ChunkFailure::None,
       2 + capacity, 0},
      {"a lone length byte", 1, {5}, {}, ChunkFailure::LengthCut, 0, 1},
      {"one byte left after a chunk", 7, chunk(4, 4) + Bytes{9}, {4}, ChunkFailure::LengthCut, 6, 1},
      {"a length over the capacity", 2 + capacity + 1, chunk(capacity + 1, capacity + 1), {},
       ChunkFailure::OverCapacity, 2, capacity + 1},
      {"a length past the entry", 6, chunk(5, 5), {}, ChunkFailure::PastEntry, 2, 4},
      {"a second chunk past the entry", 9, chunk(2, 2) + chunk(4, 4), {2}, ChunkFailure::PastEntry, 6, 3},
      {"the package ends in a length", 10, {3}, {}, ChunkFailure::Unreadable, 0, 10},
      {"the package ends in a chunk", 10, chunk(8, 3), {}, ChunkFailure::Unreadable, 2, 8},
  };
  std::vector<uint8_t> input(kChunkInputCapacity);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySource source{c.area};
    ChunkReader reader(c.storedSize);
    std::vector<uint32_t> taken;
    ChunkFailure failure = ChunkFailure::None;
    while (!reader.atEnd()) {
      uint32_t length = 0;
      failure = reader.next(source, input.data(), length);
      if (failure != ChunkFailure::None) break;
      taken.push_back(length);
      EXPECT_TRUE(std::equal(input.begin(), input.begin() + length, c.area.begin() + source.position - length));
    }
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(source.position, c.consumed);
    EXPECT_EQ(reader.remaining(), c.remaining);
  }
}

}  // namespace
}  // namespace morla
