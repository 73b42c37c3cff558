// Win32 body of the system queries: registry keys, the system directory,
// version resources, access dates, Authenticode and ECDSA checks, all through
// the W functions. version.dll, wintrust.dll and bcrypt.dll are loaded at run
// time from the system folder, never by the loader's search order: the installer usually
// runs from a downloads folder, where anyone can leave a DLL of the same name.
#include <windows.h>
#include <bcrypt.h>
#include <wintrust.h>
#include <softpub.h>

#include "platform/system_info.h"
#include "platform/win32/handles_win32.h"
#include "platform/win32/wide_win32.h"
#include "text/text.h"

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x800
#endif

namespace morla::platform {

namespace {

// The longest FileVersion text read, in UTF-16 units with the terminator.
constexpr UINT kVersionUnits = 256;

HMODULE kernel32() { return GetModuleHandleW(L"kernel32.dll"); }

// `name` is a short file name with a leading separator ("\\version.dll").
HMODULE loadSystemLibrary(const char* name) {
  wchar_t path[MAX_PATH + 32];
  UINT n = 0;
  // The search flags exist where AddDllDirectory does (Windows 8, or 7 with
  // KB2533623); elsewhere the full path leaves the loader no choice.
  bool searchFlags = GetProcAddress(kernel32(), "AddDllDirectory") != nullptr;
  if (!searchFlags) {
    n = GetSystemDirectoryW(path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return nullptr;
  }
  if (!toWide(searchFlags ? name + 1 : name, path + n, 32)) return nullptr;
  return LoadLibraryExW(path, nullptr, searchFlags ? LOAD_LIBRARY_SEARCH_SYSTEM32 : 0);
}

// A system DLL loaded for one call and released after it.
class SystemLibrary {
 public:
  explicit SystemLibrary(const char* name) : module_(loadSystemLibrary(name)) {}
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
  HMODULE module_;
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

using GetFileVersionInfoSizeFn = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
using GetFileVersionInfoFn = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
using VerQueryValueFn = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);
using WinVerifyTrustFn = LONG(WINAPI*)(HWND, GUID*, LPVOID);
using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);

}  // namespace

bool registryKeyExists(RegistryRoot root, const char* subKey) {
  // A key's name has at most 255 characters.
  wchar_t name[256];
  if (!toWide(subKey, name, sizeof name / sizeof name[0])) return false;
  RegistryKey key;
  HKEY base = root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  return RegOpenKeyExW(base, name, 0, KEY_READ, key.receive()) == ERROR_SUCCESS && key.isOpen();
}

bool systemDirectory(char* buffer, uint32_t capacity) {
  wchar_t wide[MAX_PATH];
  UINT n = GetSystemDirectoryW(wide, MAX_PATH);
  return n > 0 && n < MAX_PATH && fromWide(wide, buffer, capacity);
}

bool fileVersionString(const char* path, char* out, int capacity) {
  SystemLibrary version("\\version.dll");
  auto getSize = version.get<GetFileVersionInfoSizeFn>("GetFileVersionInfoSizeW");
  auto getInfo = version.get<GetFileVersionInfoFn>("GetFileVersionInfoW");
  auto query = version.get<VerQueryValueFn>("VerQueryValueW");
  WidePath file;
  if (getSize == nullptr || getInfo == nullptr || query == nullptr || !file.set(path) || capacity <= 0) {
    return false;
  }

  DWORD handle = 0;
  DWORD size = getSize(file.text, &handle);
  if (size == 0) return false;
  HeapBlock block(size);
  if (block.get() == nullptr) return false;
  void* translations = nullptr;
  UINT length = 0;
  wchar_t name[64];
  toWide("\\VarFileInfo\\Translation", name, 64);
  if (!getInfo(file.text, 0, size, block.get()) || !query(block.get(), name, &translations, &length) ||
      translations == nullptr || length < sizeof(DWORD)) {
    return false;
  }
  DWORD first = *static_cast<const DWORD*>(translations);
  char narrow[64];
  wsprintfA(narrow, "\\StringFileInfo\\%04X%04X\\FileVersion", LOWORD(first), HIWORD(first));
  toWide(narrow, name, 64);
  void* value = nullptr;
  if (!query(block.get(), name, &value, &length) || value == nullptr) return false;
  // The length counts characters, the terminator mostly included; never read past it.
  const wchar_t* text = static_cast<const wchar_t*>(value);
  wchar_t wide[kVersionUnits];
  UINT n = 0;
  while (n + 1 < kVersionUnits && n < length && text[n] != L'\0') {
    wide[n] = text[n];
    ++n;
  }
  wide[n] = L'\0';
  char utf8[3 * kVersionUnits];
  if (!fromWide(wide, utf8, sizeof utf8)) return false;
  copyText(out, capacity, utf8);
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
  // The full path, resolved as the platform layer's file calls resolve it, so
  // that the file checked is the one that runs.
  WidePath file;
  SystemLibrary wintrust("\\wintrust.dll");
  auto verify = wintrust.get<WinVerifyTrustFn>("WinVerifyTrust");
  if (verify != nullptr && file.set(path)) {
    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof fileInfo;
    fileInfo.pcwszFilePath = file.text;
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

namespace {
using OpenAlgorithmFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
using CloseAlgorithmFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, ULONG);

// One bcrypt algorithm, opened for a call and closed after it.
class Algorithm {
 public:
  explicit Algorithm(LPCWSTR id) {
    auto open = reinterpret_cast<OpenAlgorithmFn>(systemFunction("\\bcrypt.dll", "BCryptOpenAlgorithmProvider"));
    if (open != nullptr && open(&handle_, id, nullptr, 0) != 0) handle_ = nullptr;
  }
  ~Algorithm() {
    if (handle_ != nullptr) {
      reinterpret_cast<CloseAlgorithmFn>(systemFunction("\\bcrypt.dll", "BCryptCloseAlgorithmProvider"))(handle_, 0);
    }
  }
  Algorithm(const Algorithm&) = delete;
  Algorithm& operator=(const Algorithm&) = delete;
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

template <typename Function>
Function bcryptFunction(const char* name) {
  return reinterpret_cast<Function>(systemFunction("\\bcrypt.dll", name));
}
}  // namespace

bool sha256(const void* data, uint32_t size, const char* path, uint8_t* digest) {
  using CreateHashFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG);
  using HashDataFn = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
  using FinishHashFn = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
  using DestroyHashFn = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE);
  Algorithm algorithm(BCRYPT_SHA256_ALGORITHM);
  auto create = bcryptFunction<CreateHashFn>("BCryptCreateHash");
  auto hashData = bcryptFunction<HashDataFn>("BCryptHashData");
  auto finish = bcryptFunction<FinishHashFn>("BCryptFinishHash");
  auto destroy = bcryptFunction<DestroyHashFn>("BCryptDestroyHash");
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (algorithm.get() == nullptr || create == nullptr || hashData == nullptr || finish == nullptr ||
      destroy == nullptr || create(algorithm.get(), &hash, nullptr, 0, nullptr, 0, 0) != 0) {
    return false;
  }
  bool done = hashData(hash, static_cast<PUCHAR>(const_cast<void*>(data)), size, 0) == 0;
  if (done && path != nullptr) {
    // Large reads: a runtime archive is tens of megabytes.
    constexpr uint32_t kBlock = 1u << 16;
    uint8_t* block = new uint8_t[kBlock];
    File file = File::openRead(path);
    done = file.isOpen();
    for (int32_t got = 0; done && (got = file.read(block, kBlock)) != 0;) {
      done = got > 0 && hashData(hash, block, static_cast<ULONG>(got), 0) == 0;
    }
    delete[] block;
  }
  done = done && finish(hash, digest, 32, 0) == 0;
  destroy(hash);
  return done;
}

bool ecdsaP256Verifies(const uint8_t* key, const uint8_t* digest, const uint8_t* signature) {
  using ImportKeyPairFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, BCRYPT_KEY_HANDLE, LPCWSTR, BCRYPT_KEY_HANDLE*,
                                            PUCHAR, ULONG, ULONG);
  using VerifyFn = NTSTATUS(WINAPI*)(BCRYPT_KEY_HANDLE, void*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG);
  using DestroyKeyFn = NTSTATUS(WINAPI*)(BCRYPT_KEY_HANDLE);
  Algorithm algorithm(BCRYPT_ECDSA_P256_ALGORITHM);
  auto import = bcryptFunction<ImportKeyPairFn>("BCryptImportKeyPair");
  auto verify = bcryptFunction<VerifyFn>("BCryptVerifySignature");
  auto destroy = bcryptFunction<DestroyKeyFn>("BCryptDestroyKey");
  struct {
    BCRYPT_ECCKEY_BLOB header;
    uint8_t point[64];
  } blob{{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32}, {}};
  memcpy(blob.point, key, 64);
  BCRYPT_KEY_HANDLE publicKey = nullptr;
  if (algorithm.get() == nullptr || import == nullptr || verify == nullptr || destroy == nullptr ||
      import(algorithm.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &publicKey, reinterpret_cast<PUCHAR>(&blob),
             sizeof blob, 0) != 0) {
    return false;
  }
  bool verified = verify(publicKey, nullptr, const_cast<PUCHAR>(digest), 32, const_cast<PUCHAR>(signature), 64, 0) == 0;
  destroy(publicKey);
  return verified;
}

void restrictLibrarySearch() {
  auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel32(), "SetDefaultDllDirectories")));
  if (setDefault != nullptr) setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

void* systemFunction(const char* library, const char* name) {
  // Never freed: what it started (a browser's launch, say) may still use it.
  HMODULE module = loadSystemLibrary(library);
  return module != nullptr ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
}

}  // namespace morla::platform
