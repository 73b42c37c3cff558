// The command launcher: starts a command line, hides the main dialog and
// waits for the process to end while this thread's messages keep flowing.
#include "frontend/frontend_win32.h"

namespace morla {

int runAndWait(char* commandLine) {
  if (lstrlenA(commandLine) <= 0) return 0;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE,
                      nullptr, nullptr, &startup, &process)) {
    return 0;
  }
  CloseHandle(process.hThread);
  ShowWindow(mainWindow, SW_HIDE);

  // The time-out only makes the loop look at the queue again; there is no
  // overall limit.
  constexpr DWORD kWakeMask = QS_KEY | QS_MOUSEMOVE | QS_MOUSEBUTTON | QS_POSTMESSAGE | QS_TIMER |
                              QS_PAINT | QS_SENDMESSAGE | QS_HOTKEY;
  while (MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, 300000, kWakeMask) != WAIT_OBJECT_0) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
  CloseHandle(process.hProcess);
  return 1;
}

}  // namespace morla
