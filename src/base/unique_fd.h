// An owned file descriptor: closed when its owner goes, handed on by move.
//
// `close()` is called once and never retried: on Linux the descriptor is
// gone after close returns, even with EINTR, so a second call could close
// a descriptor another thread has opened since.
#pragma once

#include <fcntl.h>

#include <expected>
#include <utility>

namespace varu::base {

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes `fd` (negative for none).
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  // The descriptor, or -1; ownership stays here.
  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return valid(); }

  // Gives the descriptor up without closing it; -1 stays behind.
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the held descriptor (its error is dropped) and takes `fd`.
  void reset(int fd = -1) noexcept;
  // Closes now, for a caller that must know whether the close worked (a
  // written file's last error can show up here): close's errno, 0 when it
  // worked or nothing was held.
  int close() noexcept;

 private:
  int fd_ = -1;
};

// Both ends of a pipe.
struct PipeFds {
  UniqueFd read;
  UniqueFd write;
};

// A new pipe made with pipe2's `flags`; errno when it can't be made.
std::expected<PipeFds, int> make_pipe(int flags = O_CLOEXEC);

}  // namespace varu::base
