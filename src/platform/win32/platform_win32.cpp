// Win32 body of the platform layer: the product's own file, directory,
// environment, resource and thread calls.
#include <windows.h>

#include <new>

#include "platform/platform.h"
#include "text/text.h"

namespace morla::platform {

struct FileFactory {
  static File make(HANDLE h) { return File(reinterpret_cast<intptr_t>(h)); }
};

namespace {
HANDLE native(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

void File::close() {
  if (isOpen()) {
    CloseHandle(native(handle_));
    handle_ = invalid();
  }
}

File File::openRead(const char* path) {
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return File();
  return FileFactory::make(h);
}

int32_t File::read(void* buffer, uint32_t size) {
  DWORD got = 0;
  if (!isOpen() || !ReadFile(native(handle_), buffer, size, &got, nullptr)) return -1;
  return static_cast<int32_t>(got);
}

bool File::write(const void* buffer, uint32_t size) {
  DWORD written = 0;
  return isOpen() && WriteFile(native(handle_), buffer, size, &written, nullptr) && written == size;
}

int64_t File::size() {
  LARGE_INTEGER s;
  if (!isOpen() || !GetFileSizeEx(native(handle_), &s)) return -1;
  return s.QuadPart;
}

bool File::seekFromStart(uint64_t offset) {
  LARGE_INTEGER d;
  d.QuadPart = static_cast<LONGLONG>(offset);
  return isOpen() && SetFilePointerEx(native(handle_), d, nullptr, FILE_BEGIN);
}

bool File::skip(uint64_t distance) {
  LARGE_INTEGER zero{};
  LARGE_INTEGER here;
  if (!isOpen() || !SetFilePointerEx(native(handle_), zero, &here, FILE_CURRENT)) return false;
  int64_t total = size();
  if (total < 0 || static_cast<uint64_t>(here.QuadPart) + distance > static_cast<uint64_t>(total)) {
    return false;
  }
  return seekFromStart(static_cast<uint64_t>(here.QuadPart) + distance);
}

bool File::setTimes(uint16_t lastWriteDate, uint16_t lastWriteTime, uint16_t creationDate,
                    uint16_t creationTime) {
  // DosDateTimeToFileTime gives the stored values as they stand: no time-zone shift.
  FILETIME lastWrite;
  FILETIME creation;
  if (!DosDateTimeToFileTime(lastWriteDate, lastWriteTime, &lastWrite) ||
      !DosDateTimeToFileTime(creationDate, creationTime, &creation)) {
    return false;
  }
  return isOpen() && SetFileTime(native(handle_), &creation, nullptr, &lastWrite);
}

CreateResult createNewFile(const char* path, uint8_t attributes, File& out) {
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    out = FileFactory::make(h);
    return CreateResult::Created;
  }
  DWORD error = GetLastError();
  return (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) ? CreateResult::Exists
                                                                       : CreateResult::Failed;
}

bool createAlwaysFile(const char* path, File& out) {
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  out = FileFactory::make(h);
  return true;
}

bool deleteFile(const char* path) { return DeleteFileA(path) != 0; }
bool resetAttributes(const char* path) { return SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL) != 0; }
bool createDirectory(const char* path) { return CreateDirectoryA(path, nullptr) != 0; }

bool getCurrentDirectory(char* buffer, uint32_t capacity) {
  DWORD n = GetCurrentDirectoryA(capacity, buffer);
  return n > 0 && n < capacity;
}

bool setCurrentDirectory(const char* path) { return path[0] != '\0' && SetCurrentDirectoryA(path) != 0; }

bool modulePath(char* buffer, uint32_t capacity) {
  DWORD n = GetModuleFileNameA(nullptr, buffer, capacity);
  return n > 0 && n < capacity;
}

bool getEnvironment(const char* name, char* buffer, uint32_t capacity) {
  char value[1024];
  DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  if (n == 0 || n >= sizeof value || n >= capacity) return false;
  copyText(buffer, static_cast<int>(capacity), value);
  return true;
}

int loadString(int id, char* buffer, int capacity) {
  if (capacity <= 0) return 0;
  int n = LoadStringA(GetModuleHandleA(nullptr), static_cast<UINT>(id), buffer, capacity);
  if (n <= 0) buffer[0] = '\0';
  return n < 0 ? 0 : n;
}

void yieldThread() { Sleep(0); }
void sleepMilliseconds(uint32_t milliseconds) { Sleep(milliseconds); }

static_assert(sizeof(CRITICAL_SECTION) <= 64, "Lock storage too small");

Lock::Lock() { InitializeCriticalSection(new (storage_) CRITICAL_SECTION); }
Lock::~Lock() { DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }
void Lock::acquire() { EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }
void Lock::release() { LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }

}  // namespace morla::platform
