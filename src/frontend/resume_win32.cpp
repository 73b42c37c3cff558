// Resume after a restart: the RunOnce value that starts the stub again with
// "-REBOOT", the folder the setup command must run in, and the resume worker.
#include "frontend/frontend_win32.h"
#include "frontend/shared_state.h"
#include "string_ids.h"
#include "text/text.h"

namespace morla {

namespace {
// The extraction folder of each stub that may be resumed, named by the stub's
// module path, so that two pending installers never take each other's folder.
const char kResumeKey[] = "Software\\Morla\\Resume";
const char kProductKey[] = "Software\\Morla";

bool modulePath(char* buffer, DWORD capacity) {
  DWORD n = GetModuleFileNameA(nullptr, buffer, capacity);
  return n > 0 && n < capacity;
}

void deleteKeyIfEmpty(const char* path) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return;
  DWORD subKeys = 1;
  DWORD values = 1;
  LONG status = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values,
                                 nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  if (status == ERROR_SUCCESS && subKeys == 0 && values == 0) RegDeleteKeyA(HKEY_CURRENT_USER, path);
}
}  // namespace

void registerResume() {
  char keyName[100];
  char valueName[15];
  LoadStringA(appInstance, IDS_RUNONCE_KEY, keyName, sizeof keyName);
  LoadStringA(appInstance, IDS_RUNONCE_VALUE, valueName, sizeof valueName);

  HKEY key;
  DWORD disposition;
  char keyClass[] = "Morla";
  if (RegCreateKeyExA(HKEY_CURRENT_USER, keyName, 0, keyClass, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                      nullptr, &key, &disposition) != ERROR_SUCCESS) {
    return;
  }
  char path[MAX_PATH];
  char command[MAX_PATH + 16] = "\"";
  if (modulePath(path, sizeof path)) {
    appendText(command, sizeof command, path);
    appendText(command, sizeof command, "\" -REBOOT");
    RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(command),
                   static_cast<DWORD>(lstrlenA(command) + 1));
  }
  RegCloseKey(key);
}

void keepResumeDirectory(const char* directory) {
  char path[MAX_PATH];
  if (!modulePath(path, sizeof path)) return;
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kResumeKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return;
  }
  RegSetValueExA(key, path, 0, REG_SZ, reinterpret_cast<const BYTE*>(directory),
                 static_cast<DWORD>(lstrlenA(directory) + 1));
  RegCloseKey(key);
}

bool takeResumeDirectory(char* buffer, DWORD capacity) {
  char path[MAX_PATH];
  if (!modulePath(path, sizeof path)) return false;
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kResumeKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD size = capacity - 1;
  LONG status = RegQueryValueExA(key, path, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return false;
  // The stored data need not end with its NUL.
  buffer[size] = '\0';
  return buffer[0] != '\0';
}

void forgetResumeDirectory() {
  char path[MAX_PATH];
  if (!modulePath(path, sizeof path)) return;
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kResumeKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  LONG status = RegDeleteValueA(key, path);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return;
  deleteKeyIfEmpty(kResumeKey);
  deleteKeyIfEmpty(kProductKey);
}

DWORD WINAPI resumeWorker(LPVOID) {
  // The files were extracted into the folder kept at the installation's
  // start; without one the start-up folder stays current.
  char directory[MAX_PATH];
  if (takeResumeDirectory(directory, sizeof directory)) SetCurrentDirectoryA(directory);
  char commandLine[sizeof package.setupCommand];
  copyText(commandLine, sizeof commandLine, package.setupCommand);
  if (runAndWait(commandLine) == 0 && package.setupCommand[0] != '\0') {
    // The setup never ran: say so rather than end as if it had.
    char text[64];
    char ok[20];
    LoadStringA(appInstance, IDS_SETUP_NOT_STARTED, text, sizeof text);
    LoadStringA(appInstance, IDS_OK, ok, sizeof ok);
    setStatusText(text);
    dialogState = DialogState::CloseOnClick;
    SendMessageA(mainWindow, WM_COMMAND, ID_INSTALLATION_ENDED, reinterpret_cast<LPARAM>(ok));
    return 0;
  }
  SendMessageA(mainWindow, WM_CLOSE, 0, 0);
  return 0;
}

}  // namespace morla
