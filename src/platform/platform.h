// The narrow OS layer: the only place outside the front end that touches the
// operating system. One body for Win32, one for POSIX, under the same names.
#pragma once

#include <cstdint>

namespace morla::platform {

// The longest path the installer handles, with its terminator: Windows'
// MAX_PATH, on every platform so that the engine behaves the same.
constexpr int kPathCapacity = 260;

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
bool getCurrentDirectory(char* buffer, uint32_t capacity);
bool setCurrentDirectory(const char* path);
// The running program's own path; false when it does not fit.
bool modulePath(char* buffer, uint32_t capacity);
// Copies an environment variable; false (and `buffer` untouched) when it is
// not set or does not fit.
bool getEnvironment(const char* name, char* buffer, uint32_t capacity);
// Loads string resource `id` of the stub into `buffer`, cut to its capacity;
// returns the length.
int loadString(int id, char* buffer, int capacity);
// Gives up the rest of the thread's time slice.
void yieldThread();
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

}  // namespace morla::platform
