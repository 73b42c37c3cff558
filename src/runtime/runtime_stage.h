// The runtime stage that the installation sequence runs after extraction: the
// package's requirement checks, then its runtime script over the network,
// running only programs whose signature verifies.
#pragma once

#include "package/package.h"
#include "runtime/http_fetcher.h"

namespace morla {

class PackageRuntimeStage : public RuntimeStage {
 public:
  bool requirementsSatisfied(Package& package) override;
  bool installRuntime(Package& package) override;

 private:
  HttpFetcher fetcher_;
};

}  // namespace morla
