// The buffered sequential reader of a package file.
#include "package/sequential_reader.h"

#include <cstring>

namespace morla {

// Serves small reads from a block that it refills whole; the file's own position stays ahead of
// the reader's by filled_ - position_ bytes, so both methods use those up first.
bool SequentialReader::read(void* destination, uint32_t size) {
  if (block_ == nullptr) return file_.readExact(destination, size);
  auto* out = static_cast<uint8_t*>(destination);
  while (size > 0) {
    if (position_ == filled_) {
      int32_t got = file_.read(block_, blockSize_);
      if (got <= 0) return false;
      position_ = 0;
      filled_ = static_cast<uint32_t>(got);
    }
    uint32_t n = filled_ - position_;
    if (n > size) n = size;
    std::memcpy(out, block_ + position_, n);
    position_ += n;
    out += n;
    size -= n;
  }
  return true;
}

bool SequentialReader::skip(uint64_t size) {
  uint32_t buffered = filled_ - position_;
  if (size <= buffered) {
    position_ += static_cast<uint32_t>(size);
    return true;
  }
  position_ = filled_ = 0;
  // The file already stands behind the buffered bytes: with 100 left in the block, skipping 250
  // moves it by 150.
  return file_.skip(size - buffered);
}

}  // namespace morla
