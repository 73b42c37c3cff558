// Collects the entries of a package from the input paths and checks their
// names against what the package and the installer can hold.
#include "pack/entries.h"

#include <algorithm>
#include <set>
#include <utility>

#include "package/package.h"
#include "pack/codepage.h"
#include "pack/windows_names.h"
#include "platform/tool_platform.h"

namespace morla::pack {

namespace {
// Turns the input paths into a flat list of entries with their names, attributes and times, and
// for files the source and size. A walker goes through the folders depth first and refuses what
// cannot be packed as soon as it meets it. Once all paths are gathered, names that clash are
// refused, repeated folder entries are dropped and the names are converted to the package's code
// page. Until that last step the names stay in UTF-8, and the name rules and comparisons work on
// that form. The first failure ends the collection.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

Status refused(std::string message) { return Status::failure(ExitCode::Refused, std::move(message)); }

// Only a component of exactly two dots counts: a/../b and a trailing .. are caught, while a..b and
// three dots are not.
bool hasDotDotComponent(const std::string& name) {
  size_t start = 0;
  for (;;) {
    size_t end = name.find('/', start);
    size_t length = (end == std::string::npos ? name.size() : end) - start;
    if (length == 2 && name.compare(start, 2, "..") == 0) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// What the package cannot keep of a file's times, or empty.
std::string clampedTimes(const std::string& path, const platform::FileInfo& info) {
  std::string lost;
  for (auto [label, seconds] : {std::pair<const char*, int64_t>{"last write", info.lastWrite},
                                std::pair<const char*, int64_t>{"creation", info.creation}}) {
    if (dosHolds(seconds)) continue;
    DosDateTime stored = dosFromUnix(seconds);
    lost += std::string(lost.empty() ? "" : "; ") + label + " " + formatUnixTime(seconds) + " UTC is stored as " +
            formatDosDateTime(stored.date, stored.time, ' ');
  }
  if (lost.empty()) return "";
  return "the times of " + quoted(path) + " lie outside 1980-2107, which the package holds: " + lost;
}

// Appends to the caller's list as it goes. addPath starts a walk, walk and addItem call each other
// down the tree, and add is the only place that appends.
class Walker {
 public:
  Walker(std::vector<SourceEntry>& entries, int codePage) : entries_(entries), codePage_(codePage) {}

  Status addPath(const std::string& path) {
    platform::FileInfo info;
    std::string error;
    if (!platform::describeFile(path, info, error)) {
      return Status::failure(ExitCode::Io, "cannot read " + quoted(path) + ": " + error);
    }
    if (info.kind == platform::FileKind::Directory) {
      // Started afresh for each input path, with the input folder itself as the first ancestor, so
      // that a link back to it is noticed as well.
      ancestors_.assign(1, {info.device, info.inode});
      // The empty prefix makes the names relative to the input folder, whose own name is left out:
      // for the input dir, dir/a/b.txt is stored as a/b.txt.
      return walk(path, "");
    }
    std::string name = platform::baseName(path);
    if (name.empty()) return refused(quoted(path) + " has no file name to store it under");
    return addItem(path, name, info);
  }

 private:
  Status walk(const std::string& directory, const std::string& prefix) {
    std::vector<std::string> names;
    std::string error;
    if (!platform::listDirectory(directory, names, error)) {
      return Status::failure(ExitCode::Io, "cannot list " + quoted(directory) + ": " + error);
    }
    if (names.empty()) {
      if (prefix.empty()) return Status::success();  // an empty input folder adds nothing
      // Only an empty folder gets an entry of its own; any other is implied by the names inside
      // it. `prefix` ends in a slash here, which sets the name apart from a file's.
      SourceEntry entry;
      entry.name = prefix;
      entry.directory = true;
      entry.attributes = kAttributeDirectory | kAttributeArchive;
      platform::FileInfo info;
      if (platform::describeFile(directory, info, error)) {
        entry.lastWrite = dosFromUnix(info.lastWrite);
        entry.creation = dosFromUnix(info.creation);
      }
      return add(std::move(entry));
    }
    // A directory listing has no order to rely on; sorting by bytes gives the same entry order for
    // the same tree.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      std::string path = directory + "/" + n;
      platform::FileInfo info;
      if (!platform::describeFile(path, info, error)) {
        return Status::failure(ExitCode::Io, "cannot read " + quoted(path) + ": " + error);
      }
      Status status = addItem(path, prefix + n, info);
      if (!status.ok()) return status;
    }
    return Status::success();
  }

  Status addItem(const std::string& path, const std::string& name, const platform::FileInfo& info) {
    switch (info.kind) {
      case platform::FileKind::Special:
        return refused(quoted(path) + " is " + info.specialKind +
                       "; only regular files and folders can be packed");
      case platform::FileKind::Directory: {
        // The names below only grow, so a folder whose own name is too long stops here.
        std::string problem = checkHostEntryName(name + "/", codePage_);
        if (!problem.empty()) return refused(problem);
        std::pair<uint64_t, uint64_t> identity{info.device, info.inode};
        // Two zeros are not taken as an identity, so such folders are never matched. Only the
        // folders above are searched: one reached twice by separate ways is packed twice, while
        // one inside itself would recurse without end.
        if (identity != std::pair<uint64_t, uint64_t>{0, 0} &&
            std::find(ancestors_.begin(), ancestors_.end(), identity) != ancestors_.end()) {
          return refused(quoted(path) + " leads back to a folder that contains it");
        }
        ancestors_.push_back(identity);
        Status status = walk(path, name + "/");
        ancestors_.pop_back();
        return status;
      }
      case platform::FileKind::Regular:
        break;
    }
    std::string problem = checkHostEntryName(name, codePage_);
    if (!problem.empty()) return refused(problem);
    // The limit itself is refused too: 2147483647 bytes pass, 2147483648 do not.
    if (info.size >= kMaxFileSize) {
      return refused(quoted(path) + " is " + std::to_string(info.size) +
                     " bytes; a file must be below 2 GiB (2147483648 bytes)");
    }
    SourceEntry entry;
    entry.name = name;
    entry.sourcePath = path;
    entry.size = info.size;
    entry.attributes = kAttributeArchive | (info.ownerWritable ? 0 : kAttributeReadOnly);
    entry.lastWrite = dosFromUnix(info.lastWrite);
    entry.creation = dosFromUnix(info.creation);
    entry.warning = clampedTimes(path, info);
    return add(std::move(entry));
  }

  Status add(SourceEntry entry) {
    std::string problem = checkHostEntryName(entry.name, codePage_);
    if (!problem.empty()) return refused(problem);
    if (entries_.size() >= static_cast<size_t>(kMaxEntries)) {
      return refused("more than 10000 entries (the 10001st is " + quoted(entry.name) +
                     "); a package holds at most 10000");
    }
    entries_.push_back(std::move(entry));
    return Status::success();
  }

  std::vector<SourceEntry>& entries_;
  int codePage_;
  // Device and inode of the folders from the input folder down to the one being walked. addItem
  // pushes a folder before its walk and pops it afterwards even when the walk failed, so the list
  // matches the current depth.
  std::vector<std::pair<uint64_t, uint64_t>> ancestors_;
};
}  // namespace

namespace {
// The rules on the characters of a name, whatever its length.
std::string nameRuleProblem(const std::string& name) {
  if (name.find('\\') != std::string::npos) {
    return "the name " + quoted(name) + " contains a backslash, which the installer reads as a folder separator";
  }
  // Has to come before isContainedName, which is handed a C string and would see only the part
  // before the zero.
  if (name.find('\0') != std::string::npos) return "the name " + quoted(name) + " contains a zero byte";
  if (hasDotDotComponent(name)) {
    return "the name " + quoted(name) + " has a '..' component, which would leave the target folder";
  }
  if (name[0] == '/') return "the name " + quoted(name) + " would leave the target folder";
  std::string problem = windowsNameProblem(name);
  if (!problem.empty()) return problem;
  if (!isContainedName(name.c_str())) return "the name " + quoted(name) + " would leave the target folder";
  return "";
}

// The folder entries that repeat an earlier one as Windows compares names:
// they add nothing, so the package keeps the first.
std::vector<bool> repeatedFolders(const std::vector<SourceEntry>& entries) {
  std::vector<bool> repeated(entries.size(), false);
  std::set<std::string> seen;
  for (size_t i = 0; i < entries.size(); ++i) {
    // A folded name that is already in the set marks a repeat. Files are not put in, so a file and
    // a folder of one name are not repeats and both stay in the clash check.
    if (entries[i].directory) repeated[i] = !seen.insert(windowsFoldedName(entries[i].name)).second;
  }
  return repeated;
}
}  // namespace

std::string checkEntryName(const std::string& name) {
  if (name.empty()) return "an entry has an empty name";
  if (name.size() > kMaxNameLength) {
    return "the name " + quoted(name) + " is " + std::to_string(name.size()) +
           " bytes long; a name holds at most 255 bytes";
  }
  return nameRuleProblem(name);
}

std::string checkHostEntryName(const std::string& name, int codePage) {
  if (name.empty()) return "an entry has an empty name";
  std::string stored;
  std::string problem = storedEntryName(name, codePage, stored);
  // The rules run on the UTF-8 name, because a stored double-byte character may contain the byte
  // 0x5C, which would be mistaken for a backslash.
  return problem.empty() ? nameRuleProblem(name) : problem;
}

Status checkNameClashes(const std::vector<SourceEntry>& entries) {
  std::vector<bool> repeated = repeatedFolders(entries);
  std::vector<const SourceEntry*> checked;
  std::vector<std::string> names;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (repeated[i]) continue;
    // `checked` and `names` grow together, so the positions in the clash, which count without the
    // repeats, lead back to the right entries.
    checked.push_back(&entries[i]);
    names.push_back(entries[i].name);
  }
  NameClash clash = findNameClash(names);
  if (clash.message.empty()) return Status::success();
  const SourceEntry& earlier = *checked[clash.earlier];
  const SourceEntry& later = *checked[clash.later];
  // The folder entries made by the walk carry no source path, so a clash with one of them is
  // reported by the names alone.
  if (earlier.sourcePath.empty() || later.sourcePath.empty()) return refused(clash.message);
  return refused(clash.message + " (from " + quoted(earlier.sourcePath) + " and " + quoted(later.sourcePath) + ")");
}

Status collectEntries(const std::vector<std::string>& paths, std::vector<SourceEntry>& entries, int codePage) {
  entries.clear();
  Walker walker(entries, codePage);
  for (const std::string& path : paths) {
    Status status = walker.addPath(path);
    if (!status.ok()) return status;
  }
  Status status = checkNameClashes(entries);
  if (!status.ok()) return status;
  // Worked out before the loop, which converts the names and moves the entries away.
  std::vector<bool> repeated = repeatedFolders(entries);
  std::vector<SourceEntry> kept;
  kept.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (repeated[i]) continue;
    std::string stored;
    // The walk has tried this conversion already but dropped its result; here the stored form is
    // kept.
    std::string problem = storedEntryName(entries[i].name, codePage, stored);
    if (!problem.empty()) return refused(problem);
    entries[i].name = stored;
    kept.push_back(std::move(entries[i]));
  }
  // After a failure the list is left partly filled or partly moved from, so callers must look at
  // the status before using it.
  entries = std::move(kept);
  return Status::success();
}

}  // namespace morla::pack
