/*
 * Moves a damaged file to the first free ".corrupt" name, letting the rename itself find out
 * whether a name is taken. The second entry point wraps the first and turns a failure into success
 * when the file has gone, since nothing is then left to lose.
 */
#include "core/util/set_aside.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/log.h"

namespace varu::core {

namespace fs = std::filesystem;

namespace {

// Renames without ever replacing: RENAME_NOREPLACE where the file system
// has it, else a hard link (which fails on an existing name) and an unlink.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These two codes mean that the flag or the call isn't supported. Others, EEXIST among them, are
  // real answers and must not reach the fallback.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  // The new name exists before the old one goes, so the bytes have a name throughout.
  if (::unlink(from.c_str()) != 0) return errno;
  return 0;
}

}  // namespace

Result<fs::path> set_aside_damaged(const fs::path& path, std::string_view log_target) {
  constexpr unsigned kMaxCopies = 10000;
  for (unsigned n = 1; n <= kMaxCopies; ++n) {
    fs::path aside = path;
    // The suffix is appended to the file name itself; "/=" would make it a name inside a folder.
    aside += n == 1 ? std::string(".corrupt") : fmt::format(".corrupt-{}", n);
    const int err = rename_no_replace(path, aside);
    // A separate check for existence would leave a gap in which another process could take the
    // name.
    if (err == EEXIST) continue;
    if (err != 0) return fail(CoreError::io_errno(path, err));
    log::warn(log_target, "{} set aside as {}", path.string(), aside.string());
    return aside;
  }
  return fail(CoreError::io_errno(path, EEXIST));
}

Status set_aside_before_replace(const fs::path& path, std::string_view log_target) {
  auto moved = set_aside_damaged(path, log_target);
  if (moved) return {};
  std::error_code ec;
  // The link itself is examined, so a dangling link still counts as in the way. If the status
  // can't be read, the type isn't not_found and the rename's error is returned.
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return {};
  return fail(std::move(moved).error());
}

}  // namespace varu::core
