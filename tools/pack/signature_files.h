// The publisher's side of runtime signing as files: a new key pair, key
// files read back, a signature written beside a file and checked again.
#pragma once

#include <string>

#include "pack/runtime_keys.h"
#include "pack/status.h"

namespace morla::pack {

// NAME.key and NAME.pub of a new key pair. The private key file is for its
// owner alone (mode 0600); neither file may exist yet (Exists, naming it).
// `id` receives the key id.
Status writeKeyPair(const std::string& name, std::string& id);

// A key file read back: Usage, naming the file and what is wrong, when it is
// not one line of its kind; Io when it cannot be read.
Status readPublicKeyFile(const std::string& path, RuntimeKey& key);
Status readPrivateKeyFile(const std::string& path, PrivateRuntimeKey& key);

// FILE.sig beside `path`, signing its bytes under `name`, written through a
// temporary file. Usage when the key's halves do not belong together.
Status signRuntimeFile(const PrivateRuntimeKey& key, const std::string& path, const std::string& name);

// Succeeds when `path`.sig is a signature by `key` of `path` under `name`;
// Damaged, saying why, otherwise.
Status verifyRuntimeFile(const RuntimeKey& key, const std::string& path, const std::string& name);

}  // namespace morla::pack
