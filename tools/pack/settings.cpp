// Checks of the settings strings, the requirement list and the password.
#include "pack/settings.h"

#include <cstdio>
#include <cstring>

#include "package/package.h"
#include "platform/platform.h"

namespace morla::pack {

namespace {
// Checks package settings before a build and stops at the first failure. checkSettings takes the
// text fields first, then each requirement, the joined requirement list and last the password;
// broken limits come back as Refused with a message that names the setting. passwordWord gives the
// number that stands for the password, and readPasswordFile fetches the password from disk,
// reporting Io when that fails but leaving its length and content to checkSettings.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

Status refused(std::string message) { return Status::failure(ExitCode::Refused, std::move(message)); }

// A value of exactly `limit` bytes passes. A std::string can carry a zero byte inside, where a
// reader of terminated text would stop early.
Status checkLength(const char* what, const std::string& value, size_t limit) {
  if (value.size() > limit) {
    return refused(std::string(what) + " is " + std::to_string(value.size()) + " bytes long; it holds at most " +
                   std::to_string(limit) + " bytes");
  }
  if (value.find('\0') != std::string::npos) return refused(std::string(what) + " contains a zero byte");
  return Status::success();
}
}  // namespace

// The count is tested here by index, so the message can name the first item that is too many.
Status checkRequirement(const std::string& item, size_t index) {
  std::string which = "requirement " + std::to_string(index) + " " + quoted(item);
  if (index > kMaxRequirements) {
    return refused("more than 5 requirements (" + which + " is one too many); a package holds at most 5");
  }
  if (item.size() > kMaxRequirementItem) {
    return refused(which + " is " + std::to_string(item.size()) + " bytes long; an item holds at most 79 bytes");
  }
  size_t equals = item.find('=');
  // Splits at the first '=': "A=1=2" has key "A" and version "1=2". Without '=' the whole item is
  // the key, since substr takes npos as "to the end".
  std::string key = item.substr(0, equals);
  std::string version = equals == std::string::npos ? "" : item.substr(equals + 1);
  // The installer cuts items at ';' and drops a leading separator, so an empty
  // key would end the list or lose its '='.
  if (key.empty()) return refused(which + " has an empty key");
  if (item.find(';') != std::string::npos) {
    return refused(which + " contains ';', which separates requirement items");
  }
  if (item.find('\0') != std::string::npos) return refused(which + " contains a zero byte");
  if (version.size() > kMaxVersionLength) {
    return refused("the version in " + which + " is " + std::to_string(version.size()) +
                   " bytes long; a version holds at most 19 bytes");
  }
  return Status::success();
}

std::string requirementList(const std::vector<std::string>& items) {
  std::string list;
  // "A" and "B=2" become "A;B=2;", so an item costs one byte more than its own length.
  for (const std::string& item : items) list += item + ";";
  return list;
}

// The runtime id is checked here for length and zero bytes only; its character rules are in
// runtimeIdProblem.
Status checkSettings(const PackageSettings& s) {
  struct Field {
    const char* what;
    const std::string& value;
    size_t limit;
  } fields[] = {
      {"--publisher", s.publisher, kMaxSettingLength},
      {"--setup-command", s.setupCommand, kMaxSettingLength},
      {"--prompt", s.promptText, kMaxSettingLength},
      {"--target-dir", s.targetDirectory, kMaxSettingLength},
      {"--runtime-id", s.runtimeId, kMaxRuntimeIdLength},
      {"--runtime-description", s.runtimeDescription, kMaxRuntimeDescriptionLength},
  };
  for (const Field& f : fields) {
    Status status = checkLength(f.what, f.value, f.limit);
    if (!status.ok()) return status;
  }
  for (size_t i = 0; i < s.requirements.size(); ++i) {
    Status status = checkRequirement(s.requirements[i], i + 1);
    if (!status.ok()) return status;
  }
  // Items that pass one by one can still be too long together: five of 79 bytes make a list of
  // 400, over the 255 allowed.
  Status status = checkLength("the requirement list", requirementList(s.requirements), kMaxSettingLength);
  if (!status.ok()) return status;

  if (s.hasPassword) {
    if (s.password.empty()) return refused("the password is empty");
    if (s.password.size() > kMaxPasswordLength) {
      return refused("the password is " + std::to_string(s.password.size()) +
                     " bytes long; the installer reads at most 79 bytes");
    }
    if (s.password.find('\0') != std::string::npos) return refused("the password contains a zero byte");
    // Stored as 0, such a password could not be told from none, because passwordWord also returns
    // 0 when hasPassword is false.
    if (passwordWord(s) == 0) {
      return refused("the password hashes to 0, which marks a package without a password; choose another password");
    }
  }
  return Status::success();
}

uint32_t passwordWord(const PackageSettings& s) {
  if (!s.hasPassword) return 0;
  return hashPassword(reinterpret_cast<const uint8_t*>(s.password.data()),
                      static_cast<uint32_t>(s.password.size()));
}

Status readPasswordFile(const std::string& path, std::string& password) {
  platform::File file = platform::File::openRead(path.c_str());
  if (!file.isOpen()) return Status::failure(ExitCode::Io, "cannot open the password file " + quoted(path));
  // Cleared only once the file is open, so a failed open leaves the caller's string as it was.
  password.clear();
  char buffer[512];
  for (;;) {
    int32_t n = file.read(buffer, sizeof buffer);
    if (n < 0) return Status::failure(ExitCode::Io, "cannot read the password file " + quoted(path));
    if (n == 0) break;
    const char* newline = static_cast<const char*>(std::memchr(buffer, '\n', static_cast<size_t>(n)));
    password.append(buffer, newline != nullptr ? static_cast<size_t>(newline - buffer) : static_cast<size_t>(n));
    // Without a newline, reading ends once the text passes 4096 bytes, so it never grows beyond
    // 4608.
    if (newline != nullptr || password.size() > 4096) break;
  }
  // Takes off the '\r' of a "\r\n" line end; just one is removed.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return Status::success();
}

}  // namespace morla::pack
