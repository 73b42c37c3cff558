// The parts of File that are the same on every platform, built on the
// platform's own read, seek and size.
#include "platform/platform.h"

namespace morla::platform {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = invalid();
  }
  return *this;
}

bool File::readExact(void* buffer, uint32_t size) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    int32_t n = read(p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<uint32_t>(n);
  }
  return true;
}

}  // namespace morla::platform
