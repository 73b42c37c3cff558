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

// `progress` (may be null) gets setProgress(received, total, "Downloading...")
// once before the first byte and after every piece written.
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
