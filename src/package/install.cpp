// The installation sequence that follows the user's confirmation: extraction,
// the runtime stage, then the setup command, where a resumed installation
// starts.
#include <cstring>

#include "package/package.h"
#include "string_ids.h"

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
    char text[80];
    char caption[20];
    platform::loadString(IDS_RUNTIME_CONTINUE, text, sizeof text);
    platform::loadString(IDS_ERROR, caption, sizeof caption);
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
  // The launcher may write into the line it is given; the setting stays as read.
  char commandLine[sizeof setupCommand];
  std::memcpy(commandLine, setupCommand, sizeof commandLine);
  // A setup that never ran is no completed installation: say so.
  if (host().runAndWait(commandLine) == 0) {
    showFailure(IDS_SETUP_NOT_STARTED);
    return InstallResult::Failed;
  }
  return InstallResult::Completed;
}

}  // namespace morla
