// The engine's host on Windows: message boxes, the main dialog's status line
// and progress bar, and the command launcher.
#include "frontend/frontend_win32.h"
#include "frontend/shared_state.h"

namespace morla {

MessageAnswer WindowsHost::showMessage(MessageOwner owner, const char* text, const char* caption,
                                       MessageButtons buttons) {
  frontEnd.log.write("Message: ", text);
  // Unattended, a box would wait for nobody: it is only logged.
  if (frontEnd.silent) return buttons == MessageButtons::Ok ? MessageAnswer::Ok : MessageAnswer::No;
  HWND ownerWindow = owner == MessageOwner::MainWindow ? frontEnd.mainWindow : nullptr;
  WideText wideText(text);
  WideText wideCaption(caption);
  if (buttons == MessageButtons::Ok) {
    MessageBoxW(ownerWindow, wideText.get(), wideCaption.get(), MB_OK);
    return MessageAnswer::Ok;
  }
  return MessageBoxW(ownerWindow, wideText.get(), wideCaption.get(), MB_YESNO) == IDYES ? MessageAnswer::Yes
                                                                                       : MessageAnswer::No;
}

void WindowsHost::setStatusText(const char* text) { morla::setStatusText(text); }

void WindowsHost::setProgress(int32_t value, int32_t maximum, const char* text) {
  morla::setProgress(value, maximum, text);
}

bool WindowsHost::runAndWait(char* commandLine, uint32_t* exitCode) {
  return morla::runAndWait(commandLine, exitCode);
}

void WindowsHost::log(const char* what, const char* text) { frontEnd.log.write(what, text); }

}  // namespace morla
