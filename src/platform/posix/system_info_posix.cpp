// POSIX body of the system queries. There is no registry, no version
// resource and no Authenticode here: keys never exist, files have no
// FileVersion and nothing verifies. The "system directory" is a stand-in that
// tests and development point where they like.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/system_info.h"
#include "text/text.h"

namespace morla::platform {

bool registryKeyExists(RegistryRoot, const char*) { return false; }

bool systemDirectory(char* buffer, uint32_t capacity) {
  if (std::getenv("MORLA_SYSTEM_DIRECTORY") != nullptr) {
    return getEnvironment("MORLA_SYSTEM_DIRECTORY", buffer, capacity);
  }
  return copyText(buffer, static_cast<int>(capacity), "/usr/lib") == 8;
}

bool fileVersionString(const char*, char*, int) { return false; }

bool lastAccessDate(File& file, char* out, int capacity) {
  struct stat st;
  struct tm parts;
  if (!file.isOpen() || fstat(static_cast<int>(file.nativeHandle()), &st) != 0 ||
      gmtime_r(&st.st_atime, &parts) == nullptr) {
    return false;
  }
  char text[48];
  snprintf(text, sizeof text, "%d/%d/%d", parts.tm_mon + 1, parts.tm_mday, parts.tm_year + 1900);
  copyText(out, capacity, text);
  return true;
}

bool verifyTrustedSignature(const char*, uint32_t* status) {
  if (status != nullptr) *status = 0x800B0001;  // TRUST_E_PROVIDER_UNKNOWN
  return false;
}

void restrictLibrarySearch() {}

void* systemFunction(const char*, const char*) { return nullptr; }

}  // namespace morla::platform
