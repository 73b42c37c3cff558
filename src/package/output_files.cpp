// Output files: directories along the path, creation of new files only, the
// overwrite policy with the File Exists and Save-As questions, and the removal
// of a file that was not written whole.
#include <cstring>

#include "package/package.h"
#include "text/text.h"

namespace morla {

void createPathDirectories(const char* path) {
  // Every level is tried at either separator, outermost first: stopping only
  // at backslashes would leave "a/b\\c" without "a" and lose the file.
  char prefix[platform::kPathCapacity];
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

bool namesFolder(const char* name) {
  size_t length = std::strlen(name);
  return length == 0 || name[length - 1] == '/' || name[length - 1] == '\\';
}

void PartialFileGuard::remove() {
  file_->close();
  platform::resetAttributes(path_);
  platform::deleteFile(path_);
}

platform::File Package::replaceExistingFile(const char* path, uint8_t attributes) {
  // The user chose to replace it: a file that stays as it was is a failure.
  platform::File file;
  platform::CreateResult result;
  if (platform::resetAttributes(path) && platform::deleteFile(path)) {
    file = createNewOutputFile(path, attributes, &result);
  }
  outputFailed = !file.isOpen();
  return file;
}

platform::File Package::createNewOutputFile(const char* path, uint8_t attributes, platform::CreateResult* result) {
  platform::File file;
  *result = platform::createNewFile(path, attributes, file);
  if (*result == platform::CreateResult::Created) copyText(outputPath, sizeof outputPath, path);
  return file;
}

platform::File Package::createOutputFile(const char* path, uint8_t attributes) {
  outputFailed = false;
  // Either separator, as everywhere along a name.
  if (namesFolder(path)) {
    createPathDirectories(path);
    return {};
  }

  // The directories are made only when the file cannot be created without
  // them: the end is the same, and thousands of files in one folder do not
  // each pay for failing attempts to make it again.
  platform::CreateResult result;
  platform::File file = createNewOutputFile(path, attributes, &result);
  if (result == platform::CreateResult::Failed) {
    createPathDirectories(path);
    file = createNewOutputFile(path, attributes, &result);
  }
  if (result != platform::CreateResult::Exists) {
    outputFailed = !file.isOpen();
    return file;
  }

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
  char savedDirectory[platform::kPathCapacity];
  bool saved = platform::getCurrentDirectory(savedDirectory, sizeof savedDirectory);
  int d = findLastSeparator(path);
  char directory[platform::kPathCapacity] = {};
  bool entered = false;
  if (d > 0 && saved) {
    copyText(directory, d + 1 < platform::kPathCapacity ? d + 1 : platform::kPathCapacity, path);
    entered = platform::setCurrentDirectory(directory);
  }
  char name[platform::kPathCapacity] = {};
  bool chosen = prompts->askNewFileName(currentPath, name);
  if (chosen && name[0] != '\0') out = createOutputFile(name, attributes);
  if (d > 0 && saved) {
    platform::setCurrentDirectory(savedDirectory);
    // A relative new name was opened from the existing file's folder; the run
    // removes a half-written file from its own folder, so record the path from
    // there. A path that does not fit is dropped rather than cut: a cut one
    // could name somebody else's file.
    bool relative = outputPath[0] != '/' && outputPath[0] != '\\' &&
                    !(outputPath[0] != '\0' && outputPath[1] == ':');
    if (out.isOpen() && entered && relative) {
      char full[platform::kPathCapacity];
      bool fits = copyText(full, sizeof full, directory) + std::strlen(outputPath) < sizeof full;
      if (fits) appendText(full, sizeof full, outputPath);
      copyText(outputPath, sizeof outputPath, fits ? full : "");
    }
  }
  return chosen;
}

}  // namespace morla
