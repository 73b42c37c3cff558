// The progress bar's numbers and their hand-over between threads.
#include "frontend/progress_values.h"

namespace morla {

ProgressValues progressValues;

namespace {
// "<percent>%" for 0..100; printf would bring a whole formatter into the stub.
void formatPercent(char* text, int percent) {
  char digits[4];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + percent % 10);
    percent /= 10;
  } while (percent > 0 && n < 3);
  int i = 0;
  while (n > 0) text[i++] = digits[--n];
  text[i++] = '%';
  text[i] = '\0';
}
}  // namespace

ProgressSnapshot computeProgress(int32_t value, int32_t maximum, int32_t width) {
  ProgressSnapshot s{value, maximum, 0, "0%"};
  if (maximum <= 0) return s;
  // A server may send more than it announced; never draw past the bar.
  int64_t v = value < 0 ? 0 : (value > maximum ? maximum : value);
  s.filledWidth = static_cast<int32_t>(int64_t{width} * v / maximum);
  formatPercent(s.text, static_cast<int>(v * 100 / maximum));
  return s;
}

ProgressValues::ProgressValues() : current_(computeProgress(0, 0, 0)) {}

void ProgressValues::recalculate() { current_ = computeProgress(current_.value, current_.maximum, width_); }

void ProgressValues::setWidth(int32_t width) {
  platform::LockGuard guard(lock_);
  width_ = width;
  recalculate();
}

void ProgressValues::setValue(int32_t value) {
  platform::LockGuard guard(lock_);
  current_.value = value;
  recalculate();
}

void ProgressValues::setMaximum(int32_t maximum) {
  platform::LockGuard guard(lock_);
  current_.maximum = maximum;
  recalculate();
}

void ProgressValues::set(int32_t value, int32_t maximum) {
  platform::LockGuard guard(lock_);
  current_.value = value;
  current_.maximum = maximum;
  recalculate();
}

ProgressSnapshot ProgressValues::snapshot() const {
  platform::LockGuard guard(lock_);
  return current_;
}

}  // namespace morla
