// POSIX body of the socket layer: non-blocking sockets waited on with poll,
// and the host lookup on a helper thread so that it can be abandoned.
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/posix/handles_posix.h"
#include "platform/socket.h"

namespace morla::platform {

namespace {
// Connects, sends and receives on non-blocking sockets by trying the system call first and, when
// it would block, sleeping in waitFor, which asks the caller's hook between slices whether to give
// up. A host lookup offers no such pause, so it runs on a detached thread and reports through a
// pipe that the same waitFor can watch. That thread and its caller share one counted Lookup.
constexpr int kSliceMs = 100;

// Waits until `fd` shows `events`; false when the hook gave up.
bool waitFor(int fd, short events, WaitHook hook) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, kSliceMs);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
    // Reached after 100 ms without an event or after a signal, so a descriptor that is ready at
    // once never asks the hook.
    if (hook()) return false;
  }
}

// Shared by the waiting thread and the helper; the last one out frees it.
struct Lookup {
  // Starts at one reference for each thread, so whichever ends first cannot free the object under
  // the other.
  std::atomic<int> references{2};
  // The helper writes one byte when it is done.
  FileDescriptor doneReader;
  // Both pipe ends live here, so after an abandoned wait the helper can still write: the reading
  // end stays open until the last release and no SIGPIPE arises.
  FileDescriptor doneWriter;
  bool found = false;
  uint32_t address = 0;
  char host[256];
};

void release(Lookup* lookup) {
  if (lookup->references.fetch_sub(1) == 1) delete lookup;
}

void* lookupThread(void* argument) {
  auto* lookup = static_cast<Lookup*>(argument);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(lookup->host, nullptr, &hints, &result) == 0 && result != nullptr) {
    lookup->address = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
    lookup->found = true;
  }
  if (result != nullptr) freeaddrinfo(result);
  char done = 1;
  // Comes after `found` and `address` are set, since the waiting thread reads them as soon as this
  // byte arrives.
  while (write(lookup->doneWriter.get(), &done, 1) < 0 && errno == EINTR) {
  }
  release(lookup);
  return nullptr;
}
}  // namespace

SocketLibrary::SocketLibrary() : started_(true), version_(kSocketVersion) {}
SocketLibrary::~SocketLibrary() = default;

LookupResult lookupHost(const char* host, uint32_t& address, WaitHook hook) {
  if (std::strlen(host) >= sizeof Lookup::host) return LookupResult::NotFound;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return LookupResult::NotFound;
  auto* lookup = new Lookup;
  std::strcpy(lookup->host, host);
  lookup->doneReader.reset(ends[0]);
  lookup->doneWriter.reset(ends[1]);
  pthread_t thread;
  if (pthread_create(&thread, nullptr, lookupThread, lookup) != 0) {
    delete lookup;
    return LookupResult::NotFound;
  }
  pthread_detach(thread);
  LookupResult result = LookupResult::Cancelled;
  // After a cancelled wait the result fields are left unread, as the helper may still be writing
  // them.
  if (waitFor(lookup->doneReader.get(), POLLIN, hook)) {
    result = lookup->found ? LookupResult::Found : LookupResult::NotFound;
    address = lookup->address;
  }
  release(lookup);
  return result;
}

Socket::Socket(WaitHook hook) : hook_(hook) {
  handle_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

Socket::~Socket() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool Socket::connect(uint32_t address, uint16_t port) {
  int fd = static_cast<int>(handle_);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = address;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return true;
  if (errno != EINPROGRESS && errno != EINTR) return false;
  if (!waitFor(fd, POLLOUT, hook_)) return false;
  // Becoming writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
  int error = 0;
  socklen_t length = sizeof error;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

bool Socket::send(const void* data, uint32_t size) {
  int fd = static_cast<int>(handle_);
  const auto* p = static_cast<const char*>(data);
  while (fd >= 0 && size > 0) {
    // MSG_NOSIGNAL turns a connection closed by the peer into an error instead of a signal that
    // would end the process. The kernel may take only part of the data, so the loop goes on from
    // there.
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n > 0) {
      p += n;
      size -= static_cast<uint32_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitFor(fd, POLLOUT, hook_)) return false;
    } else {
      return false;
    }
  }
  return size == 0;
}

int32_t Socket::receive(void* buffer, uint32_t size) {
  int fd = static_cast<int>(handle_);
  if (fd < 0) return -1;
  for (;;) {
    ssize_t n = ::recv(fd, buffer, size, 0);
    if (n >= 0) return static_cast<int32_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (!waitFor(fd, POLLIN, hook_)) return -1;
  }
}

}  // namespace morla::platform
