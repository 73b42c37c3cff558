// The installation sequence that follows the user's confirmation: extraction,
// the runtime stage, then the setup command, where a resumed installation
// starts; and the exit code an unattended run ends with.
#include <cstring>

#include "package/exit_codes.h"
#include "package/package.h"
#include "string_capacities.h"
#include "string_ids.h"
#include "text/text.h"

namespace morla {

InstallResult Package::install() {
  switch (extractAll()) {
    case ExtractResult::Cancelled:
      return InstallResult::Cancelled;
    case ExtractResult::Failed:
      return InstallResult::Failed;
    case ExtractResult::Completed:
      break;
  }

  // A script that ran to its end may still have left the runtime missing:
  // the requirements tell.
  if (requirementCount != 0 && runtimeStage != nullptr && !runtimeStage->requirementsSatisfied(*this) &&
      (!runtimeStage->installRuntime(*this) || !runtimeStage->requirementsSatisfied(*this))) {
    char text[MORLA_MESSAGE_CAPACITY];
    char caption[MORLA_CAPTION_CAPACITY];
    platform::loadString(IDS_RUNTIME_CONTINUE, text, sizeof text);
    platform::loadString(IDS_ERROR, caption, sizeof caption);
    // Unattended, nobody could judge whether the program works without it.
    if (unattended) {
      host().log("Error: ", text);
      return InstallResult::RuntimeDeclined;
    }
    if (host().showMessage(MessageOwner::MainWindow, text, caption, MessageButtons::YesNo) !=
        MessageAnswer::Yes) {
      return InstallResult::RuntimeDeclined;
    }
  }

  if (abandonRequested.load() != 0) return InstallResult::Cancelled;
  return runSetupCommand();
}

InstallResult Package::runSetupCommand() {
  if (setupCommand[0] == '\0') return InstallResult::Completed;
  host().log("Setup command: ", setupCommand);
  // The launcher may write into the line it is given; the setting stays as read.
  char commandLine[sizeof setupCommand];
  std::memcpy(commandLine, setupCommand, sizeof commandLine);
  // A setup that never ran is no completed installation: say so.
  if (!host().runAndWait(commandLine, &setupExitCode)) {
    showFailure(IDS_SETUP_NOT_STARTED);
    return InstallResult::Failed;
  }
  setupRan = true;
  char code[kDecimalCapacity];
  host().log("Setup command exit code: ", formatDecimal(setupExitCode, code));
  return InstallResult::Completed;
}

uint32_t Package::exitCode(InstallResult result) const {
  switch (result) {
    case InstallResult::Completed:
      // The setup command's own failure says more than a pending restart.
      if (setupRan && setupExitCode != 0) return setupExitCode;
      return restartNeeded ? kExitRestartNeeded : kExitInstalled;
    case InstallResult::Cancelled:
      return kExitCancelled;
    case InstallResult::RuntimeDeclined:
      return kExitRuntimeMissing;
    case InstallResult::Failed:
      break;
  }
  switch (failureMessage) {
    case IDS_CORRUPTED:
      return kExitDamaged;
    case IDS_SETUP_NOT_STARTED:
      return kExitSetupNotStarted;
    default:
      return kExitWriteFailed;
  }
}

}  // namespace morla
