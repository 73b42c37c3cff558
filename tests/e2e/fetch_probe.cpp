// morla-fetch-probe: one fetch through the Windows socket layer, for the
// fetcher's tests under Wine. A thread timer ticks every 50 ms meanwhile, so
// the report shows whether the thread's messages flowed during the waits.
//
// Usage: morla-fetch-probe HOST PATH LOCAL-FILE TOTAL REPORT
// The report: "version 0xVVVV", one "progress VALUE TOTAL TEXT" line per
// call, "ticks N", "result R".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "package/host.h"
#include "platform/socket.h"
#include "runtime/http_fetcher.h"

namespace {

int ticks = 0;

void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) { ++ticks; }

class ReportingHost : public morla::Host {
 public:
  std::string lines;
  morla::MessageAnswer showMessage(morla::MessageOwner, const char*, const char*,
                                   morla::MessageButtons) override {
    return morla::MessageAnswer::No;
  }
  void setStatusText(const char*) override {}
  void setProgress(int32_t value, int32_t maximum, const char* text) override {
    char line[128];
    std::snprintf(line, sizeof line, "progress %ld %ld %s\n", static_cast<long>(value),
                  static_cast<long>(maximum), text);
    lines += line;
  }
  bool runAndWait(char*, uint32_t*) override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  uint16_t version = 0;
  {
    morla::platform::SocketLibrary library;
    version = library.version();
  }
  ReportingHost host;
  UINT_PTR timer = SetTimer(nullptr, 0, 50, tick);
  int32_t result = morla::httpGetToFile(argv[1], argv[2], argv[3], &host, std::atoi(argv[4]));
  KillTimer(nullptr, timer);

  FILE* report = std::fopen(argv[5], "wb");
  if (report == nullptr) return 3;
  std::fprintf(report, "version 0x%04x\n%sticks %d\nresult %ld\n", version, host.lines.c_str(), ticks,
               static_cast<long>(result));
  std::fclose(report);
  return 0;
}
