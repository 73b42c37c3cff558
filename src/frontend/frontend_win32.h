// The Win32 front end's state and the operations its files give one another:
// the main dialog, painting, the launcher, the resume and the prompts.
#pragma once

#include <windows.h>

#include <atomic>

#include "frontend/install_log.h"
#include "frontend/progress_bar_win32.h"
#include "package/host.h"
#include "package/package.h"
#include "package/prompts.h"
#include "platform/win32/handles_win32.h"
#include "platform/win32/wide_win32.h"
#include "resource_ids.h"
#include "string_capacities.h"
#include "runtime/runtime_stage.h"

namespace morla {

// Commands the dialog sends itself: the worker's start, and its end (with the
// main button's new label as lParam); a worker's request to paint the status
// now, before the dialog hides; the notice of a status change; and a new DPI.
constexpr int ID_START_INSTALLATION = 1025;
constexpr int ID_INSTALLATION_ENDED = 1026;
constexpr int ID_SHOW_STATUS = 1027;
constexpr int ID_STATUS_CHANGED = 1028;
constexpr int ID_DPI_CHANGED = 1029;

// How long after a change the dialog paints the status line and the bar,
// with every change made meanwhile: often enough to look continuous, and a
// worker's thousands of files a second cost a paint each time this passes.
constexpr UINT kStatusPaintMilliseconds = 40;

// A UTF-8 text of the engine as the UTF-16 that the windows take; any path
// or message fits. Lives on the stack of the call that shows it.
struct WideText : platform::WideBuffer {
  explicit WideText(const char* utf8) { platform::toWide(utf8, text, platform::kWidePathCapacity); }
  // Writable: CreateProcessW may change the command line it is given.
  wchar_t* get() { return text; }
};

// What a click on the main button does next.
enum class DialogState : int32_t {
  None = 0,
  CloseOnClick = 1,
  AwaitDirectory = 2,
  AwaitPassword = 3,
  PasswordPending = 4,
  AwaitResume = 5,
};

// The engine's questions answered with the real dialogs, owned by the main window.
class WindowsPrompts : public Prompts {
 public:
  ConflictChoice askFileExists(const char* path) override;
  bool askNewFileName(const char* initialName, char* buffer) override;
};

// The engine's host: message boxes, the dialog's status line and bar, and
// the launcher.
class WindowsHost : public Host {
 public:
  MessageAnswer showMessage(MessageOwner owner, const char* text, const char* caption,
                            MessageButtons buttons) override;
  void setStatusText(const char* text) override;
  void setProgress(int32_t value, int32_t maximum, const char* text) override;
  bool runAndWait(char* commandLine, uint32_t* exitCode) override;
  void log(const char* what, const char* text) override;
};

// What the front end keeps: one object, `frontEnd`, for the process's life;
// only painting's fonts and cursors stay in their file. The dialog's thread
// (WinMain's) owns it. The worker thread (installationWorker or resumeWorker)
// runs beside it and touches only:
// - `package`, which it drives; meanwhile the dialog thread only asks it to
//   stop (Package::requestAbandon, an atomic) and reads its settings strings;
// - `prompts`, `host` and `runtimeStage`, which `package` calls on that thread;
// - the status line and progress numbers (shared_state.h, progress_values.h),
//   which it writes whole under their locks while the dialog paints copies;
// - `launchRefusal`, which only it reads and writes;
// - `dialogState`, an atomic, which it sets just before it hands its end to
//   the dialog thread with SendMessage (whose handler runs on that thread);
// - `instance`, set before any worker starts, read-only after; `mainWindow`
//   too, except unattended, where the worker starts first and reads it only
//   once `windowMade` is set.
// Everything else is the dialog thread's alone.
//
// The plain fields have no initializers: the one FrontEnd has static storage
// and so starts zeroed, and the stub is smaller without the stores.
struct FrontEnd {
  HINSTANCE instance;
  HWND mainWindow;
  // "-REBOOT" on the command line: the files are out, only the setup command is left.
  bool resumeRequested;
  // /S: no window is shown and nobody is asked; the dialog exists, hidden,
  // for the session's end and the workers' messages.
  bool silent;
  // What the process ends with: always 0 when a person ran it.
  uint32_t exitCode;
  // Unattended: set once the hidden dialog was made, or failed to be.
  std::atomic<bool> windowMade;
  // The options' values: /D= in place in the command line, /PASSWORD= in
  // UTF-8 (passwordGiven), /LOG= made full for a resume that starts elsewhere.
  const wchar_t* directoryOption;
  bool passwordGiven;
  char password[3 * kMaxPasswordLength + 1];
  wchar_t logPath[platform::kWidePathCapacity];
  InstallLog log;
  std::atomic<DialogState> dialogState{DialogState::None};
  // Constructed before progressBar and so destroyed after it.
  Package package;
  ProgressBar progressBar;
  WindowsPrompts prompts;
  WindowsHost host;
  PackageRuntimeStage runtimeStage;
  // Why the last runAndWait started nothing, when the front end refused it
  // itself (a string id); 0 otherwise.
  int launchRefusal;

  HWND mainButton;
  HWND directoryLabel;
  HWND directoryField;
  HWND passwordLabel;
  HWND passwordField;
  wchar_t cancelButtonText[MORLA_MAIN_BUTTON_CAPACITY];
  bool initialised;
  platform::KernelHandle workerThread;
  // Between the installation's start and its reported end a session end must
  // bring the stub back; before the user confirmed there is nothing to resume.
  bool installationRunning;
  // The RunOnce value is written: the kept folder now belongs to the next logon.
  bool resumeRegistered;
};

extern FrontEnd frontEnd;

// What morla-pack recorded in this installer: the package's code page (0 for
// the system's), the maker's web host (empty for the built-in one) and the
// publisher's runtime keys (none as built).
void applyInstallerRecord(Package& package);
// String resource `id` of the stub as the windows take it, cut to `capacity`.
int loadWideString(int id, wchar_t* buffer, int capacity);
// Shows string resource `id` in the status line.
void setStatusFromString(int id);

INT_PTR CALLBACK mainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
DWORD WINAPI installationWorker(LPVOID parameter);
// A worker's last step, on its own thread: closes the dialog after a
// completed installation; otherwise shows why it ended (a failure has said so
// already, anything else was cancelled) and leaves the user an "OK" button.
void endInstallation(InstallResult result);

// Painting, link and cursor of the main dialog. handlePaintMessage returns
// true when it handled the message; the dialog procedure returns `result` then.
// The status line and the bar are painted on a timer (WM_TIMER, handled
// there): startStatusPainting has changes noticed (ID_STATUS_CHANGED), and
// paintStatusSoon starts the timer for the notice. showStatusChanges paints
// what changed since the last paint, at once (`now`) when the dialog is about
// to close, hide or show another state.
void loadPaintResources();
// Fonts, the bar and the heading's place for the window's DPI: at the start
// and after every change of it (ID_DPI_CHANGED).
void layOutPainting(HWND window);
void setArrowCursor();
bool handlePaintMessage(HWND window, UINT message, LPARAM lParam, INT_PTR* result);
void startStatusPainting(HWND window);
void paintStatusSoon(HWND window);
void showStatusChanges(HWND window, bool now);

// Starts a command line in the engine's working directory and waits for its
// process while pumping this thread's messages; hides the main window once
// the process runs. True, with its exit code, when it ran.
bool runAndWait(char* commandLine, uint32_t* exitCode);

// Shows string resource `id` in the status line and logs it as an error.
void showError(int id);
// Opens the stub's own package and hands the engine the front end's prompts,
// host and runtime stage; false, with "This file is corrupted." shown, when
// there is no whole package.
bool openPackage();
// Starts the worker of the current dialog state (used by both modes).
bool startWorker(LPTHREAD_START_ROUTINE worker);
// The installation's start once the folder is current: keeps the folder for
// a resume and starts the installation worker.
void startInstallation();

// The unattended run and the options around it: reads the command line (and
// opens the log) before any window; shows the /? box; opens the package and
// takes the steps of the dialog without asking, up to the worker's start,
// before the hidden dialog exists (false, with the exit code set, when it
// stops before a worker runs); adds the options a resume must run with to
// its command line.
enum class CommandLineRequest { Install, Help, UsageError };
CommandLineRequest readCommandLine(wchar_t* arguments);
void showHelp();
bool beginUnattended();
void appendResumeOptions(wchar_t* command);

// Resume after a restart: the RunOnce registration, the folder that a resumed
// setup command runs in, and the resume worker.
void registerResume();
void keepResumeDirectory(const wchar_t* directory);
bool takeResumeDirectory(char* buffer, DWORD capacity);
void forgetResumeDirectory();
DWORD WINAPI resumeWorker(LPVOID parameter);

}  // namespace morla
