// What the engine asks of the program that hosts it: message boxes, the
// status line and progress bar, and running a command. The Win32 front end
// answers with real windows, tests with scripted replies, tools decline.
#pragma once

#include <cstdint>

namespace morla {

// Whose box it is: the main dialog's, or nobody's (a box of its own).
enum class MessageOwner : int32_t { None = 0, MainWindow = 1 };
enum class MessageButtons : int32_t { Ok = 0, YesNo = 1 };
// No stands for every answer that is not Yes, a closed box included.
enum class MessageAnswer : int32_t { Ok = 0, Yes = 1, No = 2 };

// What the status line holds; longer texts are cut to fit.
constexpr int kStatusTextCapacity = 264;

class Host {
 public:
  virtual ~Host() = default;
  virtual MessageAnswer showMessage(MessageOwner owner, const char* text, const char* caption,
                                    MessageButtons buttons) = 0;
  // Replaces the status line's text.
  virtual void setStatusText(const char* text) = 0;
  // Sets the progress bar's value and maximum, then the status text.
  virtual void setProgress(int32_t value, int32_t maximum, const char* text) = 0;
  // Starts a command line and waits for it to end: true, with the process's
  // exit code, when it ran; false when nothing started (an empty line included).
  virtual bool runAndWait(char* commandLine, uint32_t* exitCode) = 0;
  // Adds `what` followed by `text` as one line to the installation's log, when
  // there is one.
  virtual void log(const char* /*what*/, const char* /*text*/) {}
};

// Shows nothing, answers every question with No and starts nothing: for
// tools that run the engine without a person.
class DecliningHost : public Host {
 public:
  MessageAnswer showMessage(MessageOwner, const char*, const char*, MessageButtons buttons) override {
    return buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
  }
  void setStatusText(const char*) override {}
  void setProgress(int32_t, int32_t, const char*) override {}
  bool runAndWait(char*, uint32_t*) override { return false; }
};

}  // namespace morla
