// Inflates chunks, each one whole zlib stream, from several threads at once,
// with the checks of the stub's extraction: a chunk must end its stream
// within kChunkCapacity bytes of output, use every input byte and match its
// Adler-32. One inflater per thread slot, made on first use.
#pragma once

#include <cstdint>
#include <memory>

namespace morla::pack {

class ChunkInflater {
 public:
  // Up to `slots` calls of inflate may run at the same time.
  explicit ChunkInflater(int slots);
  ~ChunkInflater();
  ChunkInflater(const ChunkInflater&) = delete;
  ChunkInflater& operator=(const ChunkInflater&) = delete;

  // Inflates `input` into `output` (kChunkCapacity bytes); false when the
  // chunk breaks a check or no inflater could be made.
  bool inflate(const uint8_t* input, uint32_t length, uint8_t* output, uint32_t* produced);

 private:
  struct Slot;
  int count_;
  std::unique_ptr<Slot[]> slots_;
};

}  // namespace morla::pack
