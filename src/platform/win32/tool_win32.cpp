// Win32 body of morla-pack's extension of the platform layer. Paths come in
// as UTF-8 and reach the system as UTF-16 through the W calls, in the long
// form, so no ANSI code page and no MAX_PATH stands in the way.
#include <windows.h>

#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <utility>

#include "platform/tool_platform.h"
#include "platform/win32/handles_win32.h"
#include "platform/win32/wide_win32.h"

namespace morla::platform {

namespace {
// A path for the W calls: full, with relative paths taken from the working
// directory, in the long form that passes MAX_PATH. Empty when it is not
// UTF-8 or too long, which no file is named.
std::wstring systemPath(const std::string& path) {
  auto buffer = std::make_unique<WideBuffer>();  // 64 KiB: not for the stack
  // The empty string carries the failure on: CreateFileW and GetFileAttributesW reject an empty
  // name, so their callers report an error with no test of their own.
  if (!toSystemPath(path.c_str(), buffer->text, kWidePathCapacity)) return std::wstring();
  return buffer->text;
}

// A name from the system as UTF-8; false for a lone surrogate, which UTF-8
// cannot carry.
bool narrow(const wchar_t* wide, std::string& text) {
  // WIN32_FIND_DATAW holds a name of at most MAX_PATH units with its terminator, and a unit takes
  // at most 3 bytes in UTF-8, so a found name fits.
  char buffer[3 * MAX_PATH + 1];
  if (!fromWide(wide, buffer, sizeof buffer)) return false;
  text = buffer;
  return true;
}

// Turns "Access is denied.\r\n" into "Access is denied", so that callers can put the text inside a
// sentence. Without a system message, or when it does not convert, the result is the bare number,
// as in "system error 1234".
std::string errorText(DWORD code) {
  wchar_t* wide = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&wide), 0, nullptr);
  std::string text;
  while (n > 0 && (wide[n - 1] == L'\n' || wide[n - 1] == L'\r' || wide[n - 1] == L'.')) --n;
  // Ends the text where trimming stopped, over the first character dropped or over the old
  // terminator.
  if (n > 0) wide[n] = L'\0';
  bool ok = n > 0 && narrow(wide, text);
  if (wide != nullptr) LocalFree(wide);
  if (ok) return text;
  char number[40];
  std::snprintf(number, sizeof number, "system error %lu", static_cast<unsigned long>(code));
  return number;
}

// Call it straight after the failing call: a later Windows call may overwrite the thread's error
// code.
std::string lastErrorText() { return errorText(GetLastError()); }

// FILETIME counts 100 ns ticks from 1601-01-01 UTC.
constexpr uint64_t kTicksPerSecond = 10000000;
// 369 years with 89 leap days are 134774 days, times 86400 seconds.
constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;

// The division comes before the shift to 1970, on an unsigned count, so parts of a second are
// dropped downwards on both sides of 1970: half a second before it gives -1, not 0.
int64_t unixSeconds(const FILETIME& t) {
  uint64_t ticks = (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
  return static_cast<int64_t>(ticks / kTicksPerSecond) - kSecondsFrom1601To1970;
}

// ReadFile and WriteFile take a 32-bit count: larger transfers go in pieces.
constexpr DWORD kMaxTransfer = DWORD{1} << 30;

bool isSeparator(char c) { return c == '/' || c == '\\'; }
}  // namespace

// FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory. Asking for the attributes
// alone, with full sharing, also works on a file that another program has open. info is written
// only on success.
bool describeFile(const std::string& path, FileInfo& info, std::string& error) {
  // Opening the file itself follows links and gives its identity.
  KernelHandle h(CreateFileW(systemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION data;
  if (!h.isOpen() || !GetFileInformationByHandle(h.get(), &data)) {
    error = lastErrorText();
    return false;
  }
  DWORD type = GetFileType(h.get());
  info = FileInfo{};
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    info.kind = FileKind::Directory;
  } else if (type != FILE_TYPE_DISK) {
    info.kind = FileKind::Special;
    info.specialKind = "a device";
  } else {
    info.kind = FileKind::Regular;
  }
  info.size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  info.lastWrite = unixSeconds(data.ftLastWriteTime);
  info.creation = unixSeconds(data.ftCreationTime);
  info.ownerWritable = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
  // Volume serial number and file index together show whether two paths lead to one file; hard
  // links share both.
  info.device = data.dwVolumeSerialNumber;
  info.inode = (uint64_t{data.nFileIndexHigh} << 32) | data.nFileIndexLow;
  return true;
}

bool listDirectory(const std::string& path, std::vector<std::string>& names, std::string& error) {
  names.clear();
  WIN32_FIND_DATAW found;
  FindHandle search(FindFirstFileW((systemPath(path) + L"\\*").c_str(), &found));
  if (!search.isOpen()) {
    // The root of an empty drive has no "." entry, so the search finds nothing at all. That is an
    // empty list, not an error.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    error = lastErrorText();
    return false;
  }
  do {
    // Without this removeTree would call itself on the folder it is in and on its parent. In a
    // do-while, continue goes on to the FindNextFileW in the condition.
    if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) continue;
    std::string name;
    if (!narrow(found.cFileName, name)) {
      error = "it holds a name that is not valid UTF-16";
      return false;
    }
    names.push_back(std::move(name));
  } while (FindNextFileW(search.get(), &found));
  // FindNextFileW returns false at the end and on failure alike; the error code tells them apart.
  if (GetLastError() == ERROR_NO_MORE_FILES) return true;
  error = lastErrorText();
  return false;
}

// Trailing separators are dropped first: "C:\data\logs\" gives "logs" and "C:pack.bin" gives
// "pack.bin". A bare root such as "C:\" gives an empty name.
std::string baseName(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && isSeparator(path[end - 1])) --end;
  size_t start = end;
  while (start > 0 && !isSeparator(path[start - 1]) && path[start - 1] != ':') --start;
  return path.substr(start, end - start);
}

bool pathExists(const std::string& path) { return GetFileAttributesW(systemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

PathState pathState(const std::string& path) {
  DWORD attributes = GetFileAttributesW(systemPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? PathState::Missing : PathState::Other;
  }
  // Tested before the directory bit, because a junction or a link to a directory carries both.
  // GetFileAttributesW describes the link itself, while describeFile goes through it.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return PathState::Link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathState::Directory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return PathState::Other;
  return PathState::File;
}

// Finds out by trying: it makes the parent folders, creates the file and deletes it again. An
// empty result means the path can be created. A file already there is reported as an error and
// left alone, and folders made on the way stay.
std::string whyCannotCreate(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  std::string error;
  if (slash != std::string::npos && slash > 0 && !makeDirectories(path.substr(0, slash), error)) return error;
  // Opening with FILE_FLAG_OPEN_REPARSE_POINT never goes through a link.
  std::wstring wide = systemPath(path);
  KernelHandle h(CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.isOpen()) return lastErrorText();
  // The file was opened with no sharing, so DeleteFileW would fail while this handle is open.
  h.reset();
  DeleteFileW(wide.c_str());
  return "";
}

// Closes the handle without reporting errors and leaves the file on disk; close() is the way to
// learn whether the data was flushed.
ScratchFile::~ScratchFile() {
  if (isOpen()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

namespace {
// A security descriptor whose protected DACL lets only the current user at a
// file, nothing inherited from its folder; null when it cannot be made.
PSECURITY_DESCRIPTOR ownerOnlyDescriptor() {
  KernelHandle token;
  DWORD size = 0;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.receive())) return nullptr;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  auto user = std::make_unique<uint8_t[]>(size);
  LPWSTR sid = nullptr;
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, user.get(), size, &size) ||
      !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid, &sid)) {
    return nullptr;
  }
  std::wstring sddl = std::wstring(L"D:P(A;;FA;;;") + sid + L")";
  LocalFree(sid);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return nullptr;
  }
  return descriptor;
}
}  // namespace

bool ScratchFile::create(const std::string& path, std::string& error, Access access) {
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
  if (access == Access::OwnerOnly) {
    attributes.lpSecurityDescriptor = ownerOnlyDescriptor();
    if (attributes.lpSecurityDescriptor == nullptr) {
      error = "cannot restrict the file to its owner: " + lastErrorText();
      return false;
    }
  }
  HANDLE h = CreateFileW(systemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                         access == Access::OwnerOnly ? &attributes : nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD failure = GetLastError();
  if (attributes.lpSecurityDescriptor != nullptr) LocalFree(attributes.lpSecurityDescriptor);
  if (h == INVALID_HANDLE_VALUE) {
    error = errorText(failure);
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  return true;
}

bool ScratchFile::write(const void* data, uint64_t size, std::string& error) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // A transfer of 2.5 GiB goes as 1 GiB, 1 GiB and 0.5 GiB.
    DWORD want = size > kMaxTransfer ? kMaxTransfer : static_cast<DWORD>(size);
    DWORD done = 0;
    // A write that succeeds with no progress counts as failure, or the loop would not end.
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), p, want, &done, nullptr) || done == 0) {
      error = lastErrorText();
      return false;
    }
    p += done;
    size -= done;
  }
  return true;
}

// Moves the file position: a write that follows goes to offset + size unless seek is called first.
bool ScratchFile::readAt(uint64_t offset, void* data, uint64_t size, std::string& error) {
  if (!seek(offset, error)) return false;
  auto* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    DWORD want = size > kMaxTransfer ? kMaxTransfer : static_cast<DWORD>(size);
    DWORD done = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), p, want, &done, nullptr)) {
      error = lastErrorText();
      return false;
    }
    // ReadFile reports the end of a file as success with 0 bytes, so it needs its own test and its
    // own message.
    if (done == 0) {
      error = "the file is shorter than expected";
      return false;
    }
    p += done;
    size -= done;
  }
  return true;
}

bool ScratchFile::seek(uint64_t offset, std::string& error) {
  LARGE_INTEGER d;
  d.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(reinterpret_cast<HANDLE>(handle_), d, nullptr, FILE_BEGIN)) {
    error = lastErrorText();
    return false;
  }
  return true;
}

bool ScratchFile::close(std::string& error) {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  // Cleared before anything can fail, so the destructor does not close the same handle again.
  handle_ = -1;
  bool flushed = FlushFileBuffers(h) != 0;
  // The text is taken before CloseHandle, which could change the error code.
  if (!flushed) error = lastErrorText();
  CloseHandle(h);
  return flushed;
}

bool writeParts(File& file, const ByteRange* parts, int count) {
  // WriteFileGather takes only unbuffered, page-aligned writes: one call a part.
  for (int i = 0; i < count; ++i) {
    if (!file.write(parts[i].data, parts[i].size)) return false;
  }
  return file.isOpen();
}

bool replaceFile(const std::string& from, const std::string& to, std::string& error) {
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy,
  // so both paths must be on one volume.
  if (!MoveFileExW(systemPath(from).c_str(), systemPath(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    error = lastErrorText();
    return false;
  }
  return true;
}

bool removeFile(const std::string& path) { return DeleteFileW(systemPath(path).c_str()) != 0; }

bool makeDirectories(const std::string& path, std::string& error) {
  // A prefix that is a drive, a server or a share cannot be made; only the
  // folder asked for decides.
  DWORD failure = ERROR_SUCCESS;
  // Cuts the path at its separators: "a\b\c" makes "a", "a\b" and then "a\b\c". Starting at 1
  // keeps a leading separator from giving an empty prefix.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && !isSeparator(path[i])) continue;
    if (!CreateDirectoryW(systemPath(path.substr(0, i)).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      failure = GetLastError();
    }
  }
  // The outcome is judged by what exists now, not by the calls above: a refused prefix does no
  // harm if the folder is there, and ERROR_ALREADY_EXISTS may also stand for a plain file.
  DWORD attributes = GetFileAttributesW(systemPath(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
  error = failure != ERROR_SUCCESS ? errorText(failure) : "not a directory";
  return false;
}

bool makeTemporaryDirectory(std::string& path, std::string& error) {
  wchar_t base[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, base);
  std::string folder;
  // n leaves out the terminator on success, so MAX_PATH + 1 is the longest that fits; a larger n
  // is the size that would have been needed.
  if (n == 0 || n > MAX_PATH + 1 || !narrow(base, folder)) {
    error = "the temporary folder is unknown";
    return false;
  }
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "morla-pack-%lu-%u", GetCurrentProcessId(), attempt);
    std::string candidate = folder + name;
    // Creation doubles as the test for a free name, so success means that this call made the
    // folder. The path from GetTempPathW ends in a backslash, so the name can follow directly.
    if (CreateDirectoryW(systemPath(candidate).c_str(), nullptr)) {
      path = candidate;
      return true;
    }
    // A taken name leads to the next number; other errors would come back on each attempt, so the
    // loop stops.
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  error = lastErrorText();
  return false;
}

bool removeTree(const std::string& path) {
  std::wstring wide = systemPath(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  // Something already gone counts as removed.
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
  // Windows will not delete a read-only file. The choice below uses the attributes read before
  // this call, which still hold the directory bit.
  SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return DeleteFileW(wide.c_str()) != 0;
  std::vector<std::string> names;
  std::string error;
  bool ok = listDirectory(path, names, error);
  // removeTree stands before && ok, so one failure does not keep the remaining entries from being
  // removed.
  for (const std::string& name : names) ok = removeTree(path + "\\" + name) && ok;
  return RemoveDirectoryW(wide.c_str()) != 0 && ok;
}

bool stderrIsTerminal() {
  DWORD mode;
  // GetConsoleMode fails for a file or a pipe, which is how a redirected stream shows.
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int64_t monotonicMillis() {
  LARGE_INTEGER frequency;
  LARGE_INTEGER now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  // At 10,000,000 counts a second the divisor is 10,000, so 123,456,789 counts give 12,345 ms. The
  // starting point is arbitrary: use differences between two calls.
  return static_cast<int64_t>(now.QuadPart / (frequency.QuadPart / 1000));
}

int processId() { return static_cast<int>(GetCurrentProcessId()); }

namespace {
volatile LONG interruptFlag = 0;

// Windows runs this on a thread of its own, hence the interlocked write. TRUE stops the default
// handler from ending the process on Ctrl+C, so work in progress has to poll interruptRequested
// and stop by itself.
BOOL WINAPI onConsoleControl(DWORD) {
  InterlockedExchange(&interruptFlag, 1);
  return TRUE;
}
}  // namespace

// Windows adds the handler once per arming call and removes one entry per disarming call, so the
// calls must pair up. Disarming does not clear a request already made.
void armInterrupt(bool armed) {
  if (armed) {
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
  } else {
    SetConsoleCtrlHandler(onConsoleControl, FALSE);
  }
}

bool interruptRequested() { return interruptFlag != 0; }

int processorCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

}  // namespace morla::platform
