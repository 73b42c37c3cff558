// The Fetcher that reaches the network, apart from the code that calls
// through the interface.
#include "runtime/http_fetcher.h"

namespace morla {

int32_t HttpFetcher::get(const char* host, const char* path, const char* localFile, Host* progress,
                         int32_t total) {
  return httpGetToFile(host, path, localFile, progress, total);
}

}  // namespace morla
