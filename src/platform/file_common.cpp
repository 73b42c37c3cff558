// The parts of the platform layer that are the same everywhere: File's
// loops on the platform's own read, texts kept as stored, and a semaphore's
// wake-up.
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

bool copyBytes(const char* text, uint32_t length, char* out, uint32_t capacity) {
  uint32_t n = 0;
  while (n < length && text[n] != '\0') ++n;
  if (n >= capacity) {
    if (capacity > 0) out[0] = '\0';
    return false;
  }
  for (uint32_t i = 0; i < n; ++i) out[i] = text[i];
  out[n] = '\0';
  return true;
}

void formatTimeText(const int parts[6], char* out) {
  // Four digits of year, then two of each other part, with their separators.
  static const char kSeparators[] = "-- ::";
  int n = 0;
  for (int i = 0; i < 6; ++i) {
    int value = parts[i];
    if (i == 0) {
      out[n++] = static_cast<char>('0' + value / 1000 % 10);
      out[n++] = static_cast<char>('0' + value / 100 % 10);
    } else {
      out[n++] = kSeparators[i - 1];
    }
    out[n++] = static_cast<char>('0' + value / 10 % 10);
    out[n++] = static_cast<char>('0' + value % 10);
  }
  out[n] = '\0';
}

void Semaphore::waitRaised(std::atomic<int>& waiting, bool ready) {
  if (!ready || waiting.exchange(0) == 0) wait();
}

void Semaphore::wake(std::atomic<int>& waiting) {
  if (waiting.load() != 0 && waiting.exchange(0) != 0) post();
}

}  // namespace morla::platform
