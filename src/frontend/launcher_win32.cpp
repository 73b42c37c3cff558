// The command launcher: starts a command line, hides the main dialog and
// waits for the process to end while this thread's messages keep flowing.
#include "frontend/frontend_win32.h"

namespace morla {

namespace {
// How often the wait looks at the queue again, without messages; there is no
// overall limit.
constexpr DWORD kQueueCheckMilliseconds = 300000;
constexpr DWORD kWakeMask = QS_KEY | QS_MOUSEMOVE | QS_MOUSEBUTTON | QS_POSTMESSAGE | QS_TIMER | QS_PAINT |
                            QS_SENDMESSAGE | QS_HOTKEY;
}  // namespace

int runAndWait(char* commandLine) {
  if (lstrlenA(commandLine) <= 0) return 0;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE, nullptr,
                      nullptr, &startup, &started)) {
    return 0;
  }
  // Both closed once the wait is over.
  platform::KernelHandle process(started.hProcess);
  platform::KernelHandle thread(started.hThread);
  ShowWindow(frontEnd.mainWindow, SW_HIDE);

  HANDLE waited = process.get();
  while (MsgWaitForMultipleObjects(1, &waited, FALSE, kQueueCheckMilliseconds, kWakeMask) != WAIT_OBJECT_0) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
  return 1;
}

}  // namespace morla
