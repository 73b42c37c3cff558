// A progress bar on stderr for builds that take more than a moment; silent
// when stderr is not a terminal.
#pragma once

#include <cstdint>
#include <string>

namespace morla::pack {

class TerminalProgress {
 public:
  explicit TerminalProgress(bool enabled);
  // `done` of `total` bytes; `item` names what is being worked on.
  void update(uint64_t done, uint64_t total, const std::string& item);
  // Ends the bar's line, when one was drawn; a completed bar is drawn full.
  void finish(bool completed);

 private:
  void draw(uint64_t done, uint64_t total, const std::string& item);

  bool enabled_;
  bool drawn_ = false;
  int64_t start_;
  int64_t lastDraw_ = 0;
};

// One line of the bar, `width` characters at most.
std::string progressLine(uint64_t done, uint64_t total, const std::string& item, size_t width);

}  // namespace morla::pack
