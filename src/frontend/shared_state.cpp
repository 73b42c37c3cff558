// Status line and dialog state shared between the workers and the dialog.
#include "frontend/shared_state.h"

#include <cstring>

#include "frontend/progress_values.h"
#include "platform/platform.h"

namespace morla {

std::atomic<DialogState> dialogState{DialogState::None};

namespace {
platform::Lock statusLock;
char statusText[kStatusTextCapacity];
std::atomic<void (*)()> repaintHook{nullptr};

void repaint() {
  if (auto hook = repaintHook.load()) hook();
}
}  // namespace

void setRepaintHook(void (*hook)()) { repaintHook.store(hook); }

void setStatusText(const char* text) {
  {
    platform::LockGuard guard(statusLock);
    size_t length = std::strlen(text);
    if (length < kStatusTextCapacity) {
      std::memcpy(statusText, text, length + 1);
    } else {
      const size_t kept = kStatusTextCapacity - 4;
      std::memcpy(statusText, text, kept);
      std::memcpy(statusText + kept, "...", 4);
    }
  }
  repaint();
}

void setProgress(int32_t value, int32_t maximum, const char* text) {
  progressValues.set(value, maximum);
  setStatusText(text);
}

void copyStatusText(char* destination) {
  platform::LockGuard guard(statusLock);
  std::memcpy(destination, statusText, kStatusTextCapacity);
}

}  // namespace morla
