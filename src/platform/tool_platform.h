// The platform layer's extension for morla-pack: walking input folders, the
// temporary output file, scratch folders, the terminal, interrupts and
// threads. The stub never links it. Paths and names here are UTF-8 on every
// system, taken as given; the calls of platform.h read package names, which
// use either separator. One Win32 and one POSIX body under the same names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace morla::platform {

enum class FileKind { Regular, Directory, Special };

struct FileInfo {
  FileKind kind = FileKind::Regular;
  const char* specialKind = "";  // what a Special file is, for messages
  uint64_t size = 0;
  int64_t lastWrite = 0;  // seconds since 1970-01-01 UTC
  int64_t creation = 0;   // the birth time where the system keeps one, else lastWrite
  bool ownerWritable = true;
  // Identity of the file, to notice a link back to an enclosing folder.
  uint64_t device = 0;
  uint64_t inode = 0;
};

// Describes `path`, following symbolic links. False with `error` set when it
// cannot be examined.
bool describeFile(const std::string& path, FileInfo& info, std::string& error);

// The names in a folder, "." and ".." left out, in no particular order.
bool listDirectory(const std::string& path, std::vector<std::string>& names, std::string& error);

// The last component of a path, trailing separators ignored.
std::string baseName(const std::string& path);
// True when anything, even a dangling link, is at `path`.
bool pathExists(const std::string& path);

// The program's arguments after its name, in UTF-8: on Windows from its
// UTF-16 command line, whatever the ANSI code page; elsewhere argv as it is.
std::vector<std::string> programArguments(int argc, char** argv);

// True when this system takes `component` (UTF-8) as one name in a folder:
// at most 255 bytes on POSIX, 255 UTF-16 units on Windows.
bool fitsOneName(const std::string& component);

enum class Stream { Output, Error };
// Writes UTF-8 text to standard output or error: to a console as characters
// (its own code page could not show them), to anything else as the bytes.
void writeText(Stream stream, const std::string& text);

// What is at `path` itself: a symbolic link (a reparse point on Windows) is
// reported as a link, never followed.
enum class PathState { Missing, File, Directory, Link, Other };
PathState pathState(const std::string& path);
// Why a new file cannot be made at `path`: tries to create it (and the
// folders above it) and gives the system's reason; empty when it could be
// made, in which case it is removed again.
std::string whyCannotCreate(const std::string& path);

// A file opened for reading and writing that did not exist before.
class ScratchFile {
 public:
  ScratchFile() = default;
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // Who may use a new file: an installer is executable where that means
  // anything; a private key is for its owner alone.
  enum class Access { Executable, Plain, OwnerOnly };
  // Creates `path`, which must not exist.
  bool create(const std::string& path, std::string& error, Access access = Access::Executable);
  bool write(const void* data, uint64_t size, std::string& error);
  bool readAt(uint64_t offset, void* data, uint64_t size, std::string& error);
  bool seek(uint64_t offset, std::string& error);
  // Flushes and closes; a full disk may show only here.
  bool close(std::string& error);
  bool isOpen() const { return handle_ != -1; }

 private:
  intptr_t handle_ = -1;
};

struct ByteRange {
  const void* data;
  uint32_t size;
};
// Writes the parts one after another, all of them, in as few calls as the
// system allows; false on an error or a short write (disk full).
bool writeParts(File& file, const ByteRange* parts, int count);

// Moves `from` over `to`, replacing it.
bool replaceFile(const std::string& from, const std::string& to, std::string& error);
bool removeFile(const std::string& path);
// Creates a folder and every missing folder above it.
bool makeDirectories(const std::string& path, std::string& error);
// Creates a new empty folder under the system's temporary folder.
bool makeTemporaryDirectory(std::string& path, std::string& error);
// Removes a folder and everything in it, read-only files included.
bool removeTree(const std::string& path);

bool stderrIsTerminal();
// Milliseconds from an arbitrary start, never going back.
int64_t monotonicMillis();
int processId();

// While armed, an interrupt (Ctrl-C) only sets a flag that the long loops
// poll, so they can remove their temporary file; otherwise it ends the
// process as usual.
void armInterrupt(bool armed);
bool interruptRequested();

// Runs `body(index, context)` for index 0..count-1 on up to `threads` threads
// and waits for all of them.
void runParallel(int threads, int count, void (*body)(int index, void* context), void* context);
int processorCount();

}  // namespace morla::platform
