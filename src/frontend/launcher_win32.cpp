// The command launcher: starts a command line (through the shell's consent
// prompt when the program asks for administrator rights), hides the main
// dialog and waits for the process to end while this thread's messages keep
// flowing.
#include "frontend/frontend_win32.h"
#include <shellapi.h>

#include "frontend/command_line.h"
#include "platform/system_info.h"
#include "string_ids.h"

namespace morla {

namespace {
// How often the wait looks at the queue again, without messages; there is no
// overall limit.
constexpr DWORD kQueueCheckMilliseconds = 300000;
constexpr DWORD kWakeMask = QS_KEY | QS_MOUSEMOVE | QS_MOUSEBUTTON | QS_POSTMESSAGE | QS_TIMER | QS_PAINT |
                            QS_SENDMESSAGE | QS_HOTKEY;

// The two ways startCommand takes; `process` holds what started.
struct SystemStarts {
  // The new process's working folder; null for this one's.
  const wchar_t* directory;
  // Owns the consent prompt; null when no window is shown.
  HWND owner;
  platform::KernelHandle process;

  uint32_t create(wchar_t* line) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE, nullptr, directory,
                        &startup, &started)) {
      return GetLastError();
    }
    CloseHandle(started.hThread);
    process.reset(started.hProcess);
    return 0;
  }

  uint32_t shell(const wchar_t* program, const wchar_t* arguments) {
    using ShellExecuteExFn = BOOL(WINAPI*)(SHELLEXECUTEINFOW*);
    auto execute = reinterpret_cast<ShellExecuteExFn>(platform::systemFunction("\\shell32.dll", "ShellExecuteExW"));
    if (execute == nullptr) return ERROR_PROC_NOT_FOUND;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // The shell's own error boxes stay away; its consent prompt does not.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.hwnd = owner;
    info.lpFile = program;
    info.lpParameters = arguments;
    info.lpDirectory = directory;
    info.nShow = SW_SHOWNORMAL;
    if (!execute(&info)) return GetLastError();
    // A program's start always gives a process; without one nothing can be waited for.
    if (info.hProcess == nullptr) return ERROR_INVALID_HANDLE;
    process.reset(info.hProcess);
    return 0;
  }
};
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
  SystemStarts starts{directory[0] != L'\0' ? directory : nullptr, frontEnd.silent ? nullptr : frontEnd.mainWindow, {}};
  StartResult started = startCommand(starts, line.get());
  if (started != StartResult::Started) {
    // A declined consent prompt is the user's choice, and said as such.
    if (started == StartResult::Declined) {
      frontEnd.launchRefusal = IDS_ELEVATION_DECLINED;
      showError(IDS_ELEVATION_DECLINED);
    }
    return false;
  }
  // Unattended there is nothing to paint or hide, and maybe no window yet.
  if (!frontEnd.silent) {
    SendMessageW(frontEnd.mainWindow, WM_COMMAND, ID_SHOW_STATUS, 0);
    ShowWindow(frontEnd.mainWindow, SW_HIDE);
  }

  HANDLE waited = starts.process.get();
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
