// Owners of the Win32 handles that the platform layer and the front end open:
// kernel objects, find handles and registry keys.
#pragma once

#include <windows.h>

#include "platform/unique_handle.h"

namespace morla::platform {

// Processes, threads, events and files. The opening calls report failure with
// either null or INVALID_HANDLE_VALUE; both mean no handle.
struct KernelHandleTraits {
  using Native = HANDLE;
  static Native empty() { return nullptr; }
  static bool isEmpty(Native h) { return h == nullptr || h == INVALID_HANDLE_VALUE; }
  static void close(Native h) { CloseHandle(h); }
};
using KernelHandle = UniqueHandle<KernelHandleTraits>;

// A FindFirstFile search.
struct FindHandleTraits {
  using Native = HANDLE;
  static Native empty() { return INVALID_HANDLE_VALUE; }
  static bool isEmpty(Native h) { return h == INVALID_HANDLE_VALUE; }
  static void close(Native h) { FindClose(h); }
};
using FindHandle = UniqueHandle<FindHandleTraits>;

// An open registry key; the predefined roots are never held by one.
struct RegistryKeyTraits {
  using Native = HKEY;
  static Native empty() { return nullptr; }
  static bool isEmpty(Native h) { return h == nullptr; }
  static void close(Native h) { RegCloseKey(h); }
};
using RegistryKey = UniqueHandle<RegistryKeyTraits>;

}  // namespace morla::platform
