// The stub's entry and its main dialog: opening the package, the password and
// directory steps, starting the workers and ending the installation.
#include "frontend/frontend_win32.h"
#include "frontend/shared_state.h"
#include "package/exit_codes.h"
#include "platform/system_info.h"
#include "string_capacities.h"
#include "string_ids.h"
#include "text/text.h"

namespace morla {

FrontEnd frontEnd;

namespace {
// How long closing waits for a worker to drop the file it is writing.
constexpr uint32_t kAbandonWaitMilliseconds = 2000;

void showDirectoryRow(int command) {
  ShowWindow(frontEnd.directoryLabel, command);
  ShowWindow(frontEnd.directoryField, command);
}

void initialise(HWND window) {
  FrontEnd& f = frontEnd;
  f.initialised = true;
  f.mainWindow = window;
  // Unattended, the package is open and the worker runs already; the hidden
  // dialog only takes the session's end and the worker's last message.
  if (f.silent) return;
  startStatusPainting(window);
  SendMessageW(window, WM_SETICON, ICON_SMALL,
               reinterpret_cast<LPARAM>(LoadIconW(f.instance, MAKEINTRESOURCEW(IDI_SMALL))));
  f.progressBar.create(window, f.instance);
  layOutPainting(window);
  // Out of sight but enabled, so Escape still arrives as IDCANCEL.
  MoveWindow(GetDlgItem(window, IDCANCEL), -500, -500, 10, 10, FALSE);
  loadWideString(IDS_CANCEL, f.cancelButtonText, sizeof f.cancelButtonText / sizeof(wchar_t));
  setArrowCursor();
  f.mainButton = GetDlgItem(window, IDC_MAIN_BUTTON);

  if (!openPackage()) {
    f.dialogState = DialogState::CloseOnClick;
    SetFocus(f.mainButton);
    return;
  }
  f.directoryLabel = GetDlgItem(window, IDC_DIRECTORY_LABEL);
  f.directoryField = GetDlgItem(window, IDC_DIRECTORY);
  SetWindowTextW(f.directoryField, f.directoryOption != nullptr ? f.directoryOption
                                                                : WideText(f.package.targetDirectory).get());
  if (f.resumeRequested) {
    wchar_t text[MORLA_MAIN_BUTTON_CAPACITY];
    loadWideString(IDS_CONTINUE, text, MORLA_MAIN_BUTTON_CAPACITY);
    SetWindowTextW(f.mainButton, text);
    f.dialogState = DialogState::AwaitResume;
    platform::loadString(IDS_RESUME_PROMPT, f.package.promptText, sizeof f.package.promptText);
    setStatusText(f.package.promptText);
    return;
  }
  setStatusText(f.package.promptText);
  showDirectoryRow(SW_SHOWNORMAL);
  f.dialogState = f.package.passwordHash != 0 ? DialogState::PasswordPending : DialogState::AwaitDirectory;
}

void showPasswordRow(HWND window) {
  FrontEnd& f = frontEnd;
  wchar_t label[MORLA_FIELD_LABEL_CAPACITY];
  loadWideString(IDS_PASSWORD_LABEL, label, MORLA_FIELD_LABEL_CAPACITY);
  setStatusFromString(IDS_PASSWORD_PROMPT);
  showDirectoryRow(SW_HIDE);
  // In the folder row's place and the dialog's font, which the template
  // sizes for its language's words and the screen's scale.
  auto inPlaceOf = [&](HWND control, DWORD exStyle, const wchar_t* kind, const wchar_t* text, DWORD style) {
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
    HWND made = CreateWindowExW(exStyle, kind, text, style, r.left, r.top, r.right - r.left, r.bottom - r.top,
                                window, nullptr, f.instance, nullptr);
    SendMessageW(made, WM_SETFONT, SendMessageW(window, WM_GETFONT, 0, 0), FALSE);
    return made;
  };
  f.passwordLabel = inPlaceOf(f.directoryLabel, 0, L"STATIC", label, WS_CHILD);
  f.passwordField = inPlaceOf(f.directoryField, WS_EX_CLIENTEDGE, L"EDIT", L"",
                              WS_CHILD | WS_TABSTOP | ES_PASSWORD | ES_AUTOHSCROLL);
  ShowWindow(f.passwordLabel, SW_SHOWNORMAL);
  ShowWindow(f.passwordField, SW_SHOWNORMAL);
  SetFocus(f.passwordField);
  f.dialogState = DialogState::AwaitPassword;
}

// Takes the folder field's whole text as the target directory; 0, or the
// string that says why it cannot be used.
int readDirectoryField() {
  FrontEnd& f = frontEnd;
  // Never more UTF-16 units than UTF-8 bytes: a text this long cannot fit.
  LRESULT length = SendMessageW(f.directoryField, WM_GETTEXTLENGTH, 0, 0);
  if (length >= platform::kPathCapacity) return IDS_PATH_TOO_LONG;
  wchar_t typed[platform::kWidePathCapacity];
  SendMessageW(f.directoryField, WM_GETTEXT, platform::kWidePathCapacity, reinterpret_cast<LPARAM>(typed));
  if (platform::fromWide(typed, f.package.targetDirectory, sizeof f.package.targetDirectory)) return 0;
  // Too long in UTF-8, or a lone surrogate, which names no folder.
  return WideCharToMultiByte(CP_UTF8, 0, typed, -1, nullptr, 0, nullptr, nullptr) > platform::kPathCapacity
             ? IDS_PATH_TOO_LONG
             : IDS_NO_DIRECTORY;
}

void directoryStep(HWND window) {
  FrontEnd& f = frontEnd;
  int refusal = readDirectoryField();
  if (refusal == 0 && !platform::setCurrentDirectory(f.package.targetDirectory)) refusal = IDS_NO_DIRECTORY;
  if (refusal != 0) {
    showError(refusal);
    // After a password the row was shown disabled; let the user correct it.
    EnableWindow(f.directoryLabel, TRUE);
    EnableWindow(f.directoryField, TRUE);
    SetFocus(f.directoryField);
    Beep(200, 60);
    return;
  }
  f.dialogState = DialogState::CloseOnClick;
  showDirectoryRow(SW_HIDE);
  f.progressBar.show(true);
  SetWindowTextW(f.mainButton, f.cancelButtonText);
  SendMessageW(window, WM_COMMAND, ID_START_INSTALLATION, 0);
}

// Up to 3 UTF-8 bytes for each UTF-16 unit of a password.
constexpr int kTypedPasswordCapacity = 3 * kMaxPasswordLength + 1;

// The password as typed, in UTF-8; false when it is longer than any password
// (each character takes at least one byte in the package's code page).
bool readPasswordField(char* utf8) {
  FrontEnd& f = frontEnd;
  if (SendMessageW(f.passwordField, WM_GETTEXTLENGTH, 0, 0) > kMaxPasswordLength) return false;
  wchar_t typed[kMaxPasswordLength + 1];
  SendMessageW(f.passwordField, WM_GETTEXT, kMaxPasswordLength + 1, reinterpret_cast<LPARAM>(typed));
  return platform::fromWide(typed, utf8, kTypedPasswordCapacity);
}

void checkPassword(HWND window) {
  FrontEnd& f = frontEnd;
  char typed[kTypedPasswordCapacity];
  bool matches = readPasswordField(typed) && f.package.passwordMatches(typed);
  ShowWindow(f.passwordField, SW_HIDE);
  ShowWindow(f.passwordLabel, SW_HIDE);
  showDirectoryRow(SW_SHOW);
  EnableWindow(f.directoryLabel, FALSE);
  EnableWindow(f.directoryField, FALSE);
  InvalidateRect(window, nullptr, TRUE);

  if (!matches) {
    showError(IDS_INCORRECT_PASSWORD);
    f.dialogState = DialogState::CloseOnClick;
    return;
  }
  setStatusText(f.package.promptText);
  directoryStep(window);
}

void onMainButton(HWND window) {
  switch (frontEnd.dialogState.load()) {
    case DialogState::CloseOnClick:
      SendMessageW(window, WM_CLOSE, 0, 0);
      break;
    case DialogState::PasswordPending:
      showPasswordRow(window);
      break;
    case DialogState::AwaitPassword:
      checkPassword(window);
      break;
    case DialogState::AwaitDirectory:
      directoryStep(window);
      break;
    case DialogState::AwaitResume:
      // A second click before the dialog hides must not run the setup twice.
      if (!frontEnd.workerThread.isOpen()) startWorker(resumeWorker);
      break;
    case DialogState::None:
      break;
  }
}

void onCommand(HWND window, WPARAM command, LPARAM lParam) {
  FrontEnd& f = frontEnd;
  switch (command) {
    case IDC_MAIN_BUTTON:
      onMainButton(window);
      break;
    case IDCANCEL:
      SendMessageW(window, WM_CLOSE, 0, 0);
      break;
    case ID_START_INSTALLATION:
      startInstallation();
      break;
    case ID_STATUS_CHANGED:
      paintStatusSoon(window);
      break;
    case ID_DPI_CHANGED:
      layOutPainting(window);
      break;
    case ID_SHOW_STATUS:
      showStatusChanges(window, true);
      break;
    case ID_INSTALLATION_ENDED:
      showStatusChanges(window, true);
      SetWindowTextW(f.mainButton, reinterpret_cast<const wchar_t*>(lParam));
      f.progressBar.show(false);
      f.installationRunning = false;
      if (!f.resumeRegistered) forgetResumeDirectory();
      break;
    default:
      break;
  }
}
}  // namespace

bool openPackage() {
  FrontEnd& f = frontEnd;
  char path[platform::kPathCapacity];
  applyInstallerRecord(f.package);
  if (!platform::modulePath(path, sizeof path) || f.package.open(path) != 0) {
    showError(IDS_CORRUPTED);
    return false;
  }
  f.log.write("Package: ", path);
  char count[kDecimalCapacity];
  f.log.write("Files and folders in it: ", formatDecimal(static_cast<uint32_t>(f.package.entryCount), count));
  // The engine asks and reports through the dialog, whichever worker runs it.
  f.package.setPrompts(&f.prompts);
  f.package.setHost(&f.host);
  f.package.setRuntimeStage(&f.runtimeStage);
  f.package.resolveTargetDirectory();
  return true;
}

// The dialog keeps the worker's handle until it closes.
bool startWorker(LPTHREAD_START_ROUTINE worker) {
  frontEnd.workerThread = platform::KernelHandle(CreateThread(nullptr, 0, worker, nullptr, 0, nullptr));
  return frontEnd.workerThread.isOpen();
}

void startInstallation() {
  frontEnd.log.write("Target: ", frontEnd.package.targetDirectory);
  // A resumed setup command must run where the files went.
  keepResumeDirectory(platform::workingDirectory());
  frontEnd.installationRunning = startWorker(installationWorker);
  if (!frontEnd.silent) SetFocus(frontEnd.mainButton);
}

void showError(int id) {
  char text[kStatusTextCapacity];
  platform::loadString(id, text, sizeof text);
  setStatusText(text);
  frontEnd.log.write("Error: ", text);
}

int loadWideString(int id, wchar_t* buffer, int capacity) {
  return LoadStringW(frontEnd.instance, static_cast<UINT>(id), buffer, capacity);
}

void setStatusFromString(int id) {
  char text[kStatusTextCapacity];
  platform::loadString(id, text, sizeof text);
  setStatusText(text);
}

INT_PTR CALLBACK mainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  FrontEnd& f = frontEnd;
  loadPaintResources();
  INT_PTR result;
  if (handlePaintMessage(window, message, lParam, &result)) return result;
  switch (message) {
    case WM_INITDIALOG:
      if (!f.initialised) initialise(window);
      return FALSE;
    case WM_COMMAND:
      onCommand(window, wParam, lParam);
      return FALSE;
    case WM_CLOSE:
      showStatusChanges(window, true);
      // The process ends at once, but not in the middle of a file: the
      // worker drops the file it is writing, which takes one chunk at most.
      if (f.installationRunning) {
        f.package.requestAbandon();
        f.package.waitUntilNoFileOpen(kAbandonWaitMilliseconds);
      }
      f.workerThread.reset();
      if (!f.resumeRegistered) forgetResumeDirectory();
      if (f.silent) {
        DestroyWindow(window);
        PostQuitMessage(0);
      } else {
        EndDialog(window, 1);
      }
      return TRUE;
    case WM_ENDSESSION:
      // Only a session that really ends, and only with something to resume:
      // a running installation, or a resumed one that has not run yet.
      if (wParam != FALSE && (f.installationRunning || f.dialogState == DialogState::AwaitResume)) {
        registerResume();
        f.resumeRegistered = true;
        f.log.write("The session ends: the installation resumes at the next logon.", "");
      }
      return FALSE;
    default:
      return FALSE;
  }
}

void endInstallation(InstallResult result) {
  if (frontEnd.silent) {
    frontEnd.exitCode = frontEnd.package.exitCode(result);
    // The hidden dialog may still be on its way (a few milliseconds, and
    // only for the smallest packages); without one, the main thread waits
    // for this thread instead.
    while (!frontEnd.windowMade.load()) platform::sleepMilliseconds(1);
    if (frontEnd.mainWindow != nullptr) SendMessageW(frontEnd.mainWindow, WM_CLOSE, 0, 0);
    return;
  }
  if (result == InstallResult::Completed) {
    SendMessageW(frontEnd.mainWindow, WM_CLOSE, 0, 0);
    return;
  }
  // A failure has already put its reason in the status line; a command that
  // the launcher refused to start has the more precise one.
  if (result != InstallResult::Failed) {
    setStatusFromString(IDS_CANCELLED);
  } else if (frontEnd.launchRefusal != 0) {
    setStatusFromString(frontEnd.launchRefusal);
  }
  wchar_t ok[MORLA_MAIN_BUTTON_CAPACITY];
  loadWideString(IDS_OK, ok, MORLA_MAIN_BUTTON_CAPACITY);
  frontEnd.dialogState = DialogState::CloseOnClick;
  SendMessageW(frontEnd.mainWindow, WM_COMMAND, ID_INSTALLATION_ENDED, reinterpret_cast<LPARAM>(ok));
}

DWORD WINAPI installationWorker(LPVOID) {
  endInstallation(frontEnd.package.install());
  return 0;
}

}  // namespace morla

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR arguments, int) {
  using namespace morla;
  frontEnd.instance = instance;
  // Before anything loads a DLL by name: the stub runs from download folders.
  platform::restrictLibrarySearch();
  switch (readCommandLine(arguments)) {
    case CommandLineRequest::Help:
      showHelp();
      break;
    case CommandLineRequest::UsageError:
      break;
    case CommandLineRequest::Install:
      if (!frontEnd.silent) {
        DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_MAIN), nullptr, mainDialogProc, 0);
        break;
      }
      // The worker starts before the window: a process's first window takes
      // tens of milliseconds, which it spends extracting.
      if (!beginUnattended()) break;
      // Never shown: it takes the session's end and the worker's end.
      HWND window = CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_MAIN), nullptr, mainDialogProc, 0);
      frontEnd.windowMade.store(true);
      if (window == nullptr) {
        HANDLE worker = frontEnd.workerThread.get();
        MsgWaitForMultipleObjectsEx(1, &worker, INFINITE, 0, 0);
        break;
      }
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
      break;
  }
  char code[kDecimalCapacity];
  frontEnd.log.write("Exit code: ", formatDecimal(frontEnd.exitCode, code));
  // A worker may still be extracting: end it with the process before any
  // global object (the Package, the locks) is destroyed under its feet.
  ExitProcess(frontEnd.exitCode);
}
