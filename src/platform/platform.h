// The narrow OS layer: the only place outside the front end that touches the
// operating system. One body for Win32, one for POSIX, under the same names.
// Every text and path that crosses it is UTF-8; the Win32 body speaks UTF-16
// with the system and never lets it map a character to a look-alike.
#pragma once

#include <atomic>
#include <cstdint>

namespace morla::platform {

// The longest path the installer handles, in UTF-8 bytes with the
// terminator: Windows' own limit for a path in its long form, on every
// platform so that the engine behaves the same. A longer one is refused.
constexpr int kPathCapacity = 32768;

// Code pages the conversions know by number besides Windows' own.
constexpr uint32_t kSystemCodePage = 0;  // the system's ANSI code page (POSIX: bytes as they are)
constexpr uint32_t kUtf8CodePage = 65001;
// Texts kept as stored, for tools that convert them themselves.
constexpr uint32_t kBytesAsStored = 0xFFFFFFFFu;

// Text stored in a Windows code page, `length` bytes, to zero-terminated
// UTF-8 in `out`. False when the bytes are not valid in that page or the
// result does not fit; `out` is then an empty text. A zero byte ends `text`.
bool codePageToUtf8(uint32_t codePage, const char* text, uint32_t length, char* out, uint32_t capacity);
// Zero-terminated UTF-8 to a code page: false when a character has no exact
// form there (never a look-alike) or the result does not fit.
bool utf8ToCodePage(uint32_t codePage, const char* utf8, char* out, uint32_t capacity);
// Copies `length` bytes, up to a zero byte, and a terminator: false (and an
// empty `out`) when they do not fit.
bool copyBytes(const char* text, uint32_t length, char* out, uint32_t capacity);

// An open file; closed when the object goes.
class File {
 public:
  File() = default;
  ~File() { close(); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = invalid(); }
  File& operator=(File&& other) noexcept;

  bool isOpen() const { return handle_ != invalid(); }
  void close();

  // Read access, others may read too; the file must exist.
  static File openRead(const char* path);
  // Opens or creates a file whose every write goes to its end, whoever else
  // appends to it meanwhile; it may also be read. Others may read and append.
  static File openAppend(const char* path);

  // Reads up to `size` bytes; returns the count read, or -1 on an error.
  int32_t read(void* buffer, uint32_t size);
  // Reads exactly `size` bytes; false on an error or a short read.
  bool readExact(void* buffer, uint32_t size);
  // Writes all `size` bytes; false on an error or a short write (disk full).
  bool write(const void* buffer, uint32_t size);
  bool seekFromStart(uint64_t offset);
  // Moves forward by `distance` bytes from the current position.
  bool skip(uint64_t distance);
  // Size of the file in bytes, or -1.
  int64_t size();
  // Sets last-write and creation time from MS-DOS date and time words, taken
  // as UTC; the last-access time is left alone.
  bool setTimes(uint16_t lastWriteDate, uint16_t lastWriteTime, uint16_t creationDate,
                uint16_t creationTime);

  // For the platform layer's own calls on an open file.
  intptr_t nativeHandle() const { return handle_; }

 private:
  friend struct FileFactory;
  explicit File(intptr_t handle) : handle_(handle) {}
  static intptr_t invalid() { return -1; }
  intptr_t handle_ = -1;
};

enum class CreateResult { Created, Exists, Failed };

// Creates a new file for writing with no sharing; fails with Exists when the
// file is there. `attributes` are the low 8 bits of the Windows file
// attributes (read-only 0x01, hidden 0x02, system 0x04, archive 0x20).
CreateResult createNewFile(const char* path, uint8_t attributes, File& out);
// Creates a file for writing with no sharing and normal attributes, emptying
// it when it exists.
bool createAlwaysFile(const char* path, File& out);

bool deleteFile(const char* path);
// Resets a file's attributes to normal (on POSIX: makes it writable by its owner).
bool resetAttributes(const char* path);
// Creates one directory; fails harmlessly when it exists.
bool createDirectory(const char* path);
// True when `path` names an existing directory.
bool isDirectory(const char* path);
bool getCurrentDirectory(char* buffer, uint32_t capacity);
// `path` in the form in which Windows tells files apart: full, upper-cased,
// with '/' as '\\' and each part's trailing dots and blanks dropped; with
// `longNames`, short (8.3) names of the parts that exist are spelled out.
// Equal forms name the same file. False when it does not fit.
bool comparableName(const char* path, bool longNames, char* out, uint32_t capacity);
bool setCurrentDirectory(const char* path);
// The running program's own path; false when it does not fit.
bool modulePath(char* buffer, uint32_t capacity);
// Copies an environment variable; false (and `buffer` untouched) when it is
// not set or does not fit.
bool getEnvironment(const char* name, char* buffer, uint32_t capacity);
// Loads string resource `id` of the stub into `buffer`, cut to its capacity;
// returns the length.
int loadString(int id, char* buffer, int capacity);
// Room for the local time as "YYYY-MM-DD HH:MM:SS", with the terminator.
constexpr int kTimeTextCapacity = 20;
// The local time now, in that form.
void localTimeText(char* out);
// Year, month, day, hour, minute and second in that form.
void formatTimeText(const int parts[6], char* out);
void sleepMilliseconds(uint32_t milliseconds);

// A small mutual-exclusion lock.
class Lock {
 public:
  Lock();
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  void acquire();
  void release();

 private:
  alignas(8) unsigned char storage_[64];
};

class LockGuard {
 public:
  explicit LockGuard(Lock& lock) : lock_(lock) { lock_.acquire(); }
  ~LockGuard() { lock_.release(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  Lock& lock_;
};

// A count that one thread raises and another takes from, waiting while it is
// 0: the handover between an extraction's two stages.
class Semaphore {
 public:
  Semaphore() = default;
  ~Semaphore() { close(); }
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;
  // Starts it at `count`, closing one already open; false when the system
  // gives none.
  bool open(uint32_t count);
  void close();
  void post();
  void wait();
  // A handover that costs a post and a wait only when one side must wait:
  // that side raises `waiting`, looks again whether it is `ready`, and calls
  // waitRaised, which waits unless it is ready and takes its flag back
  // before the other side does; the other side calls wake, which posts once
  // when it takes the flag down.
  void waitRaised(std::atomic<int>& waiting, bool ready);
  void wake(std::atomic<int>& waiting);

 private:
  alignas(8) unsigned char storage_[32];
  bool open_ = false;
};

// What a thread's function returns and how it is called, as each system
// has it: the function is handed to the system as it is.
#ifdef _WIN32
#define MORLA_THREAD_CALL __stdcall
using ThreadResult = unsigned long;
#else
#define MORLA_THREAD_CALL
using ThreadResult = void*;
#endif
using ThreadFunction = ThreadResult(MORLA_THREAD_CALL*)(void*);

// While set, Thread::start makes no thread: what runs when none can be
// made, for tests and for the benchmark's one-thread baseline.
extern bool threadsRefused;

// A thread of its own for `run(argument)`, waited for when the object goes.
class Thread {
 public:
  Thread() = default;
  ~Thread() { join(); }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // False when no thread can be made.
  bool start(ThreadFunction run, void* argument);
  bool running() const { return handle_ != 0; }
  // Waits for its end; nothing when none runs.
  void join();

 private:
  uintptr_t handle_ = 0;
};

}  // namespace morla::platform
