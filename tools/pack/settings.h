// The settings strings, requirement list and password of a package to build,
// checked against the fields that the installer reads them into.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pack/status.h"
#include "package/package.h"

namespace morla::pack {

struct PackageSettings {
  std::string publisher;
  std::string setupCommand;
  std::string promptText;
  std::string targetDirectory;
  std::string runtimeId;
  std::string runtimeDescription;
  std::vector<std::string> requirements;  // KEY or KEY=VERSION, as given
  bool hasPassword = false;
  std::string password;
};

// Limits of the installer's fields, in bytes without the terminator.
constexpr size_t kMaxSettingLength = 255;
constexpr size_t kMaxRuntimeIdLength = 19;
constexpr size_t kMaxRuntimeDescriptionLength = 79;
constexpr size_t kMaxVersionLength = 19;
constexpr size_t kMaxPasswordLength = morla::kMaxPasswordLength;

// Checks one requirement item; `index` counts from 1 for messages.
Status checkRequirement(const std::string& item, size_t index);

// The requirement list as stored: every item followed by ';'.
std::string requirementList(const std::vector<std::string>& items);

// Checks every string, the requirements and the password.
Status checkSettings(const PackageSettings& settings);

// The password word to store: 0 without a password.
uint32_t passwordWord(const PackageSettings& settings);

// The first line of a password file, without its line end.
Status readPasswordFile(const std::string& path, std::string& password);

}  // namespace morla::pack
