// The runtime stage on the real network and the system's signature check.
#include "runtime/runtime_stage.h"

#include "platform/system_info.h"

namespace morla {

namespace {
bool signatureTrusted(const char* path) { return platform::verifyTrustedSignature(path); }
}  // namespace

bool PackageRuntimeStage::requirementsSatisfied(Package& package) { return package.requirementsSatisfied() != 0; }

bool PackageRuntimeStage::installRuntime(Package& package) {
  if (package.fetcher == nullptr) package.setFetcher(&fetcher_);
  if (package.programTrusted == nullptr) package.programTrusted = signatureTrusted;
  return package.installRuntime() != 0;
}

}  // namespace morla
