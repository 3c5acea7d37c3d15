#include "dev/records/server_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "core/util/fs.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "varu_dev::server_folder";

// A folder's identity as kept: its device and inode.
std::string identity_text(const struct stat& st) {
  return fmt::format("{}:{}\n", static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
}

core::CoreError server_folder_moved_error(const fs::path& folder) {
  return core::CoreError::area(
      "dev_server_folder_moved",
      fmt::format("{} is no longer the folder this server was made or adopted with (it was moved, or a link or "
                  "another folder was put in its place), so the launcher left everything there as it is: put the "
                  "server's own folder back there, or adopt this folder again if it is the server's now.",
                  folder.string()),
      {{"folder", folder.string()}});
}

// The user's name, else the uid.
std::string user_name(uid_t uid) {
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name && *found->pw_name)
    return found->pw_name;
  return std::to_string(uid);
}

}  // namespace

bool is_server_secret_file(const fs::path& relative) {
  const fs::path normal = relative.lexically_normal();
  for (const ServerFolderFile& f : kServerFolderFiles) {
    if (!f.secret.empty() && normal == fs::path(f.path)) return true;
  }
  return false;
}

core::CoreError file_of_another_user_error(const fs::path& path, uid_t owner) {
  const std::string name = user_name(owner);
  return core::CoreError::area(
      "dev_file_of_another_user",
      fmt::format("{} belongs to {}, so the launcher left it as it is: give the server a file of your own, or have {} "
                  "change it.",
                  path.string(), name, name),
      {{"path", path.string()}, {"owner", name}});
}

core::Result<bool> write_server_secret(const core::FolderHandle& folder, const fs::path& relative,
                                       std::string_view bytes) {
  auto written = folder.write_private(relative, bytes);
  const auto* io = written ? nullptr : written.error().get<core::IoError>();
  if (!io || !io->source.permission_denied()) return written;
  // The writer refuses another user's file (it would come back as ours):
  // say whose it is.
  auto place = folder.find(relative, {.follow_link = true});
  if (place && *place && (*place)->existing && S_ISREG((*place)->existing->st_mode) &&
      (*place)->existing->st_uid != ::geteuid())
    return core::fail(file_of_another_user_error((*place)->path(folder), (*place)->existing->st_uid));
  return written;
}

core::Result<core::FolderHandle> open_server_folder(const fs::path& folder, const fs::path& record_folder,
                                                    OpenServerFolder how) {
  struct stat before {};
  const bool existed = ::lstat(folder.c_str(), &before) == 0;
  auto held = VARU_TRY(how.make ? core::FolderHandle::open_made(folder) : core::FolderHandle::open(folder));
  // The identity of the very folder held, so a swap after the look above is
  // seen too.
  struct stat st {};
  if (::fstat(held.fd(), &st) != 0) return core::fail(core::CoreError::io_errno(folder, errno));
  const std::string identity = identity_text(st);
  const fs::path kept_at = record_folder / kServerFolderIdentityFile;
  if (!how.take && !(how.make && !existed)) {
    const auto kept = VARU_TRY(core::read_file_if_present(kept_at, 256));
    if (kept) {
      if (*kept == identity) return held;
      return core::fail(server_folder_moved_error(folder));
    }
    // A record from before identities were kept: the folder is taken as
    // the server's now, unless a link stands in its place, which can't be
    // told from one put there by someone else.
    if (existed && S_ISLNK(before.st_mode)) return core::fail(server_folder_moved_error(folder));
    // Kept only beside a record that is there: an open makes no record
    // folder of its own (a dry run's, a workspace server's not yet made).
    std::error_code ec;
    if (!std::filesystem::is_directory(record_folder, ec)) return held;
  }
  // A folder whose identity can't be kept still opens, as before identities were kept.
  if (auto written = core::write_private_file(kept_at, identity); !written)
    core::log::warn(kTarget, "couldn't keep the identity of {}: {}", folder.string(), written.error().to_string());
  return held;
}

core::CoreError leads_out_error(const core::FolderHandle& folder, const fs::path& relative, std::string_view doing) {
  const std::string way = folder.way_out(relative).value_or(relative.lexically_normal().generic_string());
  const fs::path part = way.empty() || way == "." ? folder.path() : folder.path() / way;
  return core::CoreError::area(
      "dev_leads_out",
      fmt::format("{} leads out of the server's folder, so the launcher didn't {}: put a file or folder of the "
                  "server's own there in place of the link, then try again.",
                  part.string(), doing),
      {{"part", part.string()}, {"doing", std::string(doing)}});
}

}  // namespace varu::dev
