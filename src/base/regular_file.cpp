/*
 * Opens first and then judges the open descriptor, so the type that is checked belongs to the very
 * file that is read, even if the path is replaced meanwhile.
 */
#include "base/regular_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace varu::base {

namespace {

int kind_error(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return 0;
  // errno values are positive, so the negative `kNotRegularFile` can't be mistaken for one.
  return S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile;
}

}  // namespace

std::expected<UniqueFd, int> open_regular_file(const char* path) {
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::unexpected(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  if (const int e = kind_error(st); e != 0) return std::unexpected(e);
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::expected<std::string, int> read_regular_file(const char* path, std::size_t limit) {
  auto fd = open_regular_file(path);
  if (!fd) return std::unexpected(fd.error());
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return out;
    // Tested before appending, so `out` never outgrows `limit`. With a limit of 4, a five-byte
    // file fails on 0 + 5 > 4; with 5 it is appended and the next read finds the end.
    if (out.size() + static_cast<std::size_t>(n) > limit) return std::unexpected(EFBIG);
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace varu::base
