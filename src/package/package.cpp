// Construction of the Package and the proposal of its target directory.
#include <zlib.h>

#include <cstring>

#include "package/package.h"

namespace morla {

Package::Package() {
  publisher[0] = setupCommand[0] = targetDirectory[0] = heading[0] = currentPath[0] = '\0';
  promptText[0] = runtimeId[0] = runtimeDescription[0] = outputPath[0] = '\0';
}

Package::~Package() {
  if (inflater != nullptr) {
    inflateEnd(inflater);
    delete inflater;
  }
}

Host& Package::host() {
  static DecliningHost declining;
  return host_ != nullptr ? *host_ : declining;
}

void Package::resolveTargetDirectory() {
  if (targetDirectory[0] == '\0') platform::getEnvironment("TEMP", targetDirectory, sizeof targetDirectory);
  if (targetDirectory[0] == '\0') platform::getEnvironment("TMP", targetDirectory, sizeof targetDirectory);
  if (std::strcmp(targetDirectory, ".") == 0) {
    platform::getCurrentDirectory(targetDirectory, sizeof targetDirectory);
  }
}

}  // namespace morla
