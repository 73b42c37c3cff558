// The one shape of an owner of a system handle: it closes the handle when it
// goes, moves but never copies. Each platform names its kinds in a traits type.
#pragma once

namespace morla::platform {

// `Traits` gives `Native` (the handle's type), `isEmpty(h)` (no handle: the
// values the opening calls return on failure) and `close(h)`.
template <typename Traits>
class UniqueHandle {
 public:
  using Native = typename Traits::Native;

  UniqueHandle() = default;
  explicit UniqueHandle(Native handle) : handle_(handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  bool isOpen() const { return !Traits::isEmpty(handle_); }
  Native get() const { return handle_; }
  // For the calls that hand a new handle back through a pointer: whatever
  // was held is closed first.
  Native* receive() {
    reset();
    return &handle_;
  }
  // Gives the handle up to the caller, who closes it.
  Native release() {
    Native handle = handle_;
    handle_ = Traits::empty();
    return handle;
  }
  void reset(Native handle = Traits::empty()) {
    if (isOpen()) Traits::close(handle_);
    handle_ = handle;
  }

 private:
  Native handle_ = Traits::empty();
};

}  // namespace morla::platform
