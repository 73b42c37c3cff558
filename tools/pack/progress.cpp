// The build's progress bar: shown only after half a second, redrawn at most
// every 200 ms so many small files do not flood the terminal.
#include "pack/progress.h"

#include <cstdio>

#include "platform/tool_platform.h"

namespace morla::pack {

namespace {
// Turns progress counts into a one-line text bar and repaints it in place on stderr. An update is
// dropped until the delay since construction has passed, and later ones are thinned by the
// interval; what gets through is formatted by progressLine and written by draw, which sets the
// flag that lets finish act.
constexpr int64_t kDelayMillis = 500;
constexpr int64_t kIntervalMillis = 200;
constexpr size_t kLineWidth = 79;
constexpr size_t kBarWidth = 30;
}  // namespace

std::string progressLine(uint64_t done, uint64_t total, const std::string& item, size_t width) {
  if (done > total) done = total;
  uint64_t percent = total == 0 ? 100 : done * 100 / total;
  size_t filled = total == 0 ? kBarWidth : static_cast<size_t>(done * kBarWidth / total);
  std::string line(1, '[');
  line.append(filled, '#').append(kBarWidth - filled, '.').append("] ");
  char number[8];
  std::snprintf(number, sizeof number, "%3u%% ", static_cast<unsigned>(percent));
  line += number;
  if (line.size() < width) {
    size_t room = width - line.size();
    if (item.size() <= room) {
      line += item;
    } else if (room > 3) {
      // The bar and a percent take 38 bytes, so width 79 leaves room for 41; a longer item shows
      // its last 38 bytes after the dots.
      size_t start = item.size() - (room - 3);
      // Cut at a character, not inside one.
      while (start < item.size() && (static_cast<unsigned char>(item[start]) & 0xC0) == 0x80) ++start;
      line.append("...").append(item, start, std::string::npos);
    }
  }
  return line;
}

TerminalProgress::TerminalProgress(bool enabled) : enabled_(enabled), start_(platform::monotonicMillis()) {}

void TerminalProgress::update(uint64_t done, uint64_t total, const std::string& item) {
  if (!enabled_) return;
  int64_t now = platform::monotonicMillis();
  // Until the first draw only the delay counts, as lastDraw_ holds no real time yet.
  if (now - start_ < kDelayMillis || (drawn_ && now - lastDraw_ < kIntervalMillis)) return;
  lastDraw_ = now;
  draw(done, total, item);
}

void TerminalProgress::draw(uint64_t done, uint64_t total, const std::string& item) {
  std::string line = progressLine(done, total, item, kLineWidth);
  // The carriage return erases nothing, so blanks must cover the rest of a longer previous line.
  line.resize(kLineWidth, ' ');
  platform::writeText(platform::Stream::Error, "\r" + line);
  std::fflush(stderr);
  drawn_ = true;
}

void TerminalProgress::finish(bool completed) {
  // A run that outlasted the delay ends on a full bar, even when its last
  // update came before the delay was over (entries begun far ahead).
  if (!drawn_ && !(enabled_ && completed && platform::monotonicMillis() - start_ >= kDelayMillis)) return;
  if (completed) draw(1, 1, "done");
  platform::writeText(platform::Stream::Error, "\n");
  drawn_ = false;
}

}  // namespace morla::pack
