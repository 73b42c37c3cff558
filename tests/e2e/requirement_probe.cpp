// Runs requirement and signature checks with the real Win32 bodies, for the
// end-to-end tests: one request per line in, one result per line out.
//   req <TAB> key <TAB> version   ->  req <TAB> 0|1
//   sig <TAB> path                ->  sig <TAB> 0|1 <TAB> verifier result (hex)
// Usage: morla-requirement-probe requests.txt results.txt
#include <cstdio>
#include <cstring>
#include <memory>

#include "package/package.h"
#include "platform/system_info.h"
#include "text/text.h"

namespace {

// The line's next tab-separated field; the rest stays in `line`.
char* nextField(char*& line) {
  char* field = line;
  char* tab = std::strchr(line, '\t');
  if (tab != nullptr) {
    *tab = '\0';
    line = tab + 1;
  } else {
    line += std::strlen(line);
  }
  return field;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: morla-requirement-probe requests.txt results.txt\n");
    return 2;
  }
  // As the stub does first thing.
  morla::platform::restrictLibrarySearch();
  FILE* in = std::fopen(argv[1], "rb");
  FILE* out = std::fopen(argv[2], "wb");
  if (in == nullptr || out == nullptr) return 2;
  auto package = std::make_unique<morla::Package>();
  char buffer[2048];
  while (std::fgets(buffer, sizeof buffer, in) != nullptr) {
    buffer[std::strcspn(buffer, "\r\n")] = '\0';
    char* line = buffer;
    const char* verb = nextField(line);
    if (std::strcmp(verb, "req") == 0) {
      morla::RuntimeRequirement& r = package->requirements[0];
      morla::copyText(r.key, sizeof r.key, nextField(line));
      morla::copyText(r.version, sizeof r.version, nextField(line));
      package->requirementCount = 1;
      std::fprintf(out, "req\t%d\n", static_cast<int>(package->checkRequirement(0)));
    } else if (std::strcmp(verb, "sig") == 0) {
      uint32_t status = 0;
      bool trusted = morla::platform::verifyTrustedSignature(nextField(line), &status);
      std::fprintf(out, "sig\t%d\t0x%08X\n", trusted ? 1 : 0, static_cast<unsigned>(status));
    } else {
      std::fprintf(out, "error\tunknown request '%s'\n", verb);
    }
  }
  std::fclose(in);
  return std::fclose(out) == 0 ? 0 : 2;
}
