// The handle owners: every handle closed exactly once, by whoever holds it
// last; and the POSIX kinds close with the right call.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/posix/handles_posix.h"
#include "platform/unique_handle.h"

namespace morla::platform {
namespace {

// Handles are small numbers; negative ones are no handle. Records every close.
struct RecordingTraits {
  using Native = int;
  // The owners reach the traits through static functions, so the record is shared by all of them
  // and has to be cleared before each case.
  static std::vector<int> closed;
  static Native empty() { return -1; }
  static bool isEmpty(Native h) { return h < 0; }
  static void close(Native h) { closed.push_back(h); }
};
std::vector<int> RecordingTraits::closed;
using Owner = UniqueHandle<RecordingTraits>;

TEST(UniqueHandle, EachHandleIsClosedOnceByItsLastOwner) {
  struct Case {
    const char* what;
    void (*steps)();
    std::vector<int> closed;
  } cases[] = {
      {"goes out of scope", [] { Owner a(1); }, {1}},
      {"empty owner closes nothing", [] { Owner a; Owner b(-1); }, {}},
      {"moved by construction",
       [] {
         // Both owners die at the end of the lambda; the moved-from one must add nothing, or 1
         // would be listed twice.
         Owner a(1);
         Owner b(std::move(a));
         EXPECT_FALSE(a.isOpen());
         EXPECT_EQ(b.get(), 1);
       },
       {1}},
      {"moved over a held handle closes that one first",
       [] {
         Owner a(1);
         Owner b(2);
         // b gives up 2 at the assignment and closes 1 when it goes out of scope, hence the order
         // 2, 1.
         b = std::move(a);
         EXPECT_EQ(RecordingTraits::closed, std::vector<int>{2});
       },
       {2, 1}},
      {"moved onto itself keeps its handle",
       [] {
         Owner a(1);
         // Source and target are one object here, so an assignment that closed its old handle
         // first would lose 1.
         Owner& same = a;
         a = std::move(same);
         EXPECT_EQ(a.get(), 1);
       },
       {1}},
      {"released handle is the caller's",
       [] {
         Owner a(1);
         EXPECT_EQ(a.release(), 1);
         EXPECT_FALSE(a.isOpen());
       },
       {}},
      {"reset closes and takes the new one", [] {
         Owner a(1);
         a.reset(2);
       },
       {1, 2}},
      {"receive closes before the call fills it in",
       [] {
         // receive hands out the address for a call that returns its handle through a pointer. The
         // old handle must go first, because the call overwrites it.
         Owner a(1);
         *a.receive() = 3;
         EXPECT_EQ(RecordingTraits::closed, std::vector<int>{1});
       },
       {1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingTraits::closed.clear();
    c.steps();
    EXPECT_EQ(RecordingTraits::closed, c.closed);
  }
}

// EBADF is the error for a number that is not an open descriptor; another error still means that
// it is open.
bool descriptorIsOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST(PosixHandles, OwnersCloseTheirKind) {
  // The bare number outlives its owner for the check afterwards. Nothing may open a descriptor in
  // between, since the system reuses the lowest free number.
  int fd;
  {
    FileDescriptor owner(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(owner.isOpen());
    fd = owner.get();
    EXPECT_TRUE(descriptorIsOpen(fd));
  }
  EXPECT_FALSE(descriptorIsOpen(fd));

  int directoryFd;
  {
    DirectoryStream directory(::opendir("/"));
    ASSERT_TRUE(directory.isOpen());
    // The stream owns this descriptor, and closedir closes both.
    directoryFd = dirfd(directory.get());
    EXPECT_TRUE(descriptorIsOpen(directoryFd));
  }
  EXPECT_FALSE(descriptorIsOpen(directoryFd));

  // Each call has its own failure value, -1, a null pointer and (iconv_t)-1, and each must count
  // as no handle.
  EXPECT_FALSE(FileDescriptor(::open("/nonexistent/file", O_RDONLY)).isOpen());
  EXPECT_FALSE(DirectoryStream(::opendir("/nonexistent/folder")).isOpen());
  EXPECT_FALSE(Converter(::iconv_open("UTF-8", "no-such-charset")).isOpen());
  EXPECT_TRUE(Converter(::iconv_open("UTF-8", "CP1252")).isOpen());
}

}  // namespace
}  // namespace morla::platform
