// ZIP archives of the runtime script, unpacked entry by entry through the
// package engine's output side, so the same overwrite policy applies.
#include "runtime/zip_unpacker.h"

#include <cstring>
#include <new>

#include "text/device_names.h"
#include "text/text.h"
#include "unzip.h"

namespace morla {

namespace {

// Stored names of this many bytes or more are passed over, never cut.
constexpr int kEntryNameCapacity = 256;
// One stored byte becomes at most three bytes of UTF-8, whatever its code page.
constexpr uint32_t kUtf8NameCapacity = 3 * kEntryNameCapacity;
// General-purpose flag bit 11: the name is UTF-8, not in the system's code page.
constexpr uLong kUtf8NameFlag = 0x800;

bool isDotsAndBlanksOnly(const char* component, size_t length) {
  int dots = 0;
  for (size_t i = 0; i < length; ++i) {
    if (component[i] == '.') {
      ++dots;
    } else if (component[i] != ' ') {
      return false;
    }
  }
  return dots >= 2;
}

// A name that stays inside the folder it is unpacked into, also as Windows
// resolves it: besides absolute names and ".." components, Windows drops
// trailing dots and blanks (".. " and "..." can act as ".."), and device names
// lead out of the folder. The name is UTF-8 once converted; where the system's
// page passes stored bytes on as they are, a superscript digit may still be a
// single byte of code page 1252, so both spellings count.
bool isSafeEntryName(const char* name) {
  // ':' names an NTFS stream of another file.
  if (name[0] == '\0' || !isContainedName(name) || std::strchr(name, ':') != nullptr) return false;
  const char* component = name;
  for (const char* p = name;; ++p) {
    if (*p == '/' || *p == '\\' || *p == '\0') {
      std::string_view part(component, static_cast<size_t>(p - component));
      if (isDotsAndBlanksOnly(component, part.size()) || isDeviceName(part, NameEncoding::utf8) ||
          isDeviceName(part, NameEncoding::codePage1252)) {
        return false;
      }
      if (*p == '\0') return true;
      component = p + 1;
    }
  }
}

// The stored name in UTF-8: the archive marks it as UTF-8, or it is in the
// system's code page. False for bytes that are not valid there.
bool entryNameToUtf8(const char* stored, uLong flags, char* out) {
  uint32_t page = (flags & kUtf8NameFlag) != 0 ? platform::kUtf8CodePage : platform::kSystemCodePage;
  return platform::codePageToUtf8(page, stored, static_cast<uint32_t>(std::strlen(stored)), out, kUtf8NameCapacity);
}

// minizip reads the archive through these, so that it is opened by its UTF-8
// path like every other file and never through the C library's ANSI fopen.
// platform::File has no "tell": the stream keeps its own position.
struct ArchiveStream {
  platform::File file;
  uint64_t position = 0;
  bool failed = false;
};

voidpf ZCALLBACK openStream(voidpf, const char* path, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  auto* stream = new (std::nothrow) ArchiveStream{platform::File::openRead(path)};
  if (stream != nullptr && !stream->file.isOpen()) {
    delete stream;
    return nullptr;
  }
  return stream;
}

uLong ZCALLBACK readStream(voidpf, voidpf opened, void* buffer, uLong size) {
  auto* stream = static_cast<ArchiveStream*>(opened);
  // minizip asks for its own buffers' worth; a read count must fit an int32_t.
  int32_t count = stream->file.read(buffer, static_cast<uint32_t>(size < 0x40000000 ? size : 0x40000000));
  if (count < 0) {
    stream->failed = true;
    return 0;
  }
  stream->position += static_cast<uint32_t>(count);
  return static_cast<uLong>(count);
}

long ZCALLBACK tellStream(voidpf, voidpf opened) {
  return static_cast<long>(static_cast<ArchiveStream*>(opened)->position);
}

long ZCALLBACK seekStream(voidpf, voidpf opened, uLong offset, int origin) {
  auto* stream = static_cast<ArchiveStream*>(opened);
  uint64_t base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) {
    base = stream->position;
  } else if (origin == ZLIB_FILEFUNC_SEEK_END) {
    int64_t size = stream->file.size();
    if (size < 0) return -1;
    base = static_cast<uint64_t>(size);
  } else if (origin != ZLIB_FILEFUNC_SEEK_SET) {
    return -1;
  }
  if (!stream->file.seekFromStart(base + offset)) return -1;
  stream->position = base + offset;
  return 0;
}

int ZCALLBACK closeStream(voidpf, voidpf opened) {
  delete static_cast<ArchiveStream*>(opened);
  return 0;
}

int ZCALLBACK streamError(voidpf, voidpf opened) { return static_cast<ArchiveStream*>(opened)->failed ? 1 : 0; }

// minizip never looks for the end record at the very first byte, where an
// archive without entries has its only record; such an archive is read here.
bool isArchiveWithoutEntries(const char* path) {
  platform::File file = platform::File::openRead(path);
  uint8_t record[22];
  int64_t size = file.size();
  if (size < static_cast<int64_t>(sizeof record) || !file.readExact(record, sizeof record)) return false;
  if (record[0] != 'P' || record[1] != 'K' || record[2] != 5 || record[3] != 6) return false;
  // Disk numbers, entry counts, directory size and offset are all zero.
  for (int i = 4; i < 20; ++i) {
    if (record[i] != 0) return false;
  }
  return size == static_cast<int64_t>(sizeof record) + (record[20] | record[21] << 8);
}

class ZipUnpacker : public Package {
 public:
  ZipUnpacker(const char* path, UnpackWatch* watch) : zipPath_(path), watch_(watch) {}
  ~ZipUnpacker() override {
    if (archive_ != nullptr) unzClose(archive_);
  }

  int unpack();

 private:
  int unpackEntries();
  int unpackCurrentEntry();
  int copyEntryData(platform::File& out);

  const char* zipPath_;
  UnpackWatch* watch_;
  unzFile archive_ = nullptr;
};

int ZipUnpacker::unpack() {
  zlib_filefunc_def functions = {openStream, readStream, nullptr,     tellStream,
                                 seekStream, closeStream, streamError, nullptr};
  archive_ = unzOpen2(zipPath_, &functions);
  if (archive_ == nullptr) return isArchiveWithoutEntries(zipPath_) ? 1 : 0;
  return unpackEntries() == UNZ_OK ? 1 : 0;
}

int ZipUnpacker::unpackEntries() {
  unz_global_info info;
  int status = unzGetGlobalInfo(archive_, &info);
  if (status != UNZ_OK) return status;
  for (uLong i = 0; i < info.number_entry;) {
    // An entry that cannot be read or written whole ends the unpacking: the
    // rest of the archive is as doubtful, and the caller must hear of it.
    status = unpackCurrentEntry();
    if (status != UNZ_OK) return status;
    if (++i == info.number_entry) break;
    status = unzGoToNextFile(archive_);
    if (status != UNZ_OK) return status;
  }
  return UNZ_OK;
}

int ZipUnpacker::unpackCurrentEntry() {
  unz_file_info info;
  char stored[kEntryNameCapacity];
  int status = unzGetCurrentFileInfo(archive_, &info, stored, sizeof stored, nullptr, 0, nullptr, 0);
  if (status != UNZ_OK) return status;
  // A name that fills the buffer has no terminator and is not the stored one.
  char name[kUtf8NameCapacity];
  if (info.size_filename >= sizeof stored || !entryNameToUtf8(stored, info.flag, name) || !isSafeEntryName(name) ||
      (watch_ != nullptr && !watch_->mayWrite(name))) {
    stored[sizeof stored - 1] = '\0';
    if (watch_ != nullptr) watch_->refused(stored);
    return UNZ_OK;
  }

  // Opened before the output file, so an entry that cannot be read neither
  // leaves an empty file nor has an existing one replaced by nothing.
  status = unzOpenCurrentFile(archive_);
  if (status != UNZ_OK) return status;
  platform::File out = createOutputFile(name, 0);
  // A folder entry or a file the user left alone is done; one that could not
  // be created would be missing from the runtime.
  if (!out.isOpen()) return outputFailed ? UNZ_ERRNO : UNZ_OK;

  PartialFileGuard partial(out, outputPath);
  status = copyEntryData(out);
  if (status == UNZ_OK) partial.commit();
  return status;
}

int ZipUnpacker::copyEntryData(platform::File& out) {
  for (;;) {
    int count = unzReadCurrentFile(archive_, outputPart(), chunkCapacity);
    if (count < 0) return count;
    if (count == 0) break;
    if (!out.write(outputPart(), static_cast<uint32_t>(count))) return UNZ_ERRNO;
  }
  // The data may end before the size the directory gives; the CRC-32 is only
  // checked on a complete entry, so a short one would otherwise pass.
  bool complete = unzeof(archive_) == 1;
  int status = unzCloseCurrentFile(archive_);
  if (status == UNZ_OK && !complete) status = UNZ_BADZIPFILE;
  return status;
}

}  // namespace

int unzipArchive(const char* zipPath, Prompts* prompts, UnpackWatch* watch) {
  // The platform layer takes no longer path; one cut to fit could name another file.
  if (std::strlen(zipPath) >= static_cast<size_t>(platform::kPathCapacity)) return 0;
  ZipUnpacker* unpacker = new (std::nothrow) ZipUnpacker(zipPath, watch);
  if (unpacker == nullptr) return 0;
  unpacker->setPrompts(prompts);
  int result = unpacker->unpack();
  delete unpacker;
  return result;
}

}  // namespace morla
