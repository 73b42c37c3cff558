// Construction of the Package and the proposal of its target directory.
#include <zlib.h>

#include <cstring>
#include <initializer_list>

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
  // TMP stands in for a TEMP that is not set or names no folder; when
  // neither names one, the first that is set is shown as it is.
  if (targetDirectory[0] == '\0') {
    for (bool mustExist : {true, false}) {
      for (const char* variable : {"TEMP", "TMP"}) {
        if (platform::getEnvironment(variable, targetDirectory, sizeof targetDirectory) &&
            (!mustExist || platform::isDirectory(targetDirectory))) {
          return resolveDot();
        }
        targetDirectory[0] = '\0';
      }
    }
  }
  resolveDot();
}

void Package::resolveDot() {
  if (std::strcmp(targetDirectory, ".") == 0) {
    platform::getCurrentDirectory(targetDirectory, sizeof targetDirectory);
  }
}

}  // namespace morla
