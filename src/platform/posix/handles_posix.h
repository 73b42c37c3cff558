// Owners of the POSIX handles that the platform layer opens: file
// descriptors, directory streams and character-set converters.
#pragma once

#include <dirent.h>
#include <iconv.h>
#include <unistd.h>

#include "platform/unique_handle.h"

namespace morla::platform {

// Gives UniqueHandle, for each kind of POSIX handle, the value that means none, the test for it
// and the call that closes it. Any negative descriptor counts as none.
struct FileDescriptorTraits {
  using Native = int;
  static Native empty() { return -1; }
  static bool isEmpty(Native fd) { return fd < 0; }
  static void close(Native fd) { ::close(fd); }
};
using FileDescriptor = UniqueHandle<FileDescriptorTraits>;

struct DirectoryStreamTraits {
  using Native = DIR*;
  static Native empty() { return nullptr; }
  static bool isEmpty(Native dir) { return dir == nullptr; }
  static void close(Native dir) { ::closedir(dir); }
};
using DirectoryStream = UniqueHandle<DirectoryStreamTraits>;

struct ConverterTraits {
  using Native = iconv_t;
  // iconv_open reports failure as -1 cast to iconv_t, not as null, so a null test would take a
  // failed converter for an open one.
  static Native empty() { return reinterpret_cast<iconv_t>(-1); }
  static bool isEmpty(Native cd) { return cd == reinterpret_cast<iconv_t>(-1); }
  static void close(Native cd) { ::iconv_close(cd); }
};
using Converter = UniqueHandle<ConverterTraits>;

}  // namespace morla::platform
