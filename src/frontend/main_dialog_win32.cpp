// The stub's entry and its main dialog: opening the package, the password and
// directory steps, starting the workers and ending the installation.
#include "frontend/command_line.h"
#include "frontend/frontend_win32.h"
#include "frontend/progress_bar_win32.h"
#include "frontend/shared_state.h"
#include "platform/system_info.h"
#include "runtime/runtime_stage.h"
#include "string_ids.h"

namespace morla {

HINSTANCE appInstance;
HWND mainWindow;
// Constructed before progressBar and so destroyed after it.
Package package;
ProgressBar progressBar;
int resumeRequested;

namespace {
char cancelButtonText[10];
HANDLE workerThread;
HWND mainButton;
HWND directoryLabel;
HWND directoryField;
HWND passwordLabel;
HWND passwordField;
bool firstInitialisation = true;
WindowsPrompts prompts;
WindowsHost host;
PackageRuntimeStage runtimeStage;
// Between the installation's start and its reported end a session end must
// bring the stub back; before the user confirmed there is nothing to resume.
bool installationRunning;
// The RunOnce value is written: the kept folder now belongs to the next logon.
bool resumeRegistered;

void repaintMainWindow() {
  if (mainWindow != nullptr) InvalidateRect(mainWindow, nullptr, FALSE);
}

void setStatusFromString(int id, int capacity) {
  char text[256];
  LoadStringA(appInstance, static_cast<UINT>(id), text, capacity);
  setStatusText(text);
}

void showDirectoryRow(int command) {
  ShowWindow(directoryLabel, command);
  ShowWindow(directoryField, command);
}

void initialise(HWND window) {
  firstInitialisation = false;
  mainWindow = window;
  setRepaintHook(repaintMainWindow);
  SendMessageA(window, WM_SETICON, ICON_SMALL,
               reinterpret_cast<LPARAM>(LoadIconA(appInstance, MAKEINTRESOURCEA(IDI_SMALL))));
  progressBar.create(45, 72, 300, 20, window, appInstance);
  // Out of sight but enabled, so Escape still arrives as IDCANCEL.
  MoveWindow(GetDlgItem(window, IDCANCEL), -500, -500, 10, 10, FALSE);
  LoadStringA(appInstance, IDS_CANCEL, cancelButtonText, sizeof cancelButtonText);
  setArrowCursor();
  mainButton = GetDlgItem(window, IDC_MAIN_BUTTON);

  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  if (n == 0 || n >= sizeof path || package.open(path) != 0) {
    setStatusFromString(IDS_CORRUPTED, 40);
    dialogState = DialogState::CloseOnClick;
    SetFocus(mainButton);
    return;
  }

  directoryLabel = GetDlgItem(window, IDC_DIRECTORY_LABEL);
  package.resolveTargetDirectory();
  directoryField = GetDlgItem(window, IDC_DIRECTORY);
  SetWindowTextA(directoryField, package.targetDirectory);

  if (resumeRequested != 0) {
    char text[20];
    LoadStringA(appInstance, IDS_CONTINUE, text, sizeof text);
    SetWindowTextA(mainButton, text);
    dialogState = DialogState::AwaitResume;
    LoadStringA(appInstance, IDS_RESUME_PROMPT, package.promptText, sizeof package.promptText);
    setStatusText(package.promptText);
    return;
  }
  setStatusText(package.promptText);
  showDirectoryRow(SW_SHOWNORMAL);
  dialogState = package.passwordHash != 0 ? DialogState::PasswordPending : DialogState::AwaitDirectory;
}

void showPasswordRow(HWND window) {
  char label[30];
  LoadStringA(appInstance, IDS_PASSWORD_LABEL, label, sizeof label);
  setStatusFromString(IDS_PASSWORD_PROMPT, 80);
  showDirectoryRow(SW_HIDE);
  passwordLabel = CreateWindowExA(0, "STATIC", label, WS_CHILD, 10, 77, 70, 20, window, nullptr,
                                  appInstance, nullptr);
  passwordField = CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", "",
                                  WS_CHILD | WS_TABSTOP | ES_PASSWORD | ES_AUTOHSCROLL, 90, 75, 270, 20,
                                  window, nullptr, appInstance, nullptr);
  ShowWindow(passwordLabel, SW_SHOWNORMAL);
  ShowWindow(passwordField, SW_SHOWNORMAL);
  SetFocus(passwordField);
  dialogState = DialogState::AwaitPassword;
}

void directoryStep(HWND window) {
  SendMessageA(directoryField, WM_GETTEXT, sizeof package.targetDirectory,
               reinterpret_cast<LPARAM>(package.targetDirectory));
  if (!SetCurrentDirectoryA(package.targetDirectory)) {
    setStatusFromString(IDS_NO_DIRECTORY, 30);
    // After a password the row was shown disabled; let the user correct it.
    EnableWindow(directoryLabel, TRUE);
    EnableWindow(directoryField, TRUE);
    SetFocus(directoryField);
    Beep(200, 60);
    return;
  }
  dialogState = DialogState::CloseOnClick;
  showDirectoryRow(SW_HIDE);
  progressBar.show(true);
  SetWindowTextA(mainButton, cancelButtonText);
  SendMessageA(window, WM_COMMAND, ID_START_INSTALLATION, 0);
}

void checkPassword(HWND window) {
  char text[80];
  SendMessageA(passwordField, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
  ShowWindow(passwordField, SW_HIDE);
  ShowWindow(passwordLabel, SW_HIDE);
  showDirectoryRow(SW_SHOW);
  EnableWindow(directoryLabel, FALSE);
  EnableWindow(directoryField, FALSE);
  InvalidateRect(window, nullptr, TRUE);

  uint32_t hash = hashPassword(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(lstrlenA(text)));
  if (hash != package.passwordHash) {
    setStatusFromString(IDS_INCORRECT_PASSWORD, 40);
    dialogState = DialogState::CloseOnClick;
    return;
  }
  setStatusText(package.promptText);
  directoryStep(window);
}

void startInstallation() {
  // A resumed setup command must run where the files went.
  char directory[MAX_PATH];
  DWORD n = GetCurrentDirectoryA(sizeof directory, directory);
  if (n > 0 && n < sizeof directory) keepResumeDirectory(directory);
  package.setPrompts(&prompts);
  package.setHost(&host);
  package.setRuntimeStage(&runtimeStage);
  workerThread = CreateThread(nullptr, 0, installationWorker, nullptr, 0, nullptr);
  installationRunning = workerThread != nullptr;
  SetFocus(mainButton);
}

void onMainButton(HWND window) {
  switch (dialogState.load()) {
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
      workerThread = CreateThread(nullptr, 0, resumeWorker, nullptr, 0, nullptr);
      break;
    case DialogState::None:
      break;
  }
}

void onCommand(HWND window, WPARAM command, LPARAM lParam) {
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
      SetWindowTextA(mainButton, reinterpret_cast<const char*>(lParam));
      progressBar.show(false);
      installationRunning = false;
      if (!resumeRegistered) forgetResumeDirectory();
      break;
    default:
      break;
  }
}
}  // namespace

INT_PTR CALLBACK mainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  loadPaintResources();
  INT_PTR result;
  if (handlePaintMessage(window, message, lParam, &result)) return result;
  switch (message) {
    case WM_INITDIALOG:
      if (firstInitialisation) initialise(window);
      return FALSE;
    case WM_COMMAND:
      onCommand(window, wParam, lParam);
      return FALSE;
    case WM_CLOSE:
      // The process ends at once, but not in the middle of a file: the
      // worker drops the file it is writing, which takes one chunk at most.
      if (installationRunning) {
        package.requestAbandon();
        package.waitUntilNoFileOpen(2000);
      }
      if (workerThread != nullptr) CloseHandle(workerThread);
      workerThread = nullptr;
      if (!resumeRegistered) forgetResumeDirectory();
      EndDialog(window, 1);
      return TRUE;
    case WM_ENDSESSION:
      // Only a session that really ends, and only with something to resume:
      // a running installation, or a resumed one that has not run yet.
      if (wParam != FALSE && (installationRunning || dialogState == DialogState::AwaitResume)) {
        registerResume();
        resumeRegistered = true;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

DWORD WINAPI installationWorker(LPVOID) {
  InstallResult result = package.install();
  if (result == InstallResult::Completed) {
    SendMessageA(mainWindow, WM_CLOSE, 0, 0);
    return 0;
  }
  // A failed extraction has already put its reason in the status line.
  if (result != InstallResult::Failed) setStatusFromString(IDS_CANCELLED, 40);
  char ok[20];
  LoadStringA(appInstance, IDS_OK, ok, sizeof ok);
  dialogState = DialogState::CloseOnClick;
  SendMessageA(mainWindow, WM_COMMAND, ID_INSTALLATION_ENDED, reinterpret_cast<LPARAM>(ok));
  return 0;
}

}  // namespace morla

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  using namespace morla;
  appInstance = instance;
  // Before anything loads a DLL by name: the stub runs from download folders.
  platform::restrictLibrarySearch();
  // The whole process command line, so the program name is skipped by our own rule.
  resumeRequested = hasRebootOption(skipProgramName(GetCommandLineA())) ? 1 : 0;
  DialogBoxParamA(appInstance, MAKEINTRESOURCEA(IDD_MAIN), nullptr, mainDialogProc, 0);
  // A worker may still be extracting: end it with the process before any
  // global object (the Package, the locks) is destroyed under its feet.
  ExitProcess(0);
}
