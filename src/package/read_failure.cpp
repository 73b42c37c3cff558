// The checks of Package::open in plain words, for morla-pack and the tests;
// the stub reports a refused package by its own string resources and never
// links this.
#include <iterator>

#include "package/package.h"

namespace morla {

namespace {

// In the order of ReadFailure, from None.
constexpr const char* kReasons[] = {
    nullptr,
    "the file cannot be opened",
    "the file is shorter than a package trailer",
    "the file is 2 GiB or larger",
    "the file cannot be read",
    "the trailer cannot be read",
    "the directory size does not fit the file",
    "more than 10000 entries",
    "the directory cannot be reached",
    "a directory entry runs past the directory",
    "an entry name leaves the target directory",
    "the stored sizes do not fit the file",
    "a settings string is too long, runs past the directory or is not text in the code page",
    "the directory size does not match its contents",
    "the requirement list breaks its limits",
    "the CRC-32 does not match",
};
static_assert(std::size(kReasons) == static_cast<size_t>(ReadFailure::Crc) + 1, "one reason for every check");

}  // namespace

const char* Package::failureReason() const { return kReasons[static_cast<size_t>(failure)]; }

}  // namespace morla
