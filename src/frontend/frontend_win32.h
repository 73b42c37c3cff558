// The Win32 front end's shared values and the operations its files give one
// another: the main dialog, painting, the launcher, the resume and the prompts.
#pragma once

#include <windows.h>

#include "package/host.h"
#include "package/package.h"
#include "package/prompts.h"

namespace morla {

class ProgressBar;

extern HINSTANCE appInstance;
extern HWND mainWindow;
extern Package package;
extern ProgressBar progressBar;
extern int resumeRequested;

constexpr int IDD_MAIN = 105;
constexpr int IDD_FILE_EXISTS = 101;
constexpr int IDI_SMALL = 102;
constexpr int IDC_LINK_CURSOR = 103;
constexpr int IDC_STATUS = 1009;
constexpr int IDC_DIRECTORY_LABEL = 1011;
constexpr int IDC_DIRECTORY = 1012;
constexpr int IDC_MAIN_BUTTON = 1013;

INT_PTR CALLBACK mainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
DWORD WINAPI installationWorker(LPVOID parameter);

// Painting, link and cursor of the main dialog. Each returns true when it
// handled the message; the dialog procedure returns `result` then.
void loadPaintResources();
void setArrowCursor();
bool handlePaintMessage(HWND window, UINT message, LPARAM lParam, INT_PTR* result);

// Starts a command line and waits for its process while pumping this
// thread's messages; hides mainWindow once the process runs. 1 when it ran.
int runAndWait(char* commandLine);

// Resume after a restart: the RunOnce registration, the folder that a resumed
// setup command runs in, and the resume worker.
void registerResume();
void keepResumeDirectory(const char* directory);
bool takeResumeDirectory(char* buffer, DWORD capacity);
void forgetResumeDirectory();
DWORD WINAPI resumeWorker(LPVOID parameter);

// The engine's questions answered with the real dialogs, owned by mainWindow.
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
  int runAndWait(char* commandLine) override;
};

}  // namespace morla
