// The stub's process entry in place of the C runtime's start-up code, which
// would bring argument parsing, TLS callbacks and pseudo-relocations it never uses.
#include <windows.h>

#include <zlib.h>

#include <cstdlib>

#include "command_line.h"
#include "frontend/crc32.h"

namespace {

// The stub's zlib builds its fixed Huffman tables when it first meets a
// fixed block, without a lock: it meets an empty one here, before any thread.
void buildInflateTables() {
  static const unsigned char emptyFixedBlock[] = {0x03, 0x00};
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return;
  unsigned char output;
  stream.next_in = const_cast<unsigned char*>(emptyFixedBlock);
  stream.avail_in = sizeof emptyFixedBlock;
  stream.next_out = &output;
  stream.avail_out = 1;
  inflate(&stream, Z_FINISH);
  inflateEnd(&stream);
}

}  // namespace

extern "C" {

// The linker bounds the constructor table with -1 and 0.
using Constructor = void (*)();
extern Constructor __CTOR_LIST__[];

// Global objects register their destructors here; msvcrt keeps them, as it
// did for the runtime's start-up.
int __cdecl atexit(void (*function)()) {
  return _onexit(reinterpret_cast<_onexit_t>(function)) != nullptr ? 0 : -1;
}

#if defined(__i386__)
// Windows calls the entry on a 4-byte aligned stack.
__attribute__((force_align_arg_pointer))
#endif
void WinMainCRTStartup() {
  buildInflateTables();
  morla::buildCrc32Tables();

  std::size_t count = 0;
  while (__CTOR_LIST__[count + 1] != nullptr) ++count;
  // Last first, the order the compiler's own start-up uses.
  for (std::size_t i = count; i >= 1; --i) __CTOR_LIST__[i]();

  STARTUPINFOW startup;
  startup.cb = sizeof startup;
  GetStartupInfoW(&startup);
  int show = (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 ? startup.wShowWindow : SW_SHOWDEFAULT;
  // The program name is skipped by our own rule, whatever characters it holds.
  wchar_t* arguments = const_cast<wchar_t*>(morla::skipProgramName(GetCommandLineW()));
  ExitProcess(static_cast<UINT>(wWinMain(GetModuleHandleW(nullptr), nullptr, arguments, show)));
}

}  // extern "C"
