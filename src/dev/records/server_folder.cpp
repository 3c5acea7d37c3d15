#include "dev/records/server_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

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

}  // namespace varu::dev
