/*
 * Takes group and other permissions off folders and files, and reports who besides the owner can
 * read an open file. The folder call works by path and checks first where a link leads; the file
 * call does its check and its change on one descriptor, so both concern the same file. Both leave
 * alone what another user owns and what is already private, so repeating them is harmless. The
 * reader report changes nothing and turns ids into names for display.
 */
#include "dev/records/owner_only.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "core/log.h"
#include "core/util/beneath.h"
#include "core/util/real_path.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "varu_dev::owner_only";
constexpr mode_t kShared = S_IRWXG | S_IRWXO;

// Clears the nine group and other bits and keeps the rest: 0755 becomes 0700, and 02770 becomes
// 02700 with its set-group-ID bit intact. A call interrupted by a signal is tried again.
core::Status chmod_private(const fs::path& path, mode_t mode) {
  while (::chmod(path.c_str(), mode & ~kShared) != 0) {
    if (errno != EINTR) return core::fail(core::CoreError::io_errno(path, errno));
  }
  return {};
}

}  // namespace

core::Status make_owner_only_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return core::fail(core::CoreError::io(folder, ec));
  struct stat st {};
  // lstat describes the link itself, where stat would already have followed it and hidden that
  // there is one.
  if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    const fs::path resolved = core::canonical_or_given(folder);
    const fs::path parent = core::canonical_or_given(folder.parent_path());
    // Equality needs its own test because a path also begins with itself: a link to "." resolves
    // to the parent, which must not be narrowed in the folder's place.
    if (!core::path_begins_with(resolved, parent) || resolved == parent) {
      core::log::warn(kTarget, "{} is a link to {}, outside {}: its permissions are left as they are", folder.string(),
                      resolved.string(), parent.string());
      return {};
    }
  }
  // Overwrites the lstat result, so that for a link the owner and mode tested below are those of
  // its target.
  if (::stat(folder.c_str(), &st) != 0) return core::fail(core::CoreError::io_errno(folder, errno));
  // A folder someone else owns (a shared one given as the dev folder) is theirs to set.
  if (st.st_uid != ::geteuid() || (st.st_mode & kShared) == 0) return {};
  return chmod_private(folder, st.st_mode & 07777);
}

core::Status make_owner_only_file(const core::FolderHandle& folder, const fs::path& relative) {
  // Opened once beneath the held folder and changed through that
  // descriptor: a link put at the name meanwhile leads nowhere outside.
  auto opened = folder.open_file(relative, O_RDONLY);
  if (!opened) {
    const auto* io = opened.error().get<core::IoError>();
    // Missing, or a link put at the name since it was looked at.
    if (io && (io->source.code == std::errc::no_such_file_or_directory ||
               io->source.code == std::errc::too_many_symbolic_link_levels))
      return {};
    return core::fail(std::move(opened).error());
  }
  if (!*opened) return {};
  const int fd = (*opened)->get();
  const fs::path file = folder.path() / relative;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return core::fail(core::CoreError::io_errno(file, errno));
  // A file someone else owns is theirs to set.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & kShared) == 0) return {};
  // The mask only removes bits: 0640 becomes 0600, while 0400 already returned above.
  while (::fchmod(fd, st.st_mode & 07777 & ~kShared) != 0) {
    if (errno != EINTR) return core::fail(core::CoreError::io_errno(file, errno));
  }
  return {};
}

std::string user_name_of(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A lookup without a match also returns 0, hence the test of `found`. The name points into
  // `buffer`, so it is copied into the returned string before the buffer goes.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->pw_name;
  return std::to_string(uid);
}

std::string group_name_of(gid_t gid) {
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->gr_name;
  return std::to_string(gid);
}

std::optional<FileReaders> readers_besides_owner(int fd) {
  struct stat st {};
  // Only read bits count here, unlike `kShared`: a 0620 file, writable by its group, has no other
  // readers.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & (S_IRGRP | S_IROTH)) == 0) return std::nullopt;
  FileReaders readers{.owner = user_name_of(st.st_uid),
                      .owner_is_me = st.st_uid == ::geteuid(),
                      .everyone = (st.st_mode & S_IROTH) != 0,
                      .mode = static_cast<unsigned>(st.st_mode & 07777)};
  // Stays empty for a mode such as 0604, where others may read but the group may not.
  if ((st.st_mode & S_IRGRP) != 0) readers.group = group_name_of(st.st_gid);
  return readers;
}

}  // namespace varu::dev
