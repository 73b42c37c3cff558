// The progress bar's numbers: value, maximum, fill width and percentage text,
// set by workers and read whole by the painting thread.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace morla {

struct ProgressSnapshot {
  int32_t value;
  int32_t maximum;
  int32_t filledWidth;
  char text[8];
};

class ProgressValues {
 public:
  ProgressValues();
  void setWidth(int32_t width);
  void setValue(int32_t value);
  void setMaximum(int32_t maximum);
  void set(int32_t value, int32_t maximum);
  ProgressSnapshot snapshot() const;

 private:
  void recalculate();
  mutable platform::Lock lock_;
  ProgressSnapshot current_;
  int32_t width_ = 0;
};

// Fill width and percentage for value of maximum over width pixels; values
// outside 0..maximum are clamped so the fill stays inside the bar.
ProgressSnapshot computeProgress(int32_t value, int32_t maximum, int32_t width);

extern ProgressValues progressValues;

}  // namespace morla
