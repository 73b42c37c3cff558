// Win32 body of the system queries: registry keys, the system directory,
// version resources, access dates and Authenticode checks. version.dll and
// wintrust.dll are loaded at run time from the system folder, never by the
// loader's search order: the installer usually runs from a downloads folder,
// where anyone can leave a DLL of the same name.
#include <windows.h>
#include <wintrust.h>
#include <softpub.h>

#include "platform/system_info.h"
#include "platform/win32/handles_win32.h"
#include "text/text.h"

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x800
#endif

namespace morla::platform {

namespace {

HMODULE kernel32() { return GetModuleHandleA("kernel32.dll"); }

// A system DLL loaded for one call and released after it.
class SystemLibrary {
 public:
  explicit SystemLibrary(const char* name) {
    // The search flags exist where AddDllDirectory does (Windows 8, or 7 with
    // KB2533623); elsewhere the full path leaves the loader no choice.
    if (GetProcAddress(kernel32(), "AddDllDirectory") != nullptr) {
      module_ = LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
      return;
    }
    char path[MAX_PATH + 32];
    if (!systemDirectory(path, MAX_PATH)) return;
    appendText(path, sizeof path, "\\");
    if (appendText(path, sizeof path, name) + 1 >= static_cast<int>(sizeof path)) return;
    module_ = LoadLibraryA(path);
  }
  ~SystemLibrary() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  SystemLibrary(const SystemLibrary&) = delete;
  SystemLibrary& operator=(const SystemLibrary&) = delete;

  template <typename Function>
  Function get(const char* name) const {
    if (module_ == nullptr) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }

 private:
  HMODULE module_ = nullptr;
};

class HeapBlock {
 public:
  explicit HeapBlock(DWORD size) : data_(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size)) {}
  ~HeapBlock() {
    if (data_ != nullptr) HeapFree(GetProcessHeap(), 0, data_);
  }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
  void* get() const { return data_; }

 private:
  void* data_;
};

using GetFileVersionInfoSizeFn = DWORD(WINAPI*)(LPCSTR, LPDWORD);
using GetFileVersionInfoFn = BOOL(WINAPI*)(LPCSTR, DWORD, DWORD, LPVOID);
using VerQueryValueFn = BOOL(WINAPI*)(LPCVOID, LPCSTR, LPVOID*, PUINT);
using WinVerifyTrustFn = LONG(WINAPI*)(HWND, GUID*, LPVOID);
using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);

}  // namespace

bool registryKeyExists(RegistryRoot root, const char* subKey) {
  RegistryKey key;
  HKEY base = root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  return RegOpenKeyExA(base, subKey, 0, KEY_READ, key.receive()) == ERROR_SUCCESS && key.isOpen();
}

bool systemDirectory(char* buffer, uint32_t capacity) {
  UINT n = GetSystemDirectoryA(buffer, capacity);
  return n > 0 && n < capacity;
}

bool fileVersionString(const char* path, char* out, int capacity) {
  SystemLibrary version("version.dll");
  auto getSize = version.get<GetFileVersionInfoSizeFn>("GetFileVersionInfoSizeA");
  auto getInfo = version.get<GetFileVersionInfoFn>("GetFileVersionInfoA");
  auto query = version.get<VerQueryValueFn>("VerQueryValueA");
  if (getSize == nullptr || getInfo == nullptr || query == nullptr || capacity <= 0) return false;

  DWORD handle = 0;
  DWORD size = getSize(path, &handle);
  if (size == 0) return false;
  HeapBlock block(size);
  if (block.get() == nullptr) return false;
  void* translations = nullptr;
  UINT length = 0;
  if (!getInfo(path, 0, size, block.get()) ||
      !query(block.get(), "\\VarFileInfo\\Translation", &translations, &length) ||
      translations == nullptr || length < sizeof(DWORD)) {
    return false;
  }
  DWORD first = *static_cast<const DWORD*>(translations);
  char name[64];
  wsprintfA(name, "\\StringFileInfo\\%04X%04X\\FileVersion", LOWORD(first), HIWORD(first));
  void* value = nullptr;
  if (!query(block.get(), name, &value, &length) || value == nullptr) return false;
  // The length counts characters, the terminator mostly included; never read past it.
  const char* text = static_cast<const char*>(value);
  int n = 0;
  while (n + 1 < capacity && static_cast<UINT>(n) < length && text[n] != '\0') {
    out[n] = text[n];
    ++n;
  }
  out[n] = '\0';
  return true;
}

bool lastAccessDate(File& file, char* out, int capacity) {
  FILETIME access;
  SYSTEMTIME parts;
  if (!file.isOpen() ||
      !GetFileTime(reinterpret_cast<HANDLE>(file.nativeHandle()), nullptr, &access, nullptr) ||
      !FileTimeToSystemTime(&access, &parts)) {
    return false;
  }
  char text[32];
  wsprintfA(text, "%d/%d/%d", parts.wMonth, parts.wDay, parts.wYear);
  copyText(out, capacity, text);
  return true;
}

bool verifyTrustedSignature(const char* path, uint32_t* status) {
  LONG result = TRUST_E_PROVIDER_UNKNOWN;
  WCHAR widePath[MAX_PATH * 4];
  SystemLibrary wintrust("wintrust.dll");
  auto verify = wintrust.get<WinVerifyTrustFn>("WinVerifyTrust");
  if (verify != nullptr &&
      MultiByteToWideChar(CP_ACP, 0, path, -1, widePath, sizeof widePath / sizeof widePath[0]) > 0) {
    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof fileInfo;
    fileInfo.pcwszFilePath = widePath;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    HWND noWindow = static_cast<HWND>(INVALID_HANDLE_VALUE);
    result = verify(noWindow, &action, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    verify(noWindow, &action, &data);
  }
  if (status != nullptr) *status = static_cast<uint32_t>(result);
  return result == 0;
}

void restrictLibrarySearch() {
  auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel32(), "SetDefaultDllDirectories")));
  if (setDefault != nullptr) setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace morla::platform
