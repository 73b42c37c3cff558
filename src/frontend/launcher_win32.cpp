// The command launcher: starts a command line, hides the main dialog and
// waits for the process to end while this thread's messages keep flowing.
#include "frontend/frontend_win32.h"
#include "string_ids.h"

namespace morla {

namespace {
// How often the wait looks at the queue again, without messages; there is no
// overall limit.
constexpr DWORD kQueueCheckMilliseconds = 300000;
constexpr DWORD kWakeMask = QS_KEY | QS_MOUSEMOVE | QS_MOUSEBUTTON | QS_POSTMESSAGE | QS_TIMER | QS_PAINT |
                            QS_SENDMESSAGE | QS_HOTKEY;
}  // namespace

bool runAndWait(char* commandLine, uint32_t* exitCode) {
  frontEnd.launchRefusal = 0;
  if (commandLine[0] == '\0') return false;
  // The process starts in the engine's working directory, which the system
  // takes only below MAX_PATH. The engine then shows its own "could not be
  // started" over this; endInstallation puts this, the precise reason, back.
  const wchar_t* directory = platform::workingDirectory();
  if (lstrlenW(directory) >= MAX_PATH) {
    frontEnd.launchRefusal = IDS_PATH_TOO_LONG;
    showError(IDS_PATH_TOO_LONG);
    return false;
  }
  WideText line(commandLine);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, line.get(), nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE, nullptr,
                      directory[0] != L'\0' ? directory : nullptr, &startup, &started)) {
    return false;
  }
  // Both closed once the wait is over.
  platform::KernelHandle process(started.hProcess);
  platform::KernelHandle thread(started.hThread);
  // Unattended there is nothing to paint or hide, and maybe no window yet.
  if (!frontEnd.silent) {
    SendMessageW(frontEnd.mainWindow, WM_COMMAND, ID_SHOW_STATUS, 0);
    ShowWindow(frontEnd.mainWindow, SW_HIDE);
  }

  HANDLE waited = process.get();
  while (MsgWaitForMultipleObjectsEx(1, &waited, kQueueCheckMilliseconds, kWakeMask, 0) != WAIT_OBJECT_0) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  DWORD code = 0;
  GetExitCodeProcess(waited, &code);
  *exitCode = code;
  return true;
}

}  // namespace morla
