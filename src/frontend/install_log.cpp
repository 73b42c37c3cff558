// The installation log.
#include "frontend/install_log.h"

#include <cstring>
#include <initializer_list>

namespace morla {

bool InstallLog::open(const char* path) {
  file_ = platform::File::openAppend(path);
  int64_t size = file_.size();
  char last = '\n';
  if (size > 0 && (!file_.seekFromStart(static_cast<uint64_t>(size - 1)) || file_.read(&last, 1) != 1)) {
    last = '\0';
  }
  continues_ = last != '\n';
  return file_.isOpen();
}

void InstallLog::write(const char* what, const char* text) {
  // The file is opened before any other thread starts and never closed, so
  // a run without a log pays no lock for each line it does not write.
  if (!file_.isOpen()) return;
  platform::LockGuard guard(lock_);
  if (failed_) return;
  // Room is kept for the line end, whatever the texts' length.
  constexpr size_t kEnd = sizeof line_ - 2;
  size_t n = 0;
  if (continues_) {
    line_[n++] = '\r';
    line_[n++] = '\n';
  }
  platform::localTimeText(line_ + n);
  n += std::strlen(line_ + n);
  line_[n++] = ' ';
  for (const char* part : {what, text}) {
    for (; *part != '\0' && n < kEnd; ++part) {
      auto c = static_cast<unsigned char>(*part);
      line_[n++] = c < ' ' || c == 0x7F ? ' ' : static_cast<char>(c);
    }
  }
  // A text cut at the end of the room never leaves half a character.
  if (n == kEnd) {
    while (n > 0 && (static_cast<unsigned char>(line_[n - 1]) & 0xC0) == 0x80) --n;
    if (n > 0 && static_cast<unsigned char>(line_[n - 1]) >= 0xC0) --n;
  }
  line_[n++] = '\r';
  line_[n++] = '\n';
  if (!file_.write(line_, static_cast<uint32_t>(n))) {
    failed_ = true;
    return;
  }
  continues_ = false;
}

}  // namespace morla
