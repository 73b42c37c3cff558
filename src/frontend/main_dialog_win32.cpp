// The stub's entry and its main dialog: opening the package, the password and
// directory steps, starting the workers and ending the installation.
#include "frontend/command_line.h"
#include "frontend/frontend_win32.h"
#include "frontend/shared_state.h"
#include "platform/system_info.h"
#include "string_ids.h"

namespace morla {

FrontEnd frontEnd;

namespace {
// How long closing waits for a worker to drop the file it is writing.
constexpr uint32_t kAbandonWaitMilliseconds = 2000;

void repaintMainWindow() {
  if (frontEnd.mainWindow != nullptr) InvalidateRect(frontEnd.mainWindow, nullptr, FALSE);
}

void setStatusFromString(int id) {
  char text[kStatusTextCapacity];
  platform::loadString(id, text, sizeof text);
  setStatusText(text);
}

void showDirectoryRow(int command) {
  ShowWindow(frontEnd.directoryLabel, command);
  ShowWindow(frontEnd.directoryField, command);
}

void initialise(HWND window) {
  FrontEnd& f = frontEnd;
  f.initialised = true;
  f.mainWindow = window;
  setRepaintHook(repaintMainWindow);
  SendMessageA(window, WM_SETICON, ICON_SMALL,
               reinterpret_cast<LPARAM>(LoadIconA(f.instance, MAKEINTRESOURCEA(IDI_SMALL))));
  f.progressBar.create(45, 72, 300, 20, window, f.instance);
  // Out of sight but enabled, so Escape still arrives as IDCANCEL.
  MoveWindow(GetDlgItem(window, IDCANCEL), -500, -500, 10, 10, FALSE);
  platform::loadString(IDS_CANCEL, f.cancelButtonText, sizeof f.cancelButtonText);
  setArrowCursor();
  f.mainButton = GetDlgItem(window, IDC_MAIN_BUTTON);

  char path[platform::kPathCapacity];
  f.package.codePage = recordedCodePage();
  if (!platform::modulePath(path, sizeof path) || f.package.open(path) != 0) {
    setStatusFromString(IDS_CORRUPTED);
    f.dialogState = DialogState::CloseOnClick;
    SetFocus(f.mainButton);
    return;
  }
  // The engine asks and reports through the dialog, whichever worker runs it.
  f.package.setPrompts(&f.prompts);
  f.package.setHost(&f.host);
  f.package.setRuntimeStage(&f.runtimeStage);

  f.directoryLabel = GetDlgItem(window, IDC_DIRECTORY_LABEL);
  f.package.resolveTargetDirectory();
  f.directoryField = GetDlgItem(window, IDC_DIRECTORY);
  SetWindowTextA(f.directoryField, f.package.targetDirectory);

  if (f.resumeRequested) {
    char text[20];
    platform::loadString(IDS_CONTINUE, text, sizeof text);
    SetWindowTextA(f.mainButton, text);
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
  char label[30];
  platform::loadString(IDS_PASSWORD_LABEL, label, sizeof label);
  setStatusFromString(IDS_PASSWORD_PROMPT);
  showDirectoryRow(SW_HIDE);
  f.passwordLabel = CreateWindowExA(0, "STATIC", label, WS_CHILD, 10, 77, 70, 20, window, nullptr,
                                    f.instance, nullptr);
  f.passwordField = CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", "",
                                    WS_CHILD | WS_TABSTOP | ES_PASSWORD | ES_AUTOHSCROLL, 90, 75, 270, 20,
                                    window, nullptr, f.instance, nullptr);
  ShowWindow(f.passwordLabel, SW_SHOWNORMAL);
  ShowWindow(f.passwordField, SW_SHOWNORMAL);
  SetFocus(f.passwordField);
  f.dialogState = DialogState::AwaitPassword;
}

void directoryStep(HWND window) {
  FrontEnd& f = frontEnd;
  SendMessageA(f.directoryField, WM_GETTEXT, sizeof f.package.targetDirectory,
               reinterpret_cast<LPARAM>(f.package.targetDirectory));
  if (!platform::setCurrentDirectory(f.package.targetDirectory)) {
    setStatusFromString(IDS_NO_DIRECTORY);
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
  SetWindowTextA(f.mainButton, f.cancelButtonText);
  SendMessageA(window, WM_COMMAND, ID_START_INSTALLATION, 0);
}

void checkPassword(HWND window) {
  FrontEnd& f = frontEnd;
  char text[kMaxPasswordLength + 1];
  SendMessageA(f.passwordField, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
  ShowWindow(f.passwordField, SW_HIDE);
  ShowWindow(f.passwordLabel, SW_HIDE);
  showDirectoryRow(SW_SHOW);
  EnableWindow(f.directoryLabel, FALSE);
  EnableWindow(f.directoryField, FALSE);
  InvalidateRect(window, nullptr, TRUE);

  uint32_t hash = hashPassword(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(lstrlenA(text)));
  if (hash != f.package.passwordHash) {
    setStatusFromString(IDS_INCORRECT_PASSWORD);
    f.dialogState = DialogState::CloseOnClick;
    return;
  }
  setStatusText(f.package.promptText);
  directoryStep(window);
}

// Starts `worker` on its own thread; the dialog keeps its handle until it closes.
bool startWorker(LPTHREAD_START_ROUTINE worker) {
  frontEnd.workerThread = platform::KernelHandle(CreateThread(nullptr, 0, worker, nullptr, 0, nullptr));
  return frontEnd.workerThread.isOpen();
}

void startInstallation() {
  // A resumed setup command must run where the files went.
  char directory[platform::kPathCapacity];
  if (platform::getCurrentDirectory(directory, sizeof directory)) keepResumeDirectory(directory);
  frontEnd.installationRunning = startWorker(installationWorker);
  SetFocus(frontEnd.mainButton);
}

void onMainButton(HWND window) {
  switch (frontEnd.dialogState.load()) {
    case DialogState::CloseOnClick:
      SendMessageA(window, WM_CLOSE, 0, 0);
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
      SendMessageA(window, WM_CLOSE, 0, 0);
      break;
    case ID_START_INSTALLATION:
      startInstallation();
      break;
    case ID_INSTALLATION_ENDED:
      SetWindowTextA(f.mainButton, reinterpret_cast<const char*>(lParam));
      f.progressBar.show(false);
      f.installationRunning = false;
      if (!f.resumeRegistered) forgetResumeDirectory();
      break;
    default:
      break;
  }
}
}  // namespace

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
      // The process ends at once, but not in the middle of a file: the
      // worker drops the file it is writing, which takes one chunk at most.
      if (f.installationRunning) {
        f.package.requestAbandon();
        f.package.waitUntilNoFileOpen(kAbandonWaitMilliseconds);
      }
      f.workerThread.reset();
      if (!f.resumeRegistered) forgetResumeDirectory();
      EndDialog(window, 1);
      return TRUE;
    case WM_ENDSESSION:
      // Only a session that really ends, and only with something to resume:
      // a running installation, or a resumed one that has not run yet.
      if (wParam != FALSE && (f.installationRunning || f.dialogState == DialogState::AwaitResume)) {
        registerResume();
        f.resumeRegistered = true;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

void endInstallation(InstallResult result) {
  if (result == InstallResult::Completed) {
    SendMessageA(frontEnd.mainWindow, WM_CLOSE, 0, 0);
    return;
  }
  // A failure has already put its reason in the status line.
  if (result != InstallResult::Failed) setStatusFromString(IDS_CANCELLED);
  char ok[20];
  platform::loadString(IDS_OK, ok, sizeof ok);
  frontEnd.dialogState = DialogState::CloseOnClick;
  SendMessageA(frontEnd.mainWindow, WM_COMMAND, ID_INSTALLATION_ENDED, reinterpret_cast<LPARAM>(ok));
}

DWORD WINAPI installationWorker(LPVOID) {
  endInstallation(frontEnd.package.install());
  return 0;
}

}  // namespace morla

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  using namespace morla;
  frontEnd.instance = instance;
  // Before anything loads a DLL by name: the stub runs from download folders.
  platform::restrictLibrarySearch();
  // The whole process command line, so the program name is skipped by our own rule.
  frontEnd.resumeRequested = hasRebootOption(skipProgramName(GetCommandLineA()));
  DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_MAIN), nullptr, mainDialogProc, 0);
  // A worker may still be extracting: end it with the process before any
  // global object (the Package, the locks) is destroyed under its feet.
  ExitProcess(0);
}
