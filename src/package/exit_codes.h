// The installer's exit codes under /S, which deployment tools read; the same
// numbers as morla-pack's where the meaning is the same. Any other code is
// the setup command's own.
#pragma once

#include <cstdint>

namespace morla {

enum ExitCode : uint32_t {
  kExitInstalled = 0,
  kExitDamaged = 1,          // the file is damaged or carries no package
  kExitUsage = 2,            // the command line is wrong
  kExitPassword = 3,         // the password is missing or wrong
  kExitWriteFailed = 4,      // a file or folder could not be created or written
  kExitRuntimeMissing = 5,   // the required runtime could not be installed
  kExitSetupNotStarted = 6,  // the setup command could not be started
  kExitCancelled = 1602,     // closed before it finished, as Windows Installer says it
  kExitRestartNeeded = 3010,
};

}  // namespace morla
