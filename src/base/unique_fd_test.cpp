/*
 * Follows raw descriptor numbers through moves, releases and closes, asking the kernel whether
 * each is still open, then checks the error results and the flags of a new pipe.
 */
#include "base/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace varu::base {
namespace {

// F_GETFD fails with EBADF on a number that isn't open, and changes nothing on one that is.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int open_null() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFd, ClosesExactlyWhatItOwns) {
  int raw = open_null();
  ASSERT_GE(raw, 0);
  {
    UniqueFd a(raw);
    UniqueFd b(std::move(a));
    // Reading `a` after the move is intended: the move constructor leaves -1 in it, so only `b`
    // closes `raw` at the end of the block.
    EXPECT_EQ(a.get(), -1);
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), raw);
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));

  // Move-assigning over an owner closes what it held.
  UniqueFd first(open_null());
  UniqueFd second(open_null());
  const int first_raw = first.get();
  const int second_raw = second.get();
  first = std::move(second);
  EXPECT_FALSE(is_open(first_raw));
  EXPECT_EQ(first.get(), second_raw);

  // Released descriptors stay open and are the caller's.
  const int released = first.release();
  EXPECT_EQ(released, second_raw);
  EXPECT_EQ(first.get(), -1);
  EXPECT_TRUE(is_open(released));
  // `first` holds -1 here, so this closes nothing and only takes the number back; the next call
  // closes it.
  first.reset(released);
  first.reset();
  EXPECT_FALSE(is_open(released));
}

TEST(UniqueFd, CloseReportsItsError) {
  UniqueFd none;
  EXPECT_EQ(none.close(), 0);

  UniqueFd held(open_null());
  EXPECT_EQ(held.close(), 0);
  EXPECT_EQ(held.get(), -1);

  // A number nothing has open: close's EBADF comes back, and the owner
  // lets go of it either way.
  UniqueFd stale(open_null());
  // Closed behind the owner's back, so `stale` still holds a number that is no longer open.
  ASSERT_EQ(::close(stale.get()), 0);
  EXPECT_EQ(stale.close(), EBADF);
  EXPECT_EQ(stale.get(), -1);
}

TEST(UniqueFd, PipeEndsCarryTheFlags) {
  auto pipe = make_pipe(O_CLOEXEC | O_NONBLOCK);
  ASSERT_TRUE(pipe.has_value());
  EXPECT_TRUE(::fcntl(pipe->read.get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(::fcntl(pipe->write.get(), F_GETFL) & O_NONBLOCK);
  ASSERT_EQ(::write(pipe->write.get(), "x", 1), 1);
  char c = 0;
  EXPECT_EQ(::read(pipe->read.get(), &c, 1), 1);
  EXPECT_EQ(c, 'x');
  // The pipe is empty again but its write end is still open, so the read fails with EAGAIN; with
  // that end closed it would return 0.
  EXPECT_EQ(::read(pipe->read.get(), &c, 1), -1);
  EXPECT_EQ(errno, EAGAIN);

  EXPECT_EQ(make_pipe(-1).error(), EINVAL);
}

}  // namespace
}  // namespace varu::base
