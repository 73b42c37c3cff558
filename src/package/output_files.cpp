// Output files: directories along the path, creation of new files only, and
// the overwrite policy with the File Exists and Save-As questions.
#include <cstring>

#include "package/package.h"
#include "text/text.h"

namespace morla {

void createPathDirectories(const char* path) {
  // Every level is tried at either separator, outermost first: stopping only
  // at backslashes would leave "a/b\\c" without "a" and lose the file.
  char prefix[260];
  for (int i = 0; path[i] != '\0' && i < static_cast<int>(sizeof prefix); ++i) {
    if ((path[i] == '/' || path[i] == '\\') && i > 0) {
      std::memcpy(prefix, path, static_cast<size_t>(i));
      prefix[i] = '\0';
      platform::createDirectory(prefix);
    }
  }
}

bool isContainedName(const char* name) {
  if (name[0] == '/' || name[0] == '\\' || (name[0] != '\0' && name[1] == ':')) return false;
  const char* component = name;
  for (const char* p = name;; ++p) {
    if (*p == '/' || *p == '\\' || *p == '\0') {
      if (p - component == 2 && component[0] == '.' && component[1] == '.') return false;
      if (*p == '\0') return true;
      component = p + 1;
    }
  }
}

namespace {
platform::File createNew(const char* path, uint8_t attributes, platform::CreateResult* result,
                         char* openedPath) {
  platform::File file;
  *result = platform::createNewFile(path, attributes, file);
  if (*result == platform::CreateResult::Created) copyText(openedPath, 260, path);
  return file;
}
}  // namespace

platform::File Package::replaceExistingFile(const char* path, uint8_t attributes) {
  if (!platform::resetAttributes(path) || !platform::deleteFile(path)) return {};
  platform::CreateResult result;
  return createNew(path, attributes, &result, outputPath);
}

platform::File Package::createOutputFile(const char* path, uint8_t attributes) {
  createPathDirectories(path);
  size_t length = std::strlen(path);
  if (length == 0 || path[length - 1] == '/') return {};

  platform::CreateResult result;
  platform::File file = createNew(path, attributes, &result, outputPath);
  if (result != platform::CreateResult::Exists) return file;

  switch (overwriteMode) {
    case OverwriteMode::ReplaceAll:
      return replaceExistingFile(path, attributes);
    case OverwriteMode::SkipAll:
      return {};
    case OverwriteMode::Ask:
      break;
  }
  return askAboutExisting(path, attributes);
}

platform::File Package::askAboutExisting(const char* path, uint8_t attributes) {
  if (prompts == nullptr) return {};
  for (;;) {
    switch (prompts->askFileExists(path)) {
      case ConflictChoice::Replace:
        return replaceExistingFile(path, attributes);
      case ConflictChoice::ReplaceAll:
        overwriteMode = OverwriteMode::ReplaceAll;
        return replaceExistingFile(path, attributes);
      case ConflictChoice::SkipAll:
        overwriteMode = OverwriteMode::SkipAll;
        return {};
      case ConflictChoice::Cancelled:
        cancelRequested = 1;
        return {};
      case ConflictChoice::Rename: {
        // A cancelled Save-As asks again about the same file instead of
        // trying the old name as a new one inside the file's directory.
        platform::File renamed;
        if (renameExisting(path, attributes, renamed)) return renamed;
        break;
      }
      case ConflictChoice::Skip:
      case ConflictChoice::None:
        return {};
    }
  }
}

bool Package::renameExisting(const char* path, uint8_t attributes, platform::File& out) {
  char savedDirectory[260];
  bool saved = platform::getCurrentDirectory(savedDirectory, sizeof savedDirectory);
  int d = findLastSeparator(path);
  if (d > 0 && saved) {
    char directory[260];
    copyText(directory, d + 1 < 260 ? d + 1 : 260, path);
    platform::setCurrentDirectory(directory);
  }
  char name[260] = {};
  bool chosen = prompts->askNewFileName(currentPath, name);
  if (chosen && name[0] != '\0') out = createOutputFile(name, attributes);
  if (d > 0 && saved) platform::setCurrentDirectory(savedDirectory);
  return chosen;
}

}  // namespace morla
