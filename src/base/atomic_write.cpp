#include "base/atomic_write.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "base/unique_fd.h"

namespace varu::base {
namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> temp_counter{0};

bool has_nul(const fs::path& p) { return p.native().find('\0') != std::string::npos; }

std::unexpected<FileError> failure(const fs::path& path, int errnum) {
  return std::unexpected(FileError{path, std::error_code(errnum, std::generic_category()), {}});
}

std::unexpected<FileError> nul_failure(const fs::path& path) {
  return std::unexpected(
      FileError{path, std::make_error_code(std::errc::invalid_argument), "path contains a NUL byte"});
}

fs::path default_temp(const fs::path& target) {
  const std::uint64_t n = temp_counter.fetch_add(1);
  return target.parent_path() /
         ("." + target.filename().string() + "." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp");
}

}  // namespace

std::string FileError::text() const { return detail.empty() ? code.message() : detail; }

namespace {

// Stages `bytes` in a temporary sibling and puts it in place: renamed over
// the target, or (`swap`) exchanged with it, the temporary name then holding
// the old bytes; that name is given back. A swap that can't be made (no
// regular file at the target, or a file system without exchange) falls back
// to the rename.
std::expected<std::optional<fs::path>, FileError> stage_and_place(const fs::path& target, std::string_view bytes,
                                                                  const AtomicWrite& how, bool swap) {
  if (has_nul(target)) return nul_failure(target);
  const fs::path parent = target.parent_path();
  if (how.create_parents && !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(FileError{parent, ec, {}});
  }

  std::optional<unsigned> mode = how.mode;
  if (how.owner_only) {
    // An existing file keeps a mode narrower than 0600 (a read-only 0400),
    // never a wider one; one of another user's would come back as ours, so
    // it is refused.
    struct stat old {};
    if (::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
      if (old.st_uid != ::geteuid()) {
        return std::unexpected(FileError{target, std::make_error_code(std::errc::operation_not_permitted),
                                         "it belongs to another user, so it is left as it is"});
      }
      if (!mode) mode = old.st_mode & 0777;
    }
    mode = mode.value_or(0600) & 0600;
  }

  fs::path temp = how.temp.empty() ? default_temp(target) : how.temp;
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (how.owner_only ? O_EXCL : O_TRUNC);
  UniqueFd file(::open(temp.c_str(), flags, how.owner_only ? 0600 : 0666));
  // A leftover of the same name (a killed writer whose pid came back) is
  // another process's: take the next name.
  for (int tries = 0; !file && errno == EEXIST && how.owner_only && tries < 16; ++tries) {
    temp = default_temp(target);
    file = UniqueFd(::open(temp.c_str(), flags, 0600));
  }
  if (!file) return failure(target, errno);
  const int fd = file.get();

  auto give_up = [&](FileError e) -> std::expected<std::optional<fs::path>, FileError> {
    file.reset();
    ::unlink(temp.c_str());
    return std::unexpected(std::move(e));
  };
  auto errno_error = [&] { return FileError{target, std::error_code(errno, std::generic_category()), {}}; };

  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(errno_error());
    }
    if (n == 0)
      return give_up(FileError{target, std::make_error_code(std::errc::io_error), "failed to write whole buffer"});
    done += static_cast<std::size_t>(n);
  }
  if (mode && ::fchmod(fd, static_cast<mode_t>(*mode)) != 0) return give_up(errno_error());
  while (how.sync && ::fsync(fd) != 0) {
    if (errno != EINTR) return give_up(errno_error());
  }
  if (const int err = file.close(); err != 0 && err != EINTR)
    return give_up(FileError{target, std::error_code(err, std::generic_category()), {}});
  // Only a regular file is swapped out: anything else in the target's place
  // (a folder) gets the rename's own answer.
  struct stat st {};
  if (swap && ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0)
    return temp;
  if (::rename(temp.c_str(), target.c_str()) != 0) return give_up(errno_error());
  return std::nullopt;
}

}  // namespace

std::expected<void, FileError> write_atomic(const fs::path& target, std::string_view bytes, const AtomicWrite& how) {
  auto placed = stage_and_place(target, bytes, how, false);
  if (!placed) return std::unexpected(std::move(placed).error());
  return {};
}

std::expected<std::optional<fs::path>, FileError> write_swapping(const fs::path& target, std::string_view bytes,
                                                                 const AtomicWrite& how) {
  return stage_and_place(target, bytes, how, true);
}

}  // namespace varu::base
