// The progress bar's numbers and their hand-over between threads.
#include "frontend/progress_values.h"

#include "text/text.h"

namespace morla {

ProgressValues progressValues;

namespace {
// "<percent>%" for 0..100; printf would bring a whole formatter into the stub.
void formatPercent(char (&text)[sizeof ProgressSnapshot::text], int percent) {
  char digits[kDecimalCapacity];
  copyText(text, sizeof text, formatDecimal(static_cast<uint32_t>(percent), digits));
  appendText(text, sizeof text, "%");
}

// scale * part / whole, cut toward zero, for 0 <= part <= whole: shifts and
// subtractions, since a 64-bit division would link libgcc's 600-byte divider
// into the 32-bit stub.
int32_t scaledShare(int32_t scale, int32_t part, int32_t whole) {
  uint32_t magnitude = scale < 0 ? 0u - static_cast<uint32_t>(scale) : static_cast<uint32_t>(scale);
  uint32_t quotient = 0;
  uint64_t remainder = 0;  // below whole before each step, so below 3 * whole after it
  for (int bit = 31; bit >= 0; --bit) {
    quotient <<= 1;
    remainder = (remainder << 1) + ((magnitude >> bit & 1) != 0 ? static_cast<uint32_t>(part) : 0u);
    while (remainder >= static_cast<uint32_t>(whole)) {
      remainder -= static_cast<uint32_t>(whole);
      ++quotient;
    }
  }
  return static_cast<int32_t>(scale < 0 ? 0u - quotient : quotient);
}
}  // namespace

ProgressSnapshot computeProgress(int32_t value, int32_t maximum, int32_t width) {
  ProgressSnapshot s{value, maximum, 0, "0%"};
  if (maximum <= 0) return s;
  // A server may send more than it announced; never draw past the bar.
  int32_t v = value < 0 ? 0 : (value > maximum ? maximum : value);
  s.filledWidth = scaledShare(width, v, maximum);
  formatPercent(s.text, scaledShare(100, v, maximum));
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
