// Writes every entry of a ZIP archive into the current directory through the
// package engine's output side (folders, File Exists, overwrite policy).
#pragma once

#include "package/package.h"

namespace morla {

class Prompts;

// What the caller asks of an unpacking: whether a name may be written, and
// to hear of every entry passed over for its name or its bytes.
class UnpackWatch {
 public:
  // `name` is UTF-8, relative to the folder unpacked into.
  virtual bool mayWrite(const char* name) = 0;
  // `storedName` as the archive holds it (cut to 255 bytes).
  virtual void refused(const char* storedName) = 0;

 protected:
  ~UnpackWatch() = default;
};

// Entry names are UTF-8 when the archive marks them so (flag bit 11), else in
// the system's code page; `zipPath` is UTF-8. 1: the archive was opened and
// every entry was written or passed over (existing and skipped, or a name that
// would leave the folder, holds ':', is not valid in its encoding or that
// `watch` refuses, or an entry whose local header names another entry or
// whose bytes an earlier entry or the directory holds). 0: it could not be
// opened (also: more than kMaxEntries entries, or several disks), an entry's
// file could not be created, an entry could not be read or written whole or
// is not exactly its sizes and CRC-32 (its file is removed and the entries
// after it are not written), is encrypted or neither stored nor deflated, or
// a later directory record could not be read.
int unzipArchive(const char* zipPath, Prompts* prompts, UnpackWatch* watch = nullptr);

}  // namespace morla
