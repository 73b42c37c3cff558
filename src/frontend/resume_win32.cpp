// Resume after a restart: the RunOnce value that starts the stub again with
// "-REBOOT", the folder the setup command must run in, and the resume worker.
#include "frontend/frontend_win32.h"
#include "string_ids.h"
#include "text/text.h"

namespace morla {

namespace {
using platform::RegistryKey;

// The extraction folder of each stub that may be resumed, named by the stub's
// module path, so that two pending installers never take each other's folder.
const char kResumeKey[] = "Software\\Morla\\Resume";
const char kProductKey[] = "Software\\Morla";
const char kRebootOption[] = " -REBOOT";

RegistryKey openUserKey(const char* path, REGSAM access) {
  RegistryKey key;
  RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, access, key.receive());
  return key;
}

RegistryKey createUserKey(const char* path, char* keyClass, REGSAM access) {
  RegistryKey key;
  RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, keyClass, REG_OPTION_NON_VOLATILE, access, nullptr,
                  key.receive(), nullptr);
  return key;
}

void setText(const RegistryKey& key, const char* name, const char* text) {
  RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                 static_cast<DWORD>(lstrlenA(text) + 1));
}

void deleteKeyIfEmpty(const char* path) {
  DWORD subKeys = 1;
  DWORD values = 1;
  {
    RegistryKey key = openUserKey(path, KEY_QUERY_VALUE);
    if (!key.isOpen() || RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                                          &values, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      return;
    }
  }
  // Closed first: a key is deleted by its path, not through a handle to it.
  if (subKeys == 0 && values == 0) RegDeleteKeyA(HKEY_CURRENT_USER, path);
}
}  // namespace

void registerResume() {
  char keyName[100];
  char valueName[15];
  platform::loadString(IDS_RUNONCE_KEY, keyName, sizeof keyName);
  platform::loadString(IDS_RUNONCE_VALUE, valueName, sizeof valueName);

  char keyClass[] = "Morla";
  RegistryKey key = createUserKey(keyName, keyClass, KEY_ALL_ACCESS);
  if (!key.isOpen()) return;
  char path[platform::kPathCapacity];
  // The path in quotes, then the option.
  char command[1 + platform::kPathCapacity + 1 + sizeof kRebootOption] = "\"";
  if (platform::modulePath(path, sizeof path)) {
    appendText(command, sizeof command, path);
    appendText(command, sizeof command, "\"");
    appendText(command, sizeof command, kRebootOption);
    setText(key, valueName, command);
  }
}

void keepResumeDirectory(const char* directory) {
  char path[platform::kPathCapacity];
  if (!platform::modulePath(path, sizeof path)) return;
  RegistryKey key = createUserKey(kResumeKey, nullptr, KEY_SET_VALUE);
  if (key.isOpen()) setText(key, path, directory);
}

bool takeResumeDirectory(char* buffer, DWORD capacity) {
  char path[platform::kPathCapacity];
  if (!platform::modulePath(path, sizeof path)) return false;
  RegistryKey key = openUserKey(kResumeKey, KEY_QUERY_VALUE);
  if (!key.isOpen()) return false;
  DWORD type = 0;
  DWORD size = capacity - 1;
  if (RegQueryValueExA(key.get(), path, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return false;
  }
  // The stored data need not end with its NUL.
  buffer[size] = '\0';
  return buffer[0] != '\0';
}

void forgetResumeDirectory() {
  char path[platform::kPathCapacity];
  if (!platform::modulePath(path, sizeof path)) return;
  {
    RegistryKey key = openUserKey(kResumeKey, KEY_SET_VALUE);
    if (!key.isOpen() || RegDeleteValueA(key.get(), path) != ERROR_SUCCESS) return;
  }
  deleteKeyIfEmpty(kResumeKey);
  deleteKeyIfEmpty(kProductKey);
}

DWORD WINAPI resumeWorker(LPVOID) {
  // The files were extracted into the folder kept at the installation's
  // start; without one the start-up folder stays current.
  char directory[platform::kPathCapacity];
  if (takeResumeDirectory(directory, sizeof directory)) platform::setCurrentDirectory(directory);
  endInstallation(frontEnd.package.runSetupCommand());
  return 0;
}

}  // namespace morla
