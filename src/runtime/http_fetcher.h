// Fetches one path from one web server on port 80 into one local file: a bare
// "GET path" line, and everything the server sends until it closes.
#pragma once

#include <cstdint>

namespace morla {

class Host;

enum FetchResult : int32_t {
  kFetchOk = 0,
  kFetchFileFailed = -1,
  kFetchNoSocketLibrary = 1,
  kFetchWrongSocketVersion = 2,
  kFetchHostNotFound = 3,
  kFetchConnectionFailed = 4,
  kFetchLookupTimedOut = 6,
  kFetchTooLong = 7,
};

constexpr int kMaxFetchHost = 100;
constexpr int kMaxFetchPath = 250;
constexpr int kFetchPieceSize = 4096;
constexpr int kFetchIdleSeconds = 45;

// What one fetch at a time keeps for the whole process. `timeoutStart` (whole
// seconds of the calendar clock, 0 when no waiting period runs) lives from one
// call to the next: a waiting period is cleared only by a receive of a later
// piece that did not fail, and when it times out.
struct FetchState {
  char buffer[kFetchPieceSize];
  uint32_t serverAddress;  // network byte order
  uint16_t serverPort;
  int32_t timeoutStart;
};
extern FetchState fetchState;

// Called while a socket call waits: starts a waiting period, and gives up the
// wait once the period has lasted more than kFetchIdleSeconds.
bool httpBlockingHook();

// `progress` (may be null) gets setProgress(received, total, "Downloading...")
// once before the first byte and after every piece written. Without a
// `localFile` the answer is received and not kept.
int32_t httpGetToFile(const char* host, const char* path, const char* localFile, Host* progress,
                      int32_t total);

// How the runtime script fetches; tests put a fake in its place.
class Fetcher {
 public:
  virtual ~Fetcher() = default;
  virtual int32_t get(const char* host, const char* path, const char* localFile, Host* progress,
                      int32_t total) = 0;
};

// Fetches with httpGetToFile. Its body is out of line, so that code which only
// calls through Fetcher never pulls the network code in.
class HttpFetcher : public Fetcher {
 public:
  int32_t get(const char* host, const char* path, const char* localFile, Host* progress,
              int32_t total) override;
};

}  // namespace morla
