// The status line and progress numbers that a worker thread reports through
// and the dialog's thread paints. Portable, so the tests run it natively.
//
// Thread rule: any thread replaces the status text whole, under its lock, and
// then marks the line changed; the painting thread never reads the text in
// place but takes a whole copy under the same lock (copyStatusText), so a
// paint never shows a half-written text. The progress numbers follow the same
// rule through ProgressValues' own lock.
//
// Nothing is painted from a change itself: the change that marks an unmarked
// line tells the painting thread (the change hook), which takes the mark on
// its own clock (takeStatusChange). A thousand files a second cost a few
// paints and notices, not a thousand.
#pragma once

#include <cstdint>

#include "package/host.h"

namespace morla {

// Replaces the status text (cut to fit, with "..." where it was cut) and marks
// the line changed. Callable from any thread.
void setStatusText(const char* text);
// Sets the progress bar's value and maximum, then the status text.
void setProgress(int32_t value, int32_t maximum, const char* text);
// A whole copy of the status text, never a half-written one.
void copyStatusText(char* destination);

// True once for any number of changes since the last call, and never false
// after a change that the caller has not copied yet: a change made while the
// caller paints marks the line again.
bool takeStatusChange();

// Called by a change that finds the line unmarked: once between two takes,
// whatever the number of changes. Set before any worker starts.
void setStatusChangeHook(void (*hook)());

}  // namespace morla
