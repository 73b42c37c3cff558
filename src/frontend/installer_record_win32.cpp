// The stub's installer record, which morla-pack fills in each installer it
// writes; read through volatile, since its bytes change after the build.
#include "frontend/frontend_win32.h"
#include "package/installer_record.h"

namespace morla {

namespace {
const volatile InstallerRecord installerRecord = {
    {kInstallerRecordMarker[0], kInstallerRecordMarker[1], kInstallerRecordMarker[2], kInstallerRecordMarker[3],
     kInstallerRecordMarker[4], kInstallerRecordMarker[5], kInstallerRecordMarker[6], kInstallerRecordMarker[7],
     kInstallerRecordMarker[8], kInstallerRecordMarker[9], kInstallerRecordMarker[10], kInstallerRecordMarker[11],
     kInstallerRecordMarker[12], kInstallerRecordMarker[13], kInstallerRecordMarker[14], kInstallerRecordMarker[15]},
    sizeof(InstallerRecord),
    0,
    {},
    0,
    {}};
}  // namespace

void applyInstallerRecord(Package& package) {
  package.codePage = installerRecord.codePage;
  // The last byte stays zero, whatever the record holds.
  for (int i = 0; i < kMaxRecordedMakerHost; ++i) package.makerHost[i] = installerRecord.makerHost[i];
  // A count past the slots holds no more keys than they do.
  uint32_t count = installerRecord.runtimeKeyCount;
  package.runtimeKeyCount = count < kMaxRuntimeKeys ? count : kMaxRuntimeKeys;
  for (int k = 0; k < kMaxRuntimeKeys; ++k) {
    for (int i = 0; i < kRuntimeKeySize; ++i) package.runtimeKeys[k][i] = installerRecord.runtimeKeys[k][i];
  }
}

}  // namespace morla
