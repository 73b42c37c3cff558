// POSIX body of the platform layer: lets the engine, morla-pack, the tests,
// sanitizers, fuzzers and benchmarks run natively.
#include <errno.h>
#include <iconv.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "platform/platform.h"
#include "platform/posix/handles_posix.h"
#include "string_ids.h"
#include "text/text.h"

#ifndef MORLA_WEB_HOST
#define MORLA_WEB_HOST "localhost"
#endif

namespace morla::platform {

// A friend of File, so this is the way from a raw descriptor to a File: the constructor it calls
// is private. The File made here closes the descriptor when it goes.
struct FileFactory {
  static File make(int fd) { return File(fd); }
};

namespace {
// Package names use either separator, as on Windows; POSIX knows only '/'.
class NativePath {
 public:
  // Changes a copy, since the caller's path is const: "data\a.txt" becomes "data/a.txt". Where a
  // NativePath is made inside a call's arguments, it lives until that whole expression ends, so
  // its c_str() must not be kept for later.
  explicit NativePath(const char* path) : text_(path) {
    for (char& c : text_) {
      if (c == '\\') c = '/';
    }
  }
  const char* c_str() const { return text_.c_str(); }

 private:
  std::string text_;
};
}  // namespace

void File::close() {
  if (isOpen()) {
    ::close(static_cast<int>(handle_));
    // Forgetting the number makes a second close, such as the destructor's, do nothing. Otherwise
    // it could close another file that has since been given the same number.
    handle_ = invalid();
  }
}

File File::openRead(const char* path) {
  FileDescriptor fd(::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  // The check is made on the open descriptor, so what is checked is what will be read. A directory
  // can be opened with O_RDONLY too and is turned away here, as are devices and pipes.
  if (!fd.isOpen() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return File();
  return FileFactory::make(fd.release());
}

File File::openAppend(const char* path) {
  // With O_APPEND the system moves to the end and writes in one step, so two appending processes
  // do not overwrite each other. The mode 0666 counts only when the file is created, and is cut by
  // the umask.
  FileDescriptor fd(::open(NativePath(path).c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  struct stat st;
  if (!fd.isOpen() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return File();
  return FileFactory::make(fd.release());
}

int32_t File::read(void* buffer, uint32_t size) {
  if (!isOpen()) return -1;
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
    // A signal arrived before any byte was read; that is no error, so the read is tried again. The
    // result may be less than `size`, and 0 means the end of the file.
    if (n < 0 && errno == EINTR) continue;
    return static_cast<int32_t>(n);
  }
}

bool File::write(const void* buffer, uint32_t size) {
  if (!isOpen()) return false;
  const auto* p = static_cast<const uint8_t*>(buffer);
  // The system may take fewer bytes than offered, so the loop goes on with the rest. A `size` of 0
  // succeeds without a call.
  while (size > 0) {
    ssize_t n = ::write(static_cast<int>(handle_), p, size);
    if (n < 0 && errno == EINTR) continue;
    // A count of 0 is a failure as well; going round again on it could loop forever.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<uint32_t>(n);
  }
  return true;
}

int64_t File::size() {
  struct stat st;
  if (!isOpen() || fstat(static_cast<int>(handle_), &st) != 0) return -1;
  return st.st_size;
}

bool File::seekFromStart(uint64_t offset) {
  // An offset past the end is accepted: lseek allows it, and a later read there returns 0.
  return isOpen() && lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool File::skip(uint64_t distance) {
  if (!isOpen()) return false;
  off_t here = lseek(static_cast<int>(handle_), 0, SEEK_CUR);
  int64_t total = size();
  // lseek would move past the end without complaint, so the target is held against the file's size
  // first. At position 100 of a 150-byte file, a skip of 50 lands on the end, while 51 fails and
  // leaves the position as it was.
  if (here < 0 || total < 0 || static_cast<uint64_t>(here) + distance > static_cast<uint64_t>(total)) {
    return false;
  }
  return lseek(static_cast<int>(handle_), static_cast<off_t>(distance), SEEK_CUR) >= 0;
}

namespace {
// MS-DOS date and time as seconds since 1970, without a time-zone shift.
time_t dosToUnix(uint16_t date, uint16_t time) {
  struct tm t {};
  // The date word holds the years since 1980 in its top 7 bits, then 4 bits of month and 5 of day;
  // struct tm counts years from 1900 and months from 0. So 0x5821 gives 44, 1 and 1, which is 1
  // January 2024, stored as 124, 0 and 1.
  t.tm_year = ((date >> 9) & 0x7F) + 80;
  t.tm_mon = ((date >> 5) & 0x0F) - 1;
  t.tm_mday = date & 0x1F;
  t.tm_hour = (time >> 11) & 0x1F;
  t.tm_min = (time >> 5) & 0x3F;
  // Five bits cannot hold 60 values, so the format counts in steps of two seconds: 29 stands for
  // 58.
  t.tm_sec = (time & 0x1F) * 2;
  // timegm reads the fields as UTC; mktime would shift them by the machine's time zone.
  return timegm(&t);
}
}  // namespace

bool File::setTimes(uint16_t lastWriteDate, uint16_t lastWriteTime, uint16_t, uint16_t) {
  // POSIX keeps no creation time; the last-access time stays as it is.
  struct timespec times[2];
  times[0].tv_sec = 0;
  // Entry 0 is the access time and entry 1 the write time. With UTIME_OMIT the system ignores
  // tv_sec and leaves that time alone.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = dosToUnix(lastWriteDate, lastWriteTime);
  times[1].tv_nsec = 0;
  return isOpen() && futimens(static_cast<int>(handle_), times) == 0;
}

CreateResult createNewFile(const char* path, uint8_t attributes, File& out) {
  // The read-only attribute becomes the mode; the descriptor stays writable.
  mode_t mode = (attributes & 0x01) ? 0444 : 0666;
  // O_EXCL makes the test for an existing file and the creation one step, so two processes cannot
  // both get Created. A symbolic link at `path` counts as existing even when its target is
  // missing. Of `attributes`, only the read-only bit has an effect here.
  int fd = ::open(NativePath(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return errno == EEXIST ? CreateResult::Exists : CreateResult::Failed;
  out = FileFactory::make(fd);
  return CreateResult::Created;
}

bool createAlwaysFile(const char* path, File& out) {
  // An existing file is emptied but keeps its mode and owner; 0666 less the umask applies to a new
  // one.
  int fd = ::open(NativePath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  out = FileFactory::make(fd);
  return true;
}

bool deleteFile(const char* path) { return ::unlink(NativePath(path).c_str()) == 0; }

bool resetAttributes(const char* path) {
  NativePath native(path);
  struct stat st;
  // lstat: a link in a file's place is never made writable through.
  if (::lstat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The mask 07777 drops the file-type bits that st_mode also carries and keeps the permissions,
  // to which the owner's write bit is added: 0444 becomes 0644.
  return ::chmod(native.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool createDirectory(const char* path) { return ::mkdir(NativePath(path).c_str(), 0777) == 0; }

bool isDirectory(const char* path) {
  struct stat info;
  // stat follows links, so a link to a directory counts as one.
  return ::stat(NativePath(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool getCurrentDirectory(char* buffer, uint32_t capacity) { return ::getcwd(buffer, capacity) != nullptr; }

// Windows' rules on POSIX paths, for the engine's tests: ASCII letters only
// are upper-cased, and no part has a short name.
bool comparableName(const char* path, bool, char* out, uint32_t capacity) {
  // Builds the form part by part, each led by a '\\'. In the directory "/home/u", the path "a/./B.
  // /../c" is first made full, then grows to "\HOME\U\A\B", loses its last part at "..", and ends
  // as "\HOME\U\A\C". The file system is not asked whether any part exists.
  std::string given = path;
  if (given.empty()) return false;
  if (given[0] != '/' && given[0] != '\\') {
    char here[kPathCapacity];
    if (::getcwd(here, sizeof here) == nullptr) return false;
    given = std::string(here) + "/" + given;
  }
  std::string form;
  size_t start = 0;
  for (;;) {
    size_t end = given.find_first_of("/\\", start);
    std::string part = given.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // "." and ".." are left out of the trimming, which would reduce them to nothing and lose their
    // meaning. A part made only of dots and blanks, such as "...", does become empty and drops
    // out, like the empty part between two separators.
    if (part != "." && part != "..") {
      while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
    }
    if (part == "..") {
      // Cuts the last part together with its leading '\\'. At the root there is nothing to cut and
      // the form stays empty, so "/.." equals "/".
      size_t cut = form.rfind('\\');
      form.erase(cut == std::string::npos ? 0 : cut);
    } else if (!part.empty() && part != ".") {
      form += '\\';
      for (char c : part) form += upperAscii(c);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // A form exactly as long as `capacity` is refused too, for the terminator needs a byte. `out` is
  // not touched in that case.
  if (form.size() >= capacity) return false;
  std::memcpy(out, form.c_str(), form.size() + 1);
  return true;
}

bool setCurrentDirectory(const char* path) { return path[0] != '\0' && ::chdir(NativePath(path).c_str()) == 0; }

bool modulePath(char* buffer, uint32_t capacity) {
  ssize_t n = ::readlink("/proc/self/exe", buffer, capacity);
  // readlink writes no terminator and cuts a long result silently. A count equal to `capacity` may
  // therefore be a cut path and is refused, which also keeps buffer[n] inside the buffer.
  if (n <= 0 || static_cast<uint32_t>(n) >= capacity) return false;
  buffer[n] = '\0';
  return true;
}

bool getEnvironment(const char* name, char* buffer, uint32_t capacity) {
  const char* value = std::getenv(name);
  // The length is checked before anything is copied, so a failure leaves `buffer` as it was.
  if (value == nullptr || std::strlen(value) >= capacity) return false;
  std::strcpy(buffer, value);
  return true;
}

int loadString(int id, char* buffer, int capacity) {
  struct Entry {
    int id;
    const char* text;
  };
// The included list is a run of MORLA_STRING(id, text) lines, and this turns each into one table
// entry. The macro must be defined before the include and is dropped after it.
#define MORLA_STRING(id, text) {id, text},
  static const Entry kStrings[] = {
#include "strings.inc"
  };
#undef MORLA_STRING
  if (capacity <= 0) return 0;
  buffer[0] = '\0';
  for (const Entry& e : kStrings) {
    if (e.id == id) return copyText(buffer, capacity, e.text);
  }
  // An unknown `id` is no error: the buffer holds an empty text and the length is 0.
  return 0;
}

namespace {
// glibc's iconv knows the Windows pages as CPnnn; here the system's own page
// and UTF-8 both mean the bytes as they are, as file names are here.
bool convertCodePage(const char* to, const char* from, const char* text, uint32_t length, char* out,
                     uint32_t capacity) {
  out[0] = '\0';
  Converter cd(iconv_open(to, from));
  if (!cd.isOpen() || capacity == 0) return false;
  char* source = const_cast<char*>(text);
  size_t sourceLeft = length;
  char* target = out;
  // One byte is kept back for the terminator, which iconv does not write.
  size_t targetLeft = capacity - 1;
  // The first call converts the text, the second, without a source, writes what a stateful page
  // still holds back. Invalid bytes, a character with no form in the target, a cut-off sequence
  // and a full buffer all end in -1 and are treated alike.
  if (iconv(cd.get(), &source, &sourceLeft, &target, &targetLeft) == static_cast<size_t>(-1) ||
      iconv(cd.get(), nullptr, nullptr, &target, &targetLeft) == static_cast<size_t>(-1)) {
    // iconv may have written part of the text before it failed; the caller gets none of it.
    out[0] = '\0';
    return false;
  }
  *target = '\0';
  return true;
}

// Pages that do without iconv. They must be caught before a name is made from the number, as
// kBytesAsStored would turn into "CP4294967295".
bool passesBytes(uint32_t codePage) {
  return codePage == kSystemCodePage || codePage == kUtf8CodePage || codePage == kBytesAsStored;
}
}  // namespace

bool codePageToUtf8(uint32_t codePage, const char* text, uint32_t length, char* out, uint32_t capacity) {
  uint32_t n = 0;
  while (n < length && text[n] != '\0') ++n;
  if (passesBytes(codePage)) return copyBytes(text, n, out, capacity);
  // Room enough for any number: "CP", at most ten digits and the terminator take 13 bytes. Page
  // 1252 gives "CP1252".
  char name[16];
  std::snprintf(name, sizeof name, "CP%u", codePage);
  return convertCodePage("UTF-8", name, text, n, out, capacity);
}

bool utf8ToCodePage(uint32_t codePage, const char* utf8, char* out, uint32_t capacity) {
  uint32_t n = static_cast<uint32_t>(std::strlen(utf8));
  if (passesBytes(codePage)) return copyBytes(utf8, n, out, capacity);
  char name[16];
  std::snprintf(name, sizeof name, "CP%u", codePage);
  return convertCodePage(name, "UTF-8", utf8, n, out, capacity);
}

void localTimeText(char* out) {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  // struct tm counts years from 1900 and months from 0, so March 2024 arrives as 124 and 2.
  const int parts[] = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                       local.tm_hour,        local.tm_min,     local.tm_sec};
  formatTimeText(parts, out);
}

void sleepMilliseconds(uint32_t milliseconds) {
  struct timespec t;
  t.tv_sec = milliseconds / 1000;
  // nanosleep refuses a tv_nsec of a full second or more, hence the split: 1500 ms become 1 s and
  // 500000000 ns.
  t.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // On a signal, nanosleep stores the time left in its second argument. Passing the same struct
  // makes the next round sleep only the rest.
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// The header reserves plain bytes so that it need not include the system's types; this stops the
// build where a mutex would outgrow them.
static_assert(sizeof(pthread_mutex_t) <= 64, "Lock storage too small");

Lock::Lock() { new (storage_) pthread_mutex_t(PTHREAD_MUTEX_INITIALIZER); }
Lock::~Lock() { pthread_mutex_destroy(reinterpret_cast<pthread_mutex_t*>(storage_)); }
// The mutex is of the default kind, not a recursive one: a thread that holds the lock must not
// acquire it again.
void Lock::acquire() { pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(storage_)); }
void Lock::release() { pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(storage_)); }

static_assert(sizeof(sem_t) <= 32, "Semaphore storage too small");

bool Semaphore::open(uint32_t count) {
  // Initialising a semaphore that is already open is undefined, so an old one is destroyed first.
  // No thread may be waiting on it then.
  close();
  // The 0 means that the semaphore is shared between the threads of this process only.
  open_ = sem_init(reinterpret_cast<sem_t*>(storage_), 0, count) == 0;
  return open_;
}

void Semaphore::close() {
  if (!open_) return;
  sem_destroy(reinterpret_cast<sem_t*>(storage_));
  open_ = false;
}

void Semaphore::post() { sem_post(reinterpret_cast<sem_t*>(storage_)); }

void Semaphore::wait() {
  // A wait broken off by a signal has taken nothing from the count. Returning then would let the
  // caller go on without a post.
  while (sem_wait(reinterpret_cast<sem_t*>(storage_)) != 0 && errno == EINTR) {
  }
}

// Read only when a thread is started; those already running go on. With none started yet,
// runParallel finds no helpers and the calling thread does all the work.
bool threadsRefused = false;

bool Thread::start(ThreadFunction run, void* argument) {
  if (threadsRefused) return false;
  pthread_t thread;
  if (pthread_create(&thread, nullptr, run, argument) != 0) return false;
  // The object keeps one handle, and 0 stands for none. Starting a second thread before join would
  // lose the first, which could then no longer be waited for.
  handle_ = static_cast<uintptr_t>(thread);
  return true;
}

void Thread::join() {
  if (handle_ == 0) return;
  pthread_join(static_cast<pthread_t>(handle_), nullptr);
  // A thread may be joined only once; clearing the handle makes the destructor's join do nothing
  // after an explicit one.
  handle_ = 0;
}

}  // namespace morla::platform
