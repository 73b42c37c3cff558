// TCP over IPv4 for the fetcher. A call that has to wait blocks its thread
// but keeps the thread's messages flowing, and asks a hook whether to give up.
#pragma once

#include <cstdint>

namespace morla::platform {

// Called again and again while a socket call waits (after every message
// dispatched, and at least every 100 ms); true abandons the wait.
using WaitHook = bool (*)();

// The socket library version asked for, 1.1: major in the low byte, minor in
// the high byte.
constexpr uint16_t kSocketVersion = 0x0101;

// The socket library, started for the life of the object.
class SocketLibrary {
 public:
  // Asks for kSocketVersion.
  SocketLibrary();
  ~SocketLibrary();
  SocketLibrary(const SocketLibrary&) = delete;
  SocketLibrary& operator=(const SocketLibrary&) = delete;

  bool started() const { return started_; }
  // The version granted: major in the low byte, minor in the high byte.
  uint16_t version() const { return version_; }

 private:
  bool started_ = false;
  uint16_t version_ = 0;
};

enum class LookupResult { Found, NotFound, Cancelled };

// Resolves `host` by name (a dotted address too) to its first IPv4 address,
// in network byte order. A lookup that is abandoned goes on in the
// background and its answer is dropped.
LookupResult lookupHost(const char* host, uint32_t& address, WaitHook hook);

// A TCP stream socket; closed when the object goes. Every call fails on a
// socket that could not be created.
class Socket {
 public:
  explicit Socket(WaitHook hook);
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // `address` in network byte order; false when refused, failed or abandoned.
  bool connect(uint32_t address, uint16_t port);
  // Sends all of it; false when that failed or was abandoned.
  bool send(const void* data, uint32_t size);
  // Receives up to `size` bytes: the count, 0 when the peer closed the
  // connection, -1 when the receive failed or was abandoned.
  int32_t receive(void* buffer, uint32_t size);

 private:
  WaitHook hook_;
  intptr_t handle_ = -1;
  intptr_t event_ = 0;
};

}  // namespace morla::platform
