// The fetcher: one bare GET line to port 80, and the whole answer written to
// a local file piece by piece as it arrives.
#include "runtime/http_fetcher.h"

#include <cstring>
#include <ctime>

#include "package/host.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "string_capacities.h"
#include "string_ids.h"

namespace morla {

FetchState fetchState;

namespace {
constexpr uint16_t kHttpPort = 80;
}  // namespace

bool httpBlockingHook() {
  auto now = static_cast<int32_t>(std::time(nullptr));
  if (fetchState.timeoutStart == 0) {
    fetchState.timeoutStart = now;
  } else if (now - fetchState.timeoutStart > kFetchIdleSeconds) {
    fetchState.timeoutStart = 0;
    return true;
  }
  return false;
}

int32_t httpGetToFile(const char* host, const char* path, const char* localFile, Host* progress,
                      int32_t total) {
  size_t pathLength = std::strlen(path);
  if (std::strlen(host) > kMaxFetchHost || pathLength > kMaxFetchPath) return kFetchTooLong;

  // Declared in the reverse of their release: socket, library, then file.
  platform::File file;
  if (localFile != nullptr && !platform::createAlwaysFile(localFile, file)) return kFetchFileFailed;
  char text[MORLA_LINE_LEAD_CAPACITY];
  platform::loadString(IDS_DOWNLOADING, text, sizeof text);
  if (progress != nullptr) progress->setProgress(0, total, text);

  platform::SocketLibrary library;
  if (!library.started()) return kFetchNoSocketLibrary;
  if (library.version() != platform::kSocketVersion) return kFetchWrongSocketVersion;
  platform::Socket socket(httpBlockingHook);

  FetchState& state = fetchState;
  state.serverPort = kHttpPort;
  switch (platform::lookupHost(host, state.serverAddress, httpBlockingHook)) {
    case platform::LookupResult::Found:
      break;
    case platform::LookupResult::Cancelled:
      return kFetchLookupTimedOut;
    case platform::LookupResult::NotFound:
      return kFetchHostNotFound;
  }
  if (!socket.connect(state.serverAddress, state.serverPort)) return kFetchConnectionFailed;

  char request[4 + 1 + kMaxFetchPath + 2];
  std::memcpy(request, "GET ", 4);
  size_t length = 4;
  if (path[0] != '/') request[length++] = '/';
  std::memcpy(request + length, path, pathLength);
  length += pathLength;
  request[length++] = '\r';
  request[length++] = '\n';
  // A request that did not go out shows in the receive that follows.
  socket.send(request, static_cast<uint32_t>(length));

  int32_t piece = socket.receive(state.buffer, sizeof state.buffer);
  if (piece <= 0) return kFetchConnectionFailed;
  uint32_t received = 0;
  for (;;) {
    // A short write (a full disk) would leave a cut file that looks whole.
    if (localFile != nullptr && !file.write(state.buffer, static_cast<uint32_t>(piece))) return kFetchFileFailed;
    if (progress != nullptr) {
      received += static_cast<uint32_t>(piece);
      progress->setProgress(static_cast<int32_t>(received), total, text);
    }
    piece = socket.receive(state.buffer, sizeof state.buffer);
    if (piece < 0) return kFetchConnectionFailed;
    state.timeoutStart = 0;
    if (piece == 0) return kFetchOk;
  }
}

}  // namespace morla
