// The questions about output files that the engine asks the user. The Win32
// front end answers them with real dialogs, tests with scripted replies,
// morla-pack from its flags. Everything else the engine asks of its host is
// in host.h.
#pragma once

#include <cstdint>

namespace morla {

enum class ConflictChoice : int32_t {
  None = 0,
  Replace = 1,
  Skip = 2,
  ReplaceAll = 3,
  SkipAll = 4,
  Rename = 5,
  Cancelled = -1,
};

class Prompts {
 public:
  virtual ~Prompts() = default;
  // The File Exists dialog for `path`.
  virtual ConflictChoice askFileExists(const char* path) = 0;
  // The Save-As dialog, starting from `initialName`; fills `buffer`
  // (platform::kPathCapacity bytes) with the chosen path. False when the user
  // cancelled.
  virtual bool askNewFileName(const char* initialName, char* buffer) = 0;
};

// Answers every question with "no": existing files are skipped, no new name
// is given. For tools that extract without a person.
class DecliningPrompts : public Prompts {
 public:
  ConflictChoice askFileExists(const char*) override { return ConflictChoice::SkipAll; }
  bool askNewFileName(const char*, char*) override { return false; }
};

}  // namespace morla
