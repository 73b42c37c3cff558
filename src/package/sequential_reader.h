// Reads a file front to back through a block of its own, so that the many
// small reads of a package's directory and chunks cost one system call a block.
#pragma once

#include <cstdint>
#include <new>

#include "platform/platform.h"

namespace morla {

class SequentialReader {
 public:
  // Without a block (a size of 0, or one that cannot be allocated) every
  // read goes to the file itself.
  SequentialReader(platform::File& file, uint32_t blockSize)
      : file_(file),
        block_(blockSize != 0 ? new (std::nothrow) uint8_t[blockSize] : nullptr),
        blockSize_(blockSize) {}
  ~SequentialReader() { delete[] block_; }
  SequentialReader(const SequentialReader&) = delete;
  SequentialReader& operator=(const SequentialReader&) = delete;

  // Reads exactly `size` bytes; false on an error or a file that ends first.
  bool read(void* destination, uint32_t size);
  // Moves on by `size` bytes, through what is buffered first; false past the end.
  bool skip(uint64_t size);
  // Positions the file, forgetting what was buffered from the old place.
  bool seekFromStart(uint64_t offset) {
    position_ = filled_ = 0;
    return file_.seekFromStart(offset);
  }

  // The block; null without one, when every read goes to the file.
  uint8_t* block() { return block_; }

 private:
  platform::File& file_;
  uint8_t* block_;
  uint32_t blockSize_;
  uint32_t position_ = 0;
  uint32_t filled_ = 0;
};

}  // namespace morla
