// Exit codes of morla-pack and the one result that carries a failure from
// where it happens to the single place that prints it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace morla::pack {

// The process exit codes; README.md lists them for users.
enum class ExitCode : int {
  Ok = 0,
  Damaged = 1,      // package damaged, verify failed, extraction failed
  Usage = 2,        // bad command line
  Password = 3,     // password wrong or missing
  Io = 4,           // a file could not be read, created or written
  Refused = 5,      // the input breaks a limit of the package format
  Exists = 6,       // extract: a file exists and no overwrite policy was given
  Interrupted = 130,
};

struct Status {
  ExitCode code = ExitCode::Ok;
  std::string message;

  bool ok() const { return code == ExitCode::Ok; }
  static Status success() { return {}; }
  static Status failure(ExitCode code, std::string message) { return {code, std::move(message)}; }
};

// "1 entry", "2 entries".
inline std::string countOf(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace morla::pack
