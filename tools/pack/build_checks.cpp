// The stub's and the output's checks, by file identity rather than by the
// text of their paths.
#include "pack/build_checks.h"

#include <map>
#include <memory>
#include <set>
#include <utility>

#include "package/package.h"
#include "platform/tool_platform.h"

namespace morla::pack {

namespace {
using Identity = std::pair<uint64_t, uint64_t>;

std::string quoted(const std::string& text) { return "'" + text + "'"; }

Status usage(std::string message) { return Status::failure(ExitCode::Usage, std::move(message)); }

// False means the file could not be described or has no usable identity. Callers then skip the
// comparison, so an output that doesn't exist yet matches nothing.
bool identityOf(const std::string& path, Identity& identity, bool* directory = nullptr) {
  platform::FileInfo info;
  std::string error;
  if (!platform::describeFile(path, info, error)) return false;
  identity = {info.device, info.inode};
  if (directory != nullptr) *directory = info.kind == platform::FileKind::Directory;
  // A pair of zeros counts as no identity; otherwise two unrelated files without one would compare
  // equal.
  return identity != Identity{0, 0};
}

// Little-endian: 80 00 00 00 gives 128. The top byte is widened first, since shifting 0x80 or more
// by 24 would overflow a signed int.
uint32_t u32At(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Works on the text alone: "a/b.exe" gives "a", "b.exe" gives ".", and "/b.exe" keeps its slash,
// because an empty path would not name the root.
std::string parentOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}
}  // namespace

// Failing to reach the stub is an Io failure; a stub of the wrong kind is a Usage failure.
Status checkStub(const std::string& stubPath) {
  platform::FileInfo info;
  std::string error;
  if (!platform::describeFile(stubPath, info, error)) {
    return Status::failure(ExitCode::Io, "cannot read the stub " + quoted(stubPath) + ": " + error);
  }
  if (info.kind != platform::FileKind::Regular) return usage("the stub " + quoted(stubPath) + " is not a regular file");
  platform::File file = platform::File::openRead(stubPath.c_str());
  if (!file.isOpen()) return Status::failure(ExitCode::Io, "cannot open the stub " + quoted(stubPath));
  uint8_t header[64];
  uint8_t signature[4];
  bool executable = file.readExact(header, sizeof header) && header[0] == 'M' && header[1] == 'Z';
  if (executable) {
    // The offset fills the last four of the 64 header bytes, 0x3C to 0x3F, so a file shorter than
    // the header has already been turned down.
    uint32_t peOffset = u32At(header + 0x3C);
    executable = peOffset >= 4 && file.seekFromStart(peOffset) && file.readExact(signature, 4) &&
                 signature[0] == 'P' && signature[1] == 'E' && signature[2] == 0 && signature[3] == 0;
  }
  file.close();
  if (!executable) return usage("the stub " + quoted(stubPath) + " is not a Windows executable");
  auto package = std::make_unique<Package>();
  package->codePage = platform::kBytesAsStored;  // any package at all, whatever its texts
  // Zero means that a package was opened, which here is the reason to refuse.
  if (package->open(stubPath.c_str()) == 0) {
    return usage("the stub " + quoted(stubPath) + " already carries a package; give the bare stub");
  }
  return Status::success();
}

Status checkOutput(const std::string& outputPath, const std::string& stubPath,
                   const std::vector<std::string>& inputs, const std::vector<SourceEntry>& entries) {
  Identity output;
  Identity other;
  if (identityOf(outputPath, output)) {
    if (identityOf(stubPath, other) && other == output) {
      return usage("the output " + quoted(outputPath) + " is the stub; write the installer elsewhere");
    }
    for (const std::string& input : inputs) {
      if (identityOf(input, other) && other == output) {
        return usage("the output " + quoted(outputPath) + " is the input " + quoted(input));
      }
    }
    for (const SourceEntry& entry : entries) {
      // Covers the files found inside input folders, which the list of inputs doesn't name.
      if (!entry.directory && identityOf(entry.sourcePath, other) && other == output) {
        return usage("the output " + quoted(outputPath) + " is the input " + quoted(entry.sourcePath));
      }
    }
  }

  // Every folder that the inputs read from, linked ones included.
  std::map<Identity, std::string> folders;
  bool directory = false;
  for (const std::string& input : inputs) {
    // Two spellings of one folder share a key, and emplace keeps the first for the message.
    if (identityOf(input, other, &directory) && directory) folders.emplace(other, input);
  }
  // A file given by itself leaves its folder open to the output.
  std::set<std::string> looked(inputs.begin(), inputs.end());
  for (const SourceEntry& entry : entries) {
    // With "a/x.txt" as an input, its entry is skipped here and "a" stays allowed, unless another
    // entry or input brings it in.
    if (entry.directory || looked.count(entry.sourcePath) != 0) continue;
    std::string parent = parentOf(entry.sourcePath);
    // Each parent is looked up once, however many files share it.
    if (looked.insert(parent).second && identityOf(parent, other)) folders.emplace(other, parent);
  }
  // Up from the output's folder to the root, by identity.
  std::string folder = parentOf(outputPath);
  Identity previous{0, 0};
  // The root's parent is the root itself, so a repeated identity ends the climb. The zero start
  // can't match, as identityOf rejects it, and the depth limit bounds the loop regardless.
  for (int depth = 0; depth < 256 && identityOf(folder, other) && other != previous; ++depth) {
    auto found = folders.find(other);
    if (found != folders.end()) {
      return usage("the output " + quoted(outputPath) + " lies inside the input folder " + quoted(found->second) +
                   "; write the installer elsewhere");
    }
    previous = other;
    // Appending instead of cutting text lets a relative path climb above its own start: "."
    // becomes "./..", then "./../..".
    folder += "/..";
  }
  return Status::success();
}

}  // namespace morla::pack
