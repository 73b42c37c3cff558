// Win32 body of the platform layer: the product's own file, directory,
// environment, resource and thread calls.
#include <windows.h>

#include <cstring>
#include <new>

#include "platform/platform.h"
#include "platform/win32/wide_win32.h"
#include "text/text.h"

namespace morla::platform {

// The point where a HANDLE from CreateFileW turns into a File. Callers test for
// INVALID_HANDLE_VALUE first; from then on File::close gives the handle back to Windows.
struct FileFactory {
  static File make(HANDLE h) { return File(reinterpret_cast<intptr_t>(h)); }
};

namespace {
HANDLE native(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

// Resetting handle_ makes a second close do nothing, so a handle value that Windows has since
// reused for something else is not closed by mistake.
void File::close() {
  if (isOpen()) {
    CloseHandle(native(handle_));
    handle_ = invalid();
  }
}

File File::openRead(const char* path) {
  WidePath wide;
  if (!wide.set(path)) return File();
  HANDLE h = CreateFileW(wide.text, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return File();
  return FileFactory::make(h);
}

// OPEN_ALWAYS creates a missing file and keeps the contents of an existing one. The read right
// lets read and size work on the same handle, and others may hold the file open for writing
// meanwhile.
File File::openAppend(const char* path) {
  WidePath wide;
  if (!wide.set(path)) return File();
  // Without FILE_WRITE_DATA, Windows puts every write at the end.
  HANDLE h = CreateFileW(wide.text, GENERIC_READ | FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return File();
  return FileFactory::make(h);
}

// Returns the bytes read, which may be fewer than size; 0 means the end of the file and -1 a
// closed file or a failed read.
int32_t File::read(void* buffer, uint32_t size) {
  DWORD got = 0;
  if (!isOpen() || !ReadFile(native(handle_), buffer, size, &got, nullptr)) return -1;
  return static_cast<int32_t>(got);
}

// A short write counts as failure, though the bytes that did go out stay in the file.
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

// Windows accepts a position past the end of a file, so the target is checked against size()
// first. At position 100 of a 150-byte file, skip(50) lands on the end and succeeds; skip(51)
// returns false and leaves the position at 100.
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
  // Both stamps must convert before either is set. A stored date of 0 has month 0 and day 0, which
  // the conversion refuses, and the file then keeps the times it had.
  if (!DosDateTimeToFileTime(lastWriteDate, lastWriteTime, &lastWrite) ||
      !DosDateTimeToFileTime(creationDate, creationTime, &creation)) {
    return false;
  }
  // Needs a handle with the right to write attributes. GENERIC_WRITE in createNewFile and
  // createAlwaysFile includes it; the rights asked for in openRead and openAppend do not.
  return isOpen() && SetFileTime(native(handle_), &creation, nullptr, &lastWrite);
}

CreateResult createNewFile(const char* path, uint8_t attributes, File& out) {
  WidePath wide;
  if (!wide.set(path)) return CreateResult::Failed;
  // CREATE_NEW makes the existence test and the creation one step, so no other process can slip a
  // file in between. Share mode 0 keeps others from opening it until it is closed.
  HANDLE h = CreateFileW(wide.text, GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    out = FileFactory::make(h);
    return CreateResult::Created;
  }
  DWORD error = GetLastError();
  return (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) ? CreateResult::Exists
                                                                       : CreateResult::Failed;
}

// Empties a file that is already there. Windows refuses this for a read-only, hidden or system
// file when asked with FILE_ATTRIBUTE_NORMAL; resetAttributes clears those marks.
bool createAlwaysFile(const char* path, File& out) {
  WidePath wide;
  if (!wide.set(path)) return false;
  HANDLE h = CreateFileW(wide.text, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  out = FileFactory::make(h);
  return true;
}

bool deleteFile(const char* path) {
  WidePath wide;
  return wide.set(path) && DeleteFileW(wide.text) != 0;
}

bool resetAttributes(const char* path) {
  WidePath wide;
  return wide.set(path) && SetFileAttributesW(wide.text, FILE_ATTRIBUTE_NORMAL) != 0;
}

bool createDirectory(const char* path) {
  WidePath wide;
  return wide.set(path) && CreateDirectoryW(wide.text, nullptr) != 0;
}

bool getCurrentDirectory(char* buffer, uint32_t capacity) {
  return fromWide(workingDirectory(), buffer, capacity);
}

bool comparableName(const char* path, bool longNames, char* out, uint32_t capacity) {
  WidePath wide;
  if (!wide.set(path)) return false;
  // The same buffer may take the long form; a name that does not exist keeps
  // its spelling. Wine spells out short names only in a path without the
  // long-form prefix, which Windows needs only from MAX_PATH on.
  if (longNames) {
    wchar_t* path = wide.text;
    if (path[5] == L':' && wideLength(path) < MAX_PATH + 4) path += 4;
    GetLongPathNameW(path, path, kWidePathCapacity - 4);
  }
  CharUpperW(wide.text);
  return fromWide(wide.text, out, capacity);
}

bool setCurrentDirectory(const char* path) {
  WidePath wide;
  if (path[0] == '\0' || !wide.set(path)) return false;
  DWORD attributes = GetFileAttributesW(wide.text);
  // A missing path or a plain file is turned down here, before the working directory changes.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  enterWorkingDirectory(wide.text);
  return true;
}

bool modulePath(char* buffer, uint32_t capacity) {
  WideBuffer wide;
  DWORD n = GetModuleFileNameW(nullptr, wide.text, kWidePathCapacity);
  // A path that does not fit is cut off and reported as n equal to the capacity, so that value is
  // a failure too.
  return n > 0 && n < kWidePathCapacity && fromWide(wide.text, buffer, capacity);
}

bool getEnvironment(const char* name, char* buffer, uint32_t capacity) {
  wchar_t wideName[64];
  WideBuffer value;
  if (!toWide(name, wideName, 64)) return false;
  DWORD n = GetEnvironmentVariableW(wideName, value.text, kWidePathCapacity);
  char converted[kPathCapacity];
  // An unset variable and an empty one both give 0 and count as absent. For a value that is too
  // long, n is the size needed, which is at least the capacity.
  if (n == 0 || n >= kWidePathCapacity || !fromWide(value.text, converted, sizeof converted)) return false;
  int length = 0;
  while (converted[length] != '\0') ++length;
  // A value that does not fit with its terminator fails whole: a shortened path could name
  // something else.
  if (static_cast<uint32_t>(length) >= capacity) return false;
  copyText(buffer, static_cast<int>(capacity), converted);
  return true;
}

bool isDirectory(const char* path) {
  WidePath wide;
  if (!wide.set(path)) return false;
  DWORD attributes = GetFileAttributesW(wide.text);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int loadString(int id, char* buffer, int capacity) {
  if (capacity <= 0) return 0;
  wchar_t text[1024];
  int n = LoadStringW(GetModuleHandleW(nullptr), static_cast<UINT>(id), text, 1024);
  // A UTF-16 unit takes at most 3 bytes in UTF-8, and a surrogate pair 4 for its two units, so 3 *
  // 1024 bytes hold whatever text can hold.
  char converted[3 * 1024];
  if (n <= 0 || !fromWide(text, converted, sizeof converted)) converted[0] = '\0';
  return copyText(buffer, capacity, converted);
}

bool codePageToUtf8(uint32_t codePage, const char* text, uint32_t length, char* out, uint32_t capacity) {
  out[0] = '\0';
  if (codePage == kBytesAsStored) return copyBytes(text, length, out, capacity);
  uint32_t n0 = 0;
  while (n0 < length && text[n0] != '\0') ++n0;
  // Text ends at the first zero byte or at length, whichever comes first, so both padded fields
  // and unterminated ones work.
  length = n0;
  if (length == 0) return true;
  WideBuffer wide;
  UINT page = codePage == kSystemCodePage ? CP_ACP : codePage;
  int n = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), wide.text,
                              kWidePathCapacity - 1);
  if (n <= 0) return false;
  // Given an explicit length, MultiByteToWideChar writes no terminator; the capacity passed above
  // leaves one unit free for it.
  wide.text[n] = L'\0';
  return fromWide(wide.text, out, capacity);
}

bool utf8ToCodePage(uint32_t codePage, const char* utf8, char* out, uint32_t capacity) {
  out[0] = '\0';
  if (codePage == kBytesAsStored) return copyBytes(utf8, static_cast<uint32_t>(std::strlen(utf8)), out, capacity);
  WideBuffer wide;
  if (!toWide(utf8, wide.text, kWidePathCapacity)) return false;
  if (wide.text[0] == L'\0') return true;
  UINT page = codePage == kSystemCodePage ? CP_ACP : codePage;
  bool utf8Page = page == CP_UTF8;
  // No best fit: a character the page lacks must fail, not become a look-alike.
  BOOL usedDefault = FALSE;
  // The -1 converts the terminator as well, so out ends properly and n is at least 1 on success.
  // For CP_UTF8 Windows rejects a used-default pointer, so there the error flag catches bad input
  // instead.
  int n = WideCharToMultiByte(page, utf8Page ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, wide.text, -1, out,
                              static_cast<int>(capacity), nullptr, utf8Page ? nullptr : &usedDefault);
  if (n <= 0 || usedDefault) {
    out[0] = '\0';
    return false;
  }
  return true;
}

void localTimeText(char* out) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  const int parts[] = {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
  formatTimeText(parts, out);
}

void sleepMilliseconds(uint32_t milliseconds) { Sleep(milliseconds); }

static_assert(sizeof(CRITICAL_SECTION) <= 64, "Lock storage too small");

// The critical section is built inside the object's own storage_. Windows does not allow one to be
// moved or copied once initialized. A thread that already holds it may acquire it again, and owes
// one release per acquire.
Lock::Lock() { InitializeCriticalSection(new (storage_) CRITICAL_SECTION); }
Lock::~Lock() { DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }
void Lock::acquire() { EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }
void Lock::release() { LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }

bool Semaphore::open(uint32_t count) {
  close();
  HANDLE handle = CreateSemaphoreW(nullptr, static_cast<LONG>(count), 0x7FFFFFFF, nullptr);
  std::memcpy(storage_, &handle, sizeof handle);
  open_ = handle != nullptr;
  return open_;
}

void Semaphore::close() {
  if (!open_) return;
  HANDLE handle;
  std::memcpy(&handle, storage_, sizeof handle);
  CloseHandle(handle);
  open_ = false;
}

void Semaphore::post() {
  HANDLE handle;
  std::memcpy(&handle, storage_, sizeof handle);
  ReleaseSemaphore(handle, 1, nullptr);
}

// With no wake mask this waits as WaitForSingleObject does; the stub imports
// it already, and every import costs room.
void waitFor(HANDLE handle) { MsgWaitForMultipleObjectsEx(1, &handle, INFINITE, 0, 0); }

void Semaphore::wait() {
  HANDLE handle;
  std::memcpy(&handle, storage_, sizeof handle);
  waitFor(handle);
}

bool threadsRefused = false;

bool Thread::start(ThreadFunction run, void* argument) {
  if (threadsRefused) return false;
  handle_ = reinterpret_cast<uintptr_t>(CreateThread(nullptr, 0, run, argument, 0, nullptr));
  return handle_ != 0;
}

void Thread::join() {
  if (handle_ == 0) return;
  auto handle = reinterpret_cast<HANDLE>(handle_);
  waitFor(handle);
  CloseHandle(handle);
  handle_ = 0;
}

}  // namespace morla::platform
