// Win32 body of the socket layer on WinSock: event-selected (non-blocking)
// sockets and a helper thread for the host lookup, waited on while the
// thread's messages are dispatched one at a time.
#include <winsock2.h>  // before windows.h, which may bring the old winsock.h

#include <windows.h>

#include <cstring>

#include "platform/socket.h"
#include "platform/win32/handles_win32.h"

namespace morla::platform {

namespace {
constexpr DWORD kSliceMs = 100;

// Waits for `object` while the thread's messages keep flowing; false when
// the hook gave up or the wait failed.
bool waitPumping(HANDLE object, WaitHook hook) {
  for (;;) {
    DWORD r = MsgWaitForMultipleObjectsEx(1, &object, kSliceMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (r == WAIT_OBJECT_0) return true;
    if (r == WAIT_FAILED) return false;
    MSG message;
    if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (hook()) return false;
  }
}

// Shared by the waiting thread and the helper; the last one out frees it.
struct Lookup {
  LONG references;
  bool found;
  uint32_t address;
  char host[128];
};

void release(Lookup* lookup) {
  if (InterlockedDecrement(&lookup->references) == 0) HeapFree(GetProcessHeap(), 0, lookup);
}

DWORD WINAPI lookupThread(LPVOID argument) {
  auto* lookup = static_cast<Lookup*>(argument);
  // Its own hold on the library: the caller may clean up while this waits.
  WSADATA data;
  if (WSAStartup(kSocketVersion, &data) == 0) {
    hostent* entry = gethostbyname(lookup->host);
    if (entry != nullptr && entry->h_addrtype == AF_INET && entry->h_length == 4 &&
        entry->h_addr_list[0] != nullptr) {
      CopyMemory(&lookup->address, entry->h_addr_list[0], 4);
      lookup->found = true;
    }
    WSACleanup();
  }
  release(lookup);
  return 0;
}

SOCKET native(intptr_t handle) { return static_cast<SOCKET>(handle); }

struct SocketTraits {
  using Native = SOCKET;
  static Native empty() { return INVALID_SOCKET; }
  static bool isEmpty(Native s) { return s == INVALID_SOCKET; }
  static void close(Native s) { closesocket(s); }
};
using SocketHandle = UniqueHandle<SocketTraits>;

struct NetworkEventTraits {
  using Native = WSAEVENT;
  static Native empty() { return WSA_INVALID_EVENT; }
  static bool isEmpty(Native e) { return e == WSA_INVALID_EVENT; }
  static void close(Native e) { WSACloseEvent(e); }
};
using NetworkEvent = UniqueHandle<NetworkEventTraits>;

// The socket's pending events are read and cleared; the caller then retries.
bool waitEvent(SOCKET s, intptr_t event, WaitHook hook, WSANETWORKEVENTS& events) {
  HANDLE h = reinterpret_cast<HANDLE>(event);
  return waitPumping(h, hook) && WSAEnumNetworkEvents(s, h, &events) == 0;
}
}  // namespace

SocketLibrary::SocketLibrary() {
  WSADATA data;
  if (WSAStartup(kSocketVersion, &data) == 0) {
    started_ = true;
    version_ = data.wVersion;
  }
}

SocketLibrary::~SocketLibrary() {
  if (started_) WSACleanup();
}

LookupResult lookupHost(const char* host, uint32_t& address, WaitHook hook) {
  int length = static_cast<int>(std::strlen(host));
  if (length >= static_cast<int>(sizeof Lookup::host)) return LookupResult::NotFound;
  auto* lookup = static_cast<Lookup*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Lookup)));
  if (lookup == nullptr) return LookupResult::NotFound;
  lookup->references = 2;
  CopyMemory(lookup->host, host, length + 1);
  KernelHandle thread(CreateThread(nullptr, 0, lookupThread, lookup, 0, nullptr));
  if (!thread.isOpen()) {
    HeapFree(GetProcessHeap(), 0, lookup);
    return LookupResult::NotFound;
  }
  LookupResult result = LookupResult::Cancelled;
  if (waitPumping(thread.get(), hook)) {
    result = lookup->found ? LookupResult::Found : LookupResult::NotFound;
    address = lookup->address;
  }
  release(lookup);
  return result;
}

Socket::Socket(WaitHook hook) : hook_(hook) {
  SocketHandle s(::socket(AF_INET, SOCK_STREAM, 0));
  if (!s.isOpen()) return;
  NetworkEvent event(WSACreateEvent());
  // Event selection also makes the socket non-blocking.
  if (!event.isOpen() || WSAEventSelect(s.get(), event.get(), FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE) != 0) {
    return;
  }
  // Both or neither: the object holds the pair from here on.
  handle_ = static_cast<intptr_t>(s.release());
  event_ = reinterpret_cast<intptr_t>(event.release());
}

Socket::~Socket() {
  if (handle_ == -1) return;
  closesocket(native(handle_));
  WSACloseEvent(reinterpret_cast<WSAEVENT>(event_));
}

bool Socket::connect(uint32_t address, uint16_t port) {
  if (handle_ == -1) return false;
  SOCKET s = native(handle_);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = address;
  if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return true;
  if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
  for (;;) {
    WSANETWORKEVENTS events;
    if (!waitEvent(s, event_, hook_, events)) return false;
    if (events.lNetworkEvents & FD_CONNECT) return events.iErrorCode[FD_CONNECT_BIT] == 0;
  }
}

bool Socket::send(const void* data, uint32_t size) {
  if (handle_ == -1) return false;
  SOCKET s = native(handle_);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    int n = ::send(s, p, static_cast<int>(size), 0);
    if (n > 0) {
      p += n;
      size -= static_cast<uint32_t>(n);
      continue;
    }
    WSANETWORKEVENTS events;
    if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK || !waitEvent(s, event_, hook_, events)) {
      return false;
    }
  }
  return true;
}

int32_t Socket::receive(void* buffer, uint32_t size) {
  if (handle_ == -1) return -1;
  SOCKET s = native(handle_);
  for (;;) {
    int n = recv(s, static_cast<char*>(buffer), static_cast<int>(size), 0);
    if (n >= 0) return n;
    WSANETWORKEVENTS events;
    if (WSAGetLastError() != WSAEWOULDBLOCK || !waitEvent(s, event_, hook_, events)) return -1;
  }
}

}  // namespace morla::platform
