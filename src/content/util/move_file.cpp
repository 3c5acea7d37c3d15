/*
 * Moves, removes and swaps files, falling back to a copy where a rename fails. A swap first moves
 * old files from `target` to `side`, then brings the staged ones in; the restore deletes the
 * placed files and moves the old ones back. Errors stop a swap or restore at once, and moves
 * already done stay done.
 */
#include "content/util/move_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/unique_fd.h"
#include "content/util/relative_path.h"
#include "core/util/fs.h"

namespace varu::content {

namespace fs = std::filesystem;

int copy_into_new_file(const fs::path& from, const fs::path& temp, bool flush) {
  auto source = core::open_regular_file(from);
  if (!source) {
    const auto* io = source.error().get<core::IoError>();
    // Zero would mean success to the caller, so an error without a system code becomes EIO.
    return io && io->source.code.value() != 0 ? io->source.code.value() : EIO;
  }
  const int in = source->get();
  struct stat st;
  const mode_t mode = ::fstat(in, &st) == 0 ? (st.st_mode & 07777) : 0644;
  // O_EXCL refuses a path that already exists. The return below then comes before the unlink, so a
  // file this call didn't create is left alone.
  base::UniqueFd out_file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  const int out = out_file.get();
  if (out < 0) return errno;
  const auto copied = core::copy_remaining_bytes(in, out);
  int err = copied ? 0 : copied.error();
  if (err == 0 && flush && ::fsync(out) != 0) err = errno;
  // The umask may have cut the mode given to open: 0666 under umask 022 gives 0644.
  if (err == 0 && ::fchmod(out, mode) != 0) err = errno;
  // Closing can report a late write error; it counts only if nothing failed earlier.
  if (const int closed = out_file.close(); closed != 0 && err == 0) err = closed;
  source->reset();
  if (err != 0) ::unlink(temp.c_str());
  return err;
}

core::Status move_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  const fs::path temp = core::temp_path_for(to);
  if (const int err = copy_into_new_file(from, temp); err != 0) return core::fail(core::CoreError::io_errno(to, err));
  // `to` gets its new content by this rename, so a failed copy leaves it as it was.
  if (::rename(temp.c_str(), to.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return core::fail(core::CoreError::io_errno(to, err));
  }
  // The source goes last, so a failure before this point keeps it.
  if (::unlink(from.c_str()) != 0) return core::fail(core::CoreError::io_errno(from, errno));
  return {};
}

core::Status remove_path(const fs::path& path) {
  struct stat st;
  // lstat doesn't follow a symbolic link, so a link to a folder is removed itself and the folder
  // stays.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return core::fail(core::CoreError::io_errno(path, errno));
  }
  std::error_code ec;
  if (S_ISDIR(st.st_mode)) {
    fs::remove_all(path, ec);
  } else {
    fs::remove(path, ec);
  }
  // Something that vanished since the lstat counts as removed.
  if (ec && ec != std::errc::no_such_file_or_directory) return core::fail(core::CoreError::io(path, ec));
  return {};
}

namespace {

bool regular_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

core::Result<std::vector<std::string>> swap_managed_files(const fs::path& target, const fs::path& side,
                                                          const std::vector<Placement>& placements,
                                                          const std::vector<std::string>& set_aside) {
  for (const fs::path& dir : {target, side}) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    VARU_TRY_VOID(with_path_error(ec, dir));
  }
  std::vector<std::string> names;
  for (const Placement& p : placements)
    if (!p.replaces.empty()) names.push_back(p.replaces);
  names.insert(names.end(), set_aside.begin(), set_aside.end());
  std::vector<std::string> moved;
  for (const std::string& name : names) {
    // Skips missing names, so a name listed twice is moved and reported once.
    if (!regular_file_at(target / name)) continue;
    VARU_TRY_VOID(move_file(target / name, side / name));
    moved.push_back(name);
  }
  // Must follow the loop above: a new file may bear an old one's name and would overwrite it.
  for (const Placement& p : placements) VARU_TRY_VOID(move_file(p.staged, target / p.name));
  return moved;
}

core::Status restore_managed_files(const fs::path& target, const fs::path& side, const std::vector<std::string>& placed,
                                   const std::vector<std::string>& set_aside) {
  // Clears the new files first; one already gone is no error.
  for (const std::string& name : placed) {
    std::error_code ec;
    fs::remove(target / name, ec);
  }
  for (const std::string& name : set_aside)
    if (regular_file_at(side / name)) VARU_TRY_VOID(move_file(side / name, target / name));
  return {};
}

}  // namespace varu::content
