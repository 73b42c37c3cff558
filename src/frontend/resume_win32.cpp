// Resume after a restart: the RunOnce value that starts the stub again with
// "-REBOOT", the folder the setup command must run in, and the resume worker.
#include "frontend/frontend_win32.h"
#include "string_ids.h"

namespace morla {

namespace {
using platform::RegistryKey;
using platform::kWidePathCapacity;

// The extraction folder of each stub that may be resumed, named by the stub's
// module path, so that two pending installers never take each other's folder.
const wchar_t kResumeKey[] = L"Software\\Morla\\Resume";
// The product's key is the first part of the resume key.
constexpr int kProductKeyLength = 14;
const char kRebootOption[] = " -REBOOT";

RegistryKey openUserKey(const wchar_t* path, REGSAM access) {
  RegistryKey key;
  RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, access, key.receive());
  return key;
}

RegistryKey createUserKey(const wchar_t* path, wchar_t* keyClass, REGSAM access) {
  RegistryKey key;
  RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, keyClass, REG_OPTION_NON_VOLATILE, access, nullptr,
                  key.receive(), nullptr);
  return key;
}

void setText(const RegistryKey& key, const wchar_t* name, const wchar_t* text) {
  RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                 static_cast<DWORD>((lstrlenW(text) + 1) * sizeof(wchar_t)));
}

void deleteKeyIfEmpty(const wchar_t* path) {
  DWORD subKeys = 1;
  DWORD values = 1;
  {
    RegistryKey key = openUserKey(path, KEY_QUERY_VALUE);
    if (!key.isOpen() || RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                                          &values, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      return;
    }
  }
  // Closed first: a key is deleted by its path, not through a handle to it.
  if (subKeys == 0 && values == 0) RegDeleteKeyW(HKEY_CURRENT_USER, path);
}

// The stub's own path, whole, into kWidePathCapacity units; its length, or 0
// when it cannot be had whole.
DWORD ownPath(wchar_t* path) {
  DWORD length = GetModuleFileNameW(nullptr, path, kWidePathCapacity);
  return length < kWidePathCapacity ? length : 0;
}
}  // namespace

void registerResume() {
  wchar_t keyName[100];
  wchar_t valueName[15];
  loadWideString(IDS_RUNONCE_KEY, keyName, 100);
  loadWideString(IDS_RUNONCE_VALUE, valueName, 15);

  // The key's class, should the key be new, is the value's name: "Morla".
  RegistryKey key = createUserKey(keyName, valueName, KEY_ALL_ACCESS);
  if (!key.isOpen()) return;
  // The path in quotes, the options of this run, then the resume's own.
  static wchar_t command[1 + kWidePathCapacity + 1 + 16 + kWidePathCapacity + sizeof kRebootOption];
  DWORD length = ownPath(command + 1);
  if (length == 0) return;
  command[0] = L'"';
  command[1 + length] = L'"';
  command[2 + length] = L'\0';
  appendResumeOptions(command);
  platform::toWide(kRebootOption, command + lstrlenW(command), sizeof kRebootOption);
  setText(key, valueName, command);
}

void keepResumeDirectory(const wchar_t* directory) {
  wchar_t path[kWidePathCapacity];
  if (ownPath(path) == 0) return;
  RegistryKey key = createUserKey(kResumeKey, nullptr, KEY_SET_VALUE);
  if (key.isOpen()) setText(key, path, directory);
}

bool takeResumeDirectory(char* buffer, DWORD capacity) {
  wchar_t path[kWidePathCapacity];
  if (ownPath(path) == 0) return false;
  RegistryKey key = openUserKey(kResumeKey, KEY_QUERY_VALUE);
  if (!key.isOpen()) return false;
  wchar_t directory[kWidePathCapacity];
  DWORD type = 0;
  DWORD size = sizeof directory - sizeof directory[0];
  if (RegQueryValueExW(key.get(), path, nullptr, &type, reinterpret_cast<BYTE*>(directory), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ) {
    return false;
  }
  // The stored data need not end with its NUL.
  directory[size / sizeof directory[0]] = L'\0';
  return directory[0] != L'\0' && platform::fromWide(directory, buffer, capacity);
}

void forgetResumeDirectory() {
  wchar_t path[kWidePathCapacity];
  if (ownPath(path) == 0) return;
  {
    RegistryKey key = openUserKey(kResumeKey, KEY_SET_VALUE);
    if (!key.isOpen() || RegDeleteValueW(key.get(), path) != ERROR_SUCCESS) return;
  }
  deleteKeyIfEmpty(kResumeKey);
  wchar_t productKey[kProductKeyLength + 1];
  for (int i = 0; i < kProductKeyLength; ++i) productKey[i] = kResumeKey[i];
  productKey[kProductKeyLength] = L'\0';
  deleteKeyIfEmpty(productKey);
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
