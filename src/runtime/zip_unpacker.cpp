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

constexpr int kEntryNameCapacity = 256;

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

// A stored name that stays inside the folder it is unpacked into, also as
// Windows resolves it: besides absolute names and ".." components, Windows
// drops trailing dots and blanks (".. " and "..." can act as ".."), and
// device names lead out of the folder.
bool isSafeEntryName(const char* name) {
  if (name[0] == '\0' || !isContainedName(name)) return false;
  const char* component = name;
  for (const char* p = name;; ++p) {
    if (*p == '/' || *p == '\\' || *p == '\0') {
      size_t length = static_cast<size_t>(p - component);
      if (isDotsAndBlanksOnly(component, length) || isDeviceName({component, length}, NameEncoding::codePage1252)) {
        return false;
      }
      if (*p == '\0') return true;
      component = p + 1;
    }
  }
}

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

// Archive paths use either separator, as on Windows; the C library's fopen
// elsewhere knows only '/', which Windows takes as well.
struct ArchiveOpener {
  open_file_func open;
};

voidpf ZCALLBACK openWithEitherSeparator(voidpf opaque, const char* filename, int mode) {
  char path[260];
  int length = copyText(path, sizeof path, filename);
  for (int i = 0; i < length; ++i) {
    if (path[i] == '\\') path[i] = '/';
  }
  return static_cast<ArchiveOpener*>(opaque)->open(nullptr, path, mode);
}

class ZipUnpacker : public Package {
 public:
  explicit ZipUnpacker(const char* path) { copyText(zipPath, sizeof zipPath, path); }
  ~ZipUnpacker() override {
    if (archive != nullptr) unzClose(archive);
  }

  int unpack();

  unzFile archive = nullptr;
  char zipPath[260];

 private:
  int unpackEntries(unzFile archive);
  int unpackCurrentEntry(unzFile archive);
  int copyEntryData(unzFile archive, platform::File& out);
};

int ZipUnpacker::unpack() {
  zlib_filefunc_def functions;
  fill_fopen_filefunc(&functions);
  ArchiveOpener opener{functions.zopen_file};
  functions.zopen_file = openWithEitherSeparator;
  functions.opaque = &opener;
  archive = unzOpen2(zipPath, &functions);
  if (archive == nullptr) return isArchiveWithoutEntries(zipPath) ? 1 : 0;
  return unpackEntries(archive) == UNZ_OK ? 1 : 0;
}

int ZipUnpacker::unpackEntries(unzFile archive) {
  unz_global_info info;
  int status = unzGetGlobalInfo(archive, &info);
  if (status != UNZ_OK) return status;
  for (uLong i = 0; i < info.number_entry;) {
    // An entry that cannot be read whole ends the unpacking: the rest of the
    // archive is as doubtful, and the caller must hear of it.
    status = unpackCurrentEntry(archive);
    if (status != UNZ_OK) return status;
    if (++i == info.number_entry) break;
    status = unzGoToNextFile(archive);
    if (status != UNZ_OK) return status;
  }
  return UNZ_OK;
}

int ZipUnpacker::unpackCurrentEntry(unzFile archive) {
  unz_file_info info;
  char name[kEntryNameCapacity];
  int status = unzGetCurrentFileInfo(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0);
  if (status != UNZ_OK) return status;
  // A name that fills the buffer has no terminator and is not the stored one.
  if (info.size_filename >= sizeof name || !isSafeEntryName(name)) return UNZ_OK;

  // Opened before the output file, so an entry that cannot be read neither
  // leaves an empty file nor has an existing one replaced by nothing.
  status = unzOpenCurrentFile(archive);
  if (status != UNZ_OK) return status;
  platform::File out = createOutputFile(name, 0);
  if (!out.isOpen()) return UNZ_OK;

  PartialFileGuard partial(out, outputPath);
  status = copyEntryData(archive, out);
  if (status == UNZ_OK) partial.commit();
  return status;
}

int ZipUnpacker::copyEntryData(unzFile archive, platform::File& out) {
  for (;;) {
    int count = unzReadCurrentFile(archive, outputPart(), chunkCapacity);
    if (count < 0) return count;
    if (count == 0) break;
    if (!out.write(outputPart(), static_cast<uint32_t>(count))) return UNZ_ERRNO;
  }
  // The data may end before the size the directory gives; the CRC-32 is only
  // checked on a complete entry, so a short one would otherwise pass.
  bool complete = unzeof(archive) == 1;
  int status = unzCloseCurrentFile(archive);
  if (status == UNZ_OK && !complete) status = UNZ_BADZIPFILE;
  return status;
}

}  // namespace

int unzipArchive(const char* zipPath, Prompts* prompts) {
  // A path cut to fit could name another file.
  if (std::strlen(zipPath) >= sizeof ZipUnpacker::zipPath) return 0;
  ZipUnpacker* unpacker = new (std::nothrow) ZipUnpacker(zipPath);
  if (unpacker == nullptr) return 0;
  unpacker->setPrompts(prompts);
  int result = unpacker->unpack();
  delete unpacker;
  return result;
}

}  // namespace morla
