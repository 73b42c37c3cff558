// The stub's operator new and delete straight on the process heap: the
// library's versions would bring the exception machinery into the stub.
#include <windows.h>

#include <cstddef>
#include <new>

void* operator new(std::size_t size) {
  // Running out of memory raises a structured exception, as an unhandled
  // bad_alloc would have ended the process.
  return HeapAlloc(GetProcessHeap(), HEAP_GENERATE_EXCEPTIONS, size != 0 ? size : 1);
}

void* operator new[](std::size_t size) { return operator new(size); }

// The library's own tag comes in one object with the new-handler functions
// and, on x86_64, their unwind sections: two more file sections for an empty struct.
namespace std {
const nothrow_t nothrow{};
}

// The engine asks for optional buffers this way and does without them.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return HeapAlloc(GetProcessHeap(), 0, size != 0 ? size : 1);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }

void operator delete(void* pointer) noexcept {
  if (pointer != nullptr) HeapFree(GetProcessHeap(), 0, pointer);
}

void operator delete[](void* pointer) noexcept { operator delete(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { operator delete(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { operator delete(pointer); }
