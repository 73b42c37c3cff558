// The front end's process-wide state that the engine reports through: the
// status line, the progress values and the dialog's state. Portable; the Win32
// dialog paints snapshots of it.
#pragma once

#include <atomic>
#include <cstdint>

#include "package/host.h"

namespace morla {

enum class DialogState : int32_t {
  None = 0,
  CloseOnClick = 1,
  AwaitDirectory = 2,
  AwaitPassword = 3,
  PasswordPending = 4,
  AwaitResume = 5,
};

constexpr int ID_START_INSTALLATION = 1025;
constexpr int ID_INSTALLATION_ENDED = 1026;

extern std::atomic<DialogState> dialogState;

// Replaces the status text (cut to fit, with "..." where it was cut) and asks
// for a repaint. Callable from any thread.
void setStatusText(const char* text);
// Sets the progress bar's value and maximum, then the status text.
void setProgress(int32_t value, int32_t maximum, const char* text);
// A whole copy of the status text, never a half-written one.
void copyStatusText(char* destination);

// Called after every change so the dialog repaints; set by the Win32 front end.
void setRepaintHook(void (*hook)());

}  // namespace morla
