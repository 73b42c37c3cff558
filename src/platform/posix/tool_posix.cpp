// POSIX body of morla-pack's extension of the platform layer.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "platform/posix/handles_posix.h"
#include "platform/tool_platform.h"

namespace morla::platform {

namespace {
// errno is overwritten by later calls, so this must be called right after the one that failed.
std::string errnoText() { return std::strerror(errno); }

const char* describeSpecial(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a regular file";
}
}  // namespace

bool describeFile(const std::string& path, FileInfo& info, std::string& error) {
  struct stat st;
  // stat follows links: a link is described as the file it leads to, and one that leads nowhere is
  // an error.
  if (::stat(path.c_str(), &st) != 0) {
    error = errnoText();
    return false;
  }
  info = FileInfo{};
  if (S_ISREG(st.st_mode)) {
    info.kind = FileKind::Regular;
  } else if (S_ISDIR(st.st_mode)) {
    info.kind = FileKind::Directory;
  } else {
    info.kind = FileKind::Special;
    info.specialKind = describeSpecial(st.st_mode);
  }
  info.size = static_cast<uint64_t>(st.st_size);
  info.lastWrite = st.st_mtim.tv_sec;
  info.creation = info.lastWrite;
  info.ownerWritable = (st.st_mode & S_IWUSR) != 0;
  // Only the two numbers together identify a file, since inode numbers repeat from one device to
  // another.
  info.device = static_cast<uint64_t>(st.st_dev);
  info.inode = static_cast<uint64_t>(st.st_ino);
#ifdef STATX_BTIME
  struct statx sx;
  // statx can succeed without knowing the creation time, so the mask is checked before the field
  // is used.
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BTIME, &sx) == 0 &&
      (sx.stx_mask & STATX_BTIME) != 0) {
    info.creation = sx.stx_btime.tv_sec;
  }
#endif
  return true;
}

bool listDirectory(const std::string& path, std::vector<std::string>& names, std::string& error) {
  names.clear();
  DirectoryStream dir(::opendir(path.c_str()));
  if (!dir.isOpen()) {
    error = errnoText();
    return false;
  }
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared in each round because storing a name may change it.
    errno = 0;
    struct dirent* e = ::readdir(dir.get());
    if (e == nullptr) break;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // Names come in the order the directory yields them, which is not sorted. After an error,
    // `names` holds those read so far.
    names.emplace_back(e->d_name);
  }
  if (errno == 0) return true;
  error = errnoText();
  return false;
}

std::string baseName(const std::string& path) {
  // Trailing slashes are passed over first: for "a/b//" `end` is 2 and `start` becomes 2, which
  // gives "b". A path of slashes alone has no name and gives "".
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return "";
  size_t start = path.find_last_of('/', end);
  start = start == std::string::npos ? 0 : start + 1;
  return path.substr(start, end - start + 1);
}

bool pathExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a link whose target is gone still exists.
  return ::lstat(path.c_str(), &st) == 0;
}

PathState pathState(const std::string& path) {
  struct stat st;
  // Only these two errors show that nothing is there. Any other, such as a folder that may not be
  // searched, gives Other, so that an unknown path is not taken for a free one.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? PathState::Missing : PathState::Other;
  if (S_ISLNK(st.st_mode)) return PathState::Link;
  if (S_ISDIR(st.st_mode)) return PathState::Directory;
  if (S_ISREG(st.st_mode)) return PathState::File;
  return PathState::Other;
}

// Finds out by trying: creates the file and removes it again. An empty text means that it worked.
// Folders made on the way stay.
std::string whyCannotCreate(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string error;
  // In "/name" the slash is at 0 and the parent is the root, which needs no making.
  if (slash != std::string::npos && slash > 0 && !makeDirectories(path.substr(0, slash), error)) return error;
  // With O_EXCL a file already there makes this fail, so the unlink below can only meet the file
  // created here.
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.isOpen()) return errnoText();
  fd.reset();
  ::unlink(path.c_str());
  return "";
}

ScratchFile::~ScratchFile() {
  // Closes without flushing or reporting, for paths that gave up early; close(error) is the one
  // that tells whether the data arrived. The file itself stays on disk.
  if (isOpen()) ::close(static_cast<int>(handle_));
}

bool ScratchFile::create(const std::string& path, std::string& error, Access access) {
  // The umask still takes its share of these modes. Any access other than Executable and Plain
  // leaves the file to its owner alone.
  mode_t mode = access == Access::Executable ? 0777 : access == Access::Plain ? 0666 : 0600;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    error = errnoText();
    return false;
  }
  handle_ = fd;
  return true;
}

bool ScratchFile::write(const void* data, uint64_t size, std::string& error) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::write(static_cast<int>(handle_), p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A count of 0 sets no errno, so its text would tell of some earlier failure.
      error = n < 0 ? errnoText() : "nothing was written";
      return false;
    }
    p += n;
    size -= static_cast<uint64_t>(n);
  }
  return true;
}

bool ScratchFile::readAt(uint64_t offset, void* data, uint64_t size, std::string& error) {
  auto* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    // pread takes its own offset and leaves the file position alone, so a read between two writes
    // does not move where the next one goes.
    ssize_t n = ::pread(static_cast<int>(handle_), p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errnoText() : "the file is shorter than expected";
      return false;
    }
    p += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<uint64_t>(n);
  }
  return true;
}

bool ScratchFile::seek(uint64_t offset, std::string& error) {
  if (::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) < 0) {
    error = errnoText();
    return false;
  }
  return true;
}

bool ScratchFile::close(std::string& error) {
  int fd = static_cast<int>(handle_);
  // Forgotten before anything can fail, so that the destructor does not close the same number
  // again on any way out.
  handle_ = -1;
  // A full disk may show only when the data is flushed.
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
    // Taken before ::close, which may change errno. EINVAL and EROFS are let through because they
    // say that this kind of file cannot be flushed, not that data was lost.
    error = errnoText();
    ::close(fd);
    return false;
  }
  if (::close(fd) != 0) {
    error = errnoText();
    return false;
  }
  return true;
}

bool replaceFile(const std::string& from, const std::string& to, std::string& error) {
  // rename swaps the file in as one step: whoever opens `to` finds the old file or the new one,
  // not a part. It fails when the two lie on different file systems.
  if (::rename(from.c_str(), to.c_str()) != 0) {
    error = errnoText();
    return false;
  }
  return true;
}

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool makeDirectories(const std::string& path, std::string& error) {
  // Makes each leading part in turn: "a/b" gives "a" at i = 1 and "a/b" at i = 3. Starting at 1
  // keeps a leading '/' from giving an empty prefix.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::string prefix = path.substr(0, i);
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      error = errnoText();
      return false;
    }
  }
  struct stat st;
  // EEXIST above is also what a plain file in the way gives, so the end result is checked. An
  // empty path skips the loop and fails here.
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = "not a directory";
    return false;
  }
  return true;
}

bool makeTemporaryDirectory(std::string& path, std::string& error) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = (base != nullptr && base[0] != '\0') ? base : "/tmp";
  pattern += "/morla-pack-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a terminated buffer that it may
  // change. The directory it makes is open to its owner only.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    error = errnoText();
    return false;
  }
  path = buffer.data();
  return true;
}

bool removeTree(const std::string& path) {
  struct stat st;
  // A path already gone counts as removed.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  // Since lstat was used, a link is itself removed here and what it points to is left alone.
  if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0;
  // The folder itself may have been left without write permission.
  ::chmod(path.c_str(), 0700);
  std::vector<std::string> names;
  std::string error;
  bool ok = listDirectory(path, names, error);
  // The call stands before `&& ok`, so the rest is still removed after one entry has failed. All
  // names were read beforehand, so the directory does not change while it is being listed.
  for (const std::string& name : names) ok = removeTree(path + "/" + name) && ok;
  return ::rmdir(path.c_str()) == 0 && ok;
}

bool stderrIsTerminal() { return ::isatty(STDERR_FILENO) != 0; }

int64_t monotonicMillis() {
  struct timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  // Widened before the multiplication. 2 s and 345678901 ns give 2345. The clock's starting point
  // is arbitrary, so only differences between two calls mean anything.
  return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

int processId() { return static_cast<int>(::getpid()); }

namespace {
// The type that a signal handler may write to. The handler does no more than set it, and the
// program asks for it through interruptRequested. Disarming does not clear it.
volatile sig_atomic_t interruptFlag = 0;

void onInterrupt(int) { interruptFlag = 1; }
}  // namespace

void armInterrupt(bool armed) {
  static const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  static bool ignored[3];
  static bool isArmed = false;
  // Calls do not nest: one disarm undoes any number of arms.
  if (armed == isArmed) return;
  isArmed = armed;
  for (int i = 0; i < 3; ++i) {
    struct sigaction action;
    // The cleared flags leave out SA_RESTART, so a signal breaks a blocking call off with EINTR;
    // the read and write loops here start again on it.
    std::memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    if (armed) {
      // A signal that the parent told us to ignore stays ignored.
      struct sigaction previous;
      ::sigaction(kSignals[i], nullptr, &previous);
      ignored[i] = previous.sa_handler == SIG_IGN;
      if (ignored[i]) continue;
      action.sa_handler = onInterrupt;
    } else {
      // Relies on what arming recorded. The others go back to the system's default action, not to
      // a handler that was set earlier.
      if (ignored[i]) continue;
      action.sa_handler = SIG_DFL;
    }
    ::sigaction(kSignals[i], &action, nullptr);
  }
}

bool interruptRequested() { return interruptFlag != 0; }

int processorCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

bool writeParts(File& file, const ByteRange* parts, int count) {
  if (!file.isOpen()) return false;
  constexpr int kBatch = 64;
  struct iovec vectors[kBatch];
  int next = 0;       // the first part not yet wholly written
  uint32_t done = 0;  // bytes of it that are
  for (;;) {
    // Steps over finished and empty parts, so that the batch begins with a part that has bytes
    // left. That is why a count of 0 from writev can be taken as a failure below.
    while (next < count && parts[next].size == done) {
      ++next;
      done = 0;
    }
    if (next == count) return true;
    int n = 0;
    for (int i = next; i < count && n < kBatch; ++i) {
      // Only the first part of a batch can be partly written.
      uint32_t skip = i == next ? done : 0;
      vectors[n].iov_base = const_cast<uint8_t*>(static_cast<const uint8_t*>(parts[i].data) + skip);
      vectors[n++].iov_len = parts[i].size - skip;
    }
    ssize_t written = ::writev(static_cast<int>(file.nativeHandle()), vectors, n);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    // A short write goes on where it stopped.
    for (auto left = static_cast<size_t>(written); left > 0;) {
      // With parts of 10, 0 and 5 bytes and 12 written, the steps are 10, 0 and 2. That leaves
      // `next` at the third part with `done` at 2, and the next round offers its last 3 bytes.
      uint32_t rest = parts[next].size - done;
      uint32_t step = left < rest ? static_cast<uint32_t>(left) : rest;
      done += step;
      left -= step;
      if (done == parts[next].size) {
        ++next;
        done = 0;
      }
    }
  }
}

}  // namespace morla::platform
