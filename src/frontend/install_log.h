// The installation log that /LOG= asks for: UTF-8 lines, appended, each
// written whole by one write so that a log cut off by a crash or a full disk
// still reads up to its last whole line. Any thread may write.
#pragma once

#include "platform/platform.h"

namespace morla {

class InstallLog {
 public:
  // Opens or creates the log at `path` (UTF-8), once, before any other
  // thread writes; false when it cannot be.
  bool open(const char* path);
  bool isOpen() const { return file_.isOpen(); }
  // One line: the local time, `what` and `text`. Control characters become
  // blanks, so a text never breaks its line. After a failed write (a full
  // disk) nothing more is written, which keeps the end of the log a line end
  // or that one cut line.
  void write(const char* what, const char* text);

 private:
  platform::Lock lock_;
  platform::File file_;
  // The log ended inside a line when it was opened: the next line starts anew.
  bool continues_ = false;
  bool failed_ = false;
  // Time, what, the longest text and the line ends.
  char line_[platform::kTimeTextCapacity + 2 * platform::kPathCapacity];
};

}  // namespace morla
