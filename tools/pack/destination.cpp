// Links in the target folder are the user's, not the package's: writing
// through one would put a file, or replace one, outside the target folder.
#include "pack/destination.h"

#include "pack/package_names.h"
#include "pack/visible_text.h"
#include "platform/tool_platform.h"

namespace morla::pack {

namespace {
// Follows the path of each entry that is not passed over, from the current folder down, and
// compares what stands there with what extraction would put there. The folders on the way are
// looked at first, then the entry's own place, and the first conflict ends the check with an error
// that names the path. The choice about existing files decides whether a taken place is an error
// or is only marked for the caller. Nothing is created or changed here.
Status throughLink(const std::string& link, const std::string& entry) {
  std::string message = quotedName(link) + " is a symbolic link; nothing is written through it";
  if (link != entry) message += " (entry " + quotedName(entry) + ")";
  return Status::failure(ExitCode::Io, message);
}

Status inTheWay(const std::string& entry, const char* what) {
  return Status::failure(ExitCode::Io, "cannot create " + quotedName(entry) + ": " + what);
}
}  // namespace

Status checkDestination(const Package& package, const std::vector<std::string>& names, ExistingFiles existing,
                        std::vector<bool>& existedBefore) {
  existedBefore.assign(static_cast<size_t>(package.entryCount), false);
  for (int32_t i = 0; i < package.entryCount; ++i) {
    const PackageEntry& e = package.entries[i];
    if (isPassedOver(e)) continue;
    std::string name = hostName(names[i]);
    bool folder = isFolderName(name);
    std::string path = folder ? name.substr(0, name.size() - 1) : name;

    bool fresh = false;  // a folder on the way is missing, so the rest is too
    // For a/b/c.txt this looks at a, then a/b; the last part is left to the checks below, since a
    // file may belong there.
    for (size_t slash = path.find('/'); slash != std::string::npos && !fresh; slash = path.find('/', slash + 1)) {
      std::string above = path.substr(0, slash);
      switch (platform::pathState(above)) {
        case platform::PathState::Missing:
          fresh = true;
          break;
        case platform::PathState::Directory:
          break;
        case platform::PathState::Link:
          return throughLink(above, name);
        case platform::PathState::File:
        case platform::PathState::Other:
          // The temporary string lives until the call has returned, and by then inTheWay has
          // copied its characters into the message.
          return inTheWay(name, (quotedName(above) + " is not a folder").c_str());
      }
    }
    if (fresh) continue;

    platform::PathState state = platform::pathState(path);
    if (state == platform::PathState::Missing) continue;
    // A link in a file's place is left alone under Skip and reported as an existing file under
    // Refuse. Under Overwrite, and for a folder entry in any mode, it is an error of its own.
    if (state == platform::PathState::Link) {
      if (!folder && existing == ExistingFiles::Skip) {
        existedBefore[i] = true;
        continue;
      }
      if (!folder && existing == ExistingFiles::Refuse) {
        return Status::failure(ExitCode::Exists, quotedName(name) + " exists already; nothing was extracted "
                                                                    "(use --overwrite or --skip-existing)");
      }
      return throughLink(path, name);
    }
    if (folder) {
      if (state != platform::PathState::Directory) return inTheWay(name, "a file is in its place");
      continue;
    }
    // Whatever stands in a file's place is marked, even a folder. Skip needs no more than that,
    // Refuse reports it, and Overwrite goes on to the checks of its kind.
    existedBefore[i] = true;
    if (existing == ExistingFiles::Refuse) {
      return Status::failure(ExitCode::Exists, quotedName(name) + " exists already; nothing was extracted "
                                                                  "(use --overwrite or --skip-existing)");
    }
    if (existing == ExistingFiles::Overwrite && state == platform::PathState::Directory) {
      return inTheWay(name, "a folder is in its place");
    }
    if (existing == ExistingFiles::Overwrite && state == platform::PathState::Other) {
      return inTheWay(name, "something that is not a file is in its place");
    }
  }
  return Status::success();
}

}  // namespace morla::pack
