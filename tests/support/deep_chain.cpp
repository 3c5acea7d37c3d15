/*
 * Walks folder chains one step at a time, opening the next level relative to the one just opened,
 * so no long path reaches the kernel and at most two chain descriptors are open at once. The
 * builder and the reader share this walk, and the reader stops at the first level it can't open.
 * The descriptor limit starts from the highest number now open and is put back by the destructor.
 */
#include "tests/support/deep_chain.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

#include "core/util/fs.h"

namespace varu::testing {
namespace fs = std::filesystem;

bool make_chain(const fs::path& top, int depth, std::string_view bytes, const std::string& leaf_name) {
  std::error_code ec;
  fs::create_directories(top, ec);
  int dir = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    ADD_FAILURE() << "open " << top << ": " << std::strerror(errno);
    return false;
  }
  for (int i = 0; i < depth; ++i) {
    // A level already there is kept, so a second call can lengthen an earlier chain.
    if (::mkdirat(dir, kChainLevel, 0755) != 0 && errno != EEXIST) {
      ADD_FAILURE() << "mkdirat at level " << i << ": " << std::strerror(errno);
      ::close(dir);
      return false;
    }
    // The child must be open before its parent is closed, since the parent is what its name is
    // looked up in.
    const int next = ::openat(dir, kChainLevel, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(dir);
    if (next < 0) {
      ADD_FAILURE() << "openat at level " << i << ": " << std::strerror(errno);
      return false;
    }
    dir = next;
  }
  const int leaf = ::openat(dir, leaf_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  ::close(dir);
  if (leaf < 0) {
    ADD_FAILURE() << "leaf: " << std::strerror(errno);
    return false;
  }
  // A short write counts as a failure too.
  const bool written = ::write(leaf, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(leaf);
  EXPECT_TRUE(written);
  return written;
}

ChainEnd chain_end(const fs::path& top, const std::string& leaf_name) {
  ChainEnd out;
  int dir = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return out;
  for (;;) {
    const int next = ::openat(dir, kChainLevel, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) break;
    ::close(dir);
    dir = next;
    ++out.depth;
  }
  if (const int leaf = ::openat(dir, leaf_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); leaf >= 0) {
    std::string bytes;
    char buf[256];
    ssize_t n;
    while ((n = ::read(leaf, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<std::size_t>(n));
    ::close(leaf);
    out.leaf = std::move(bytes);
  }
  ::close(dir);
  return out;
}

int highest_open_fd() {
  int highest = -1;
  for (const fs::path& entry : core::folder_paths("/proc/self/fd")) {
    int fd = -1;
    const std::string name = entry.filename().string();
    // A name that isn't a number is skipped.
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
    // The listing's own descriptor is closed by now.
    if (::fcntl(fd, F_GETFD) != -1) highest = std::max(highest, fd);
  }
  return highest;
}

FdLimit::FdLimit(int headroom) {
  ::getrlimit(RLIMIT_NOFILE, &before_);
  struct rlimit low = before_;
  // The limit is one past the highest number allowed: with 9 the highest open and a headroom of 64
  // it is 74, so 10 to 73 can still be opened.
  low.rlim_cur = static_cast<rlim_t>(highest_open_fd() + 1 + headroom);
  if (low.rlim_cur < before_.rlim_cur) {
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0) << std::strerror(errno);
  }
}

FdLimit::~FdLimit() { ::setrlimit(RLIMIT_NOFILE, &before_); }

}  // namespace varu::testing
