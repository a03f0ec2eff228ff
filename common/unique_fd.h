// Sole owner of one file descriptor: closes it when the owner goes, hands it
// on only by moving. -1 means none; any negative value is taken as none.
// Whoever registered the descriptor with an event loop unregisters it before
// the owner closes it.
//
// Thread: the owner's; the class has no lock of its own.
#pragma once

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes ownership of `fd`.
  explicit UniqueFd(int fd) : fd_(fd < 0 ? -1 : fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Gives the descriptor up without closing it; the caller owns it now.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the held descriptor (unless it is `fd` itself) and takes `fd`.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};
