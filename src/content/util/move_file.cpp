#include "content/util/move_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/util/fs.h"

namespace varu::content {

namespace fs = std::filesystem;

namespace {

// Copies `from` into a new file at `temp` (O_EXCL | O_NOFOLLOW), flushed.
// Gives 0 or the errno of the failure; a partial `temp` is removed.
int copy_into(const fs::path& from, const fs::path& temp) {
  auto source = core::open_regular_file(from);
  if (!source) return EIO;
  const int in = *source;
  const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    return err;
  }
  int err = 0;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      done += w;
    }
    if (err != 0) break;
  }
  if (err == 0 && ::fsync(out) != 0) err = errno;
  if (::close(out) != 0 && err == 0) err = errno;
  ::close(in);
  if (err != 0) ::unlink(temp.c_str());
  return err;
}

}  // namespace

core::Status move_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  const fs::path temp = core::temp_path_for(to);
  if (const int err = copy_into(from, temp); err != 0) return core::fail(core::CoreError::io_errno(to, err));
  if (::rename(temp.c_str(), to.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return core::fail(core::CoreError::io_errno(to, err));
  }
  if (::unlink(from.c_str()) != 0) return core::fail(core::CoreError::io_errno(from, errno));
  return {};
}

}  // namespace varu::content
