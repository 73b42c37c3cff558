// Inflates chunks, each one whole zlib stream, from several threads at once,
// with the checks of the stub's extraction: a chunk must end its stream
// within kChunkCapacity bytes of output, use every input byte and match its
// Adler-32. One inflater per thread slot, made on first use.
#pragma once

#include <cstdint>
#include <memory>

namespace morla::pack {

enum class InflateVerdict {
  // The installer's own zlib inflate: what it refuses is refused, to the letter.
  Installer,
  // The fastest whole-buffer inflate the build has. It may take a few streams
  // no compressor writes and zlib refuses; their Adler-32 still holds the
  // bytes, so it serves extraction, never a verdict on the package.
  Fastest,
};

class ChunkInflater {
 public:
  // Up to `slots` calls of inflate may run at the same time.
  ChunkInflater(int slots, InflateVerdict verdict);
  ~ChunkInflater();
  ChunkInflater(const ChunkInflater&) = delete;
  ChunkInflater& operator=(const ChunkInflater&) = delete;

  // Inflates `input` into `output` (kChunkCapacity bytes); false when the
  // chunk breaks a check or no inflater could be made.
  bool inflate(const uint8_t* input, uint32_t length, uint8_t* output, uint32_t* produced);

 private:
  struct Slot;
  int count_;
  InflateVerdict verdict_;
  std::unique_ptr<Slot[]> slots_;
};

// The build's whole-buffer inflater besides zlib: libdeflate natively, none
// in the Windows build (make gives null there). `fastInflate` keeps the
// checks above.
struct FastInflater;
FastInflater* makeFastInflater();
void freeFastInflater(FastInflater* inflater);
bool fastInflate(FastInflater* inflater, const uint8_t* input, uint32_t length, uint8_t* output,
                 uint32_t* produced);

}  // namespace morla::pack
