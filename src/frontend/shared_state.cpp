// Status line shared between the workers and the dialog.
#include "frontend/shared_state.h"

#include <atomic>
#include <cstring>

#include "frontend/progress_values.h"
#include "platform/platform.h"

namespace morla {

namespace {
// The text is only ever touched whole, under `lock`.
struct StatusLine {
  platform::Lock lock;
  char text[kStatusTextCapacity];
};
StatusLine statusLine;
// Set after the text (or the numbers) changed, taken before they are copied.
std::atomic<bool> changed{false};
std::atomic<void (*)()> changeHook{nullptr};
}  // namespace

bool takeStatusChange() { return changed.exchange(false); }

void setStatusChangeHook(void (*hook)()) { changeHook.store(hook); }

void setStatusText(const char* text) {
  {
    platform::LockGuard guard(statusLine.lock);
    size_t length = std::strlen(text);
    if (length < kStatusTextCapacity) {
      std::memcpy(statusLine.text, text, length + 1);
    } else {
      static const char kCutMark[] = "...";
      size_t kept = kStatusTextCapacity - sizeof kCutMark;
      // Never half a UTF-8 character before the mark.
      while (kept > 0 && (static_cast<unsigned char>(text[kept]) & 0xC0) == 0x80) --kept;
      std::memcpy(statusLine.text, text, kept);
      std::memcpy(statusLine.text + kept, kCutMark, sizeof kCutMark);
    }
  }
  if (changed.exchange(true)) return;
  if (auto hook = changeHook.load()) hook();
}

void setProgress(int32_t value, int32_t maximum, const char* text) {
  progressValues.set(value, maximum);
  setStatusText(text);
}

void copyStatusText(char* destination) {
  platform::LockGuard guard(statusLine.lock);
  std::memcpy(destination, statusLine.text, kStatusTextCapacity);
}

}  // namespace morla
