#include "dev/records/server_folder.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "core/log.h"
#include "core/util/fs.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "varu_dev::server_folder";

// A folder's identity as kept: its device and inode, and where the file
// system gives them, the file system's own id (which, unlike the device
// number, a remount or another mount order keeps: ext4, xfs and btrfs make
// it from their UUID) and the folder's birth time (which tells a new
// folder that got an old one's inode number from it). An identity file from
// before holds only "{dev}:{inode}".
struct Identity {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t fsid = 0;  // none when 0
  std::optional<std::pair<std::int64_t, std::uint32_t>> btime;
};

Identity identity_of(int fd, const struct stat& st) {
  Identity id{.dev = static_cast<std::uint64_t>(st.st_dev), .ino = static_cast<std::uint64_t>(st.st_ino)};
  struct statfs sf {};
  if (::fstatfs(fd, &sf) == 0) {
    const auto* v = reinterpret_cast<const std::uint32_t*>(&sf.f_fsid);
    id.fsid = (static_cast<std::uint64_t>(v[0]) << 32) | v[1];
  }
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_INO, &sx) == 0 &&
      (sx.stx_mask & STATX_BTIME) && sx.stx_ino == st.st_ino)
    id.btime = std::pair{static_cast<std::int64_t>(sx.stx_btime.tv_sec), sx.stx_btime.tv_nsec};
  return id;
}

std::string identity_text(const Identity& id) {
  std::string out = fmt::format("{}:{}\n", id.dev, id.ino);
  if (id.fsid != 0) out += fmt::format("fsid {:016x}\n", id.fsid);
  if (id.btime) out += fmt::format("btime {}.{:09}\n", id.btime->first, id.btime->second);
  return out;
}

// The identity as a look's answer carries it: the same words on one line.
std::string identity_word(const Identity& id) {
  std::string out = identity_text(id);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  std::replace(out.begin(), out.end(), '\n', ';');
  return out;
}

template <typename T>
bool parse_number(std::string_view text, T& out, int base = 10) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// The kept identity; none when the file can't be read as one.
std::optional<Identity> parse_identity(std::string_view text) {
  Identity id;
  bool first = true;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (first) {
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos || !parse_number(line.substr(0, colon), id.dev) ||
          !parse_number(line.substr(colon + 1), id.ino))
        return std::nullopt;
      first = false;
    } else if (line.starts_with("fsid ")) {
      if (!parse_number(line.substr(5), id.fsid, 16)) return std::nullopt;
    } else if (line.starts_with("btime ")) {
      const std::string_view value = line.substr(6);
      const std::size_t dot = value.find('.');
      std::int64_t sec = 0;
      std::uint32_t nsec = 0;
      if (dot == std::string_view::npos || !parse_number(value.substr(0, dot), sec) ||
          !parse_number(value.substr(dot + 1), nsec))
        return std::nullopt;
      id.btime = std::pair{sec, nsec};
    } else {
      return std::nullopt;
    }
  }
  if (first) return std::nullopt;
  return id;
}

// Whether the folder held now is the one kept: the same inode (born at the
// same time, where both say) on the same device, or on the same file
// system under another device number.
bool same_folder(const Identity& kept, const Identity& now) {
  if (kept.ino != now.ino) return false;
  if (kept.btime && now.btime && *kept.btime != *now.btime) return false;
  if (kept.dev == now.dev) return true;
  return kept.fsid != 0 && kept.fsid == now.fsid && kept.btime.has_value() == now.btime.has_value();
}

core::CoreError server_folder_moved_error(const fs::path& folder) {
  return core::CoreError::area(
      "dev_server_folder_moved",
      fmt::format("{} is no longer the folder this server was made or adopted with (it was moved, or a link or "
                  "another folder was put in its place), so the launcher left everything there as it is: put the "
                  "server's own folder back there, or use this folder from now on if it is the server's now (Use "
                  "this folder, or dev_server_use_folder).",
                  folder.string()),
      {{"folder", folder.string()}});
}

// A link at a server folder's place the launcher follows: the user's own,
// in a folder of the user's that nobody else can write, so that nobody
// else can have put it there or change it.
bool own_link(const struct stat& link, const struct stat& holder) {
  const uid_t me = ::geteuid();
  return S_ISLNK(link.st_mode) && link.st_uid == me && S_ISDIR(holder.st_mode) && holder.st_uid == me &&
         (holder.st_mode & 022) == 0;
}

// The folder holding `folder` and the name in it.
std::pair<fs::path, fs::path> split_folder(const fs::path& folder) {
  fs::path normal = folder.lexically_normal();
  if (!normal.has_filename() && normal.has_parent_path()) normal = normal.parent_path();
  fs::path holder = normal.parent_path();
  return {holder.empty() ? fs::path(".") : holder, normal.filename()};
}

bool own_link_at(const fs::path& folder, const struct stat& link) {
  struct stat holder {};
  return ::stat(split_folder(folder).first.c_str(), &holder) == 0 && own_link(link, holder);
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

std::string group_name(gid_t gid) {
  std::vector<char> buf(16384);
  group gr{};
  group* found = nullptr;
  if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) == 0 && found && found->gr_name && *found->gr_name)
    return found->gr_name;
  return std::to_string(gid);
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
  const std::string identity = identity_text(identity_of(held.fd(), st));
  const fs::path kept_at = record_folder / kServerFolderIdentityFile;
  if (!how.take && !(how.make && !existed)) {
    const auto kept = VARU_TRY(core::read_file_if_present(kept_at, 256));
    if (kept) {
      if (*kept == identity) return held;
      const auto was = parse_identity(*kept);
      if (!was || !same_folder(*was, identity_of(held.fd(), st))) return core::fail(server_folder_moved_error(folder));
      // The same folder, remounted or kept before in fewer words: kept
      // anew, quietly, below.
    } else {
      // A record from before identities were kept: the folder is taken as
      // the server's now, unless a link stands in its place that someone
      // else may have put there (only the user's own link, in a folder only
      // the user can write, is followed; the same link still there after
      // the open).
      if (existed && S_ISLNK(before.st_mode)) {
        struct stat after {};
        if (!own_link_at(folder, before) || ::lstat(folder.c_str(), &after) != 0 || after.st_ino != before.st_ino ||
            after.st_dev != before.st_dev)
          return core::fail(server_folder_moved_error(folder));
      }
      // Kept only beside a record that is there: an open makes no record
      // folder of its own (a dry run's; a workspace server's is made at its
      // registration, `register_server_folder`).
      std::error_code ec;
      if (!std::filesystem::is_directory(record_folder, ec)) return held;
    }
  }
  // A folder whose identity can't be kept still opens, as before identities were kept.
  if (auto written = core::write_private_file(kept_at, identity); !written)
    core::log::warn(kTarget, "couldn't keep the identity of {}: {}", folder.string(), written.error().to_string());
  return held;
}

namespace {

// `folder` held for a look or a take: a folder itself, or the user's own
// link in a folder only the user can write, followed. Anything else is
// refused: not a folder (`Io`), or a link someone else may have put there
// (`dev_server_folder_link`).
struct HeldForTaking {
  base::UniqueFd fd;
  std::optional<fs::path> leads_to;
};

core::Result<HeldForTaking> hold_for_taking(const fs::path& folder) {
  const auto [holder_path, name] = split_folder(folder);
  base::UniqueFd holder(::open(holder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!holder) return core::fail(core::CoreError::io_errno(holder_path, errno));
  struct stat link {};
  if (::fstatat(holder.get(), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0)
    return core::fail(core::CoreError::io_errno(folder, errno));
  HeldForTaking out;
  if (S_ISLNK(link.st_mode)) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(folder, ec);
    const fs::path leads_to = ec                     ? fs::path("?")
                              : target.is_absolute() ? target
                                                     : (holder_path / target).lexically_normal();
    struct stat holder_st {};
    if (::fstat(holder.get(), &holder_st) != 0) return core::fail(core::CoreError::io_errno(holder_path, errno));
    if (!own_link(link, holder_st))
      return core::fail(core::CoreError::area(
          "dev_server_folder_link",
          fmt::format("{} is a link to {} that someone else may have put there, so the launcher didn't take it: "
                      "put the folder itself there, then try again.",
                      folder.string(), leads_to.string()),
          {{"folder", folder.string()}, {"target", leads_to.string()}}));
    out.leads_to = leads_to;
    out.fd = base::UniqueFd(::openat(holder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  } else {
    out.fd = base::UniqueFd(::openat(holder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!out.fd) return core::fail(core::CoreError::io_errno(folder, errno));
  return out;
}

core::Result<ServerFolderLook> look_at(const HeldForTaking& held, const fs::path& folder, const fs::path& record_folder,
                                       std::string& identity) {
  struct stat st {};
  if (::fstat(held.fd.get(), &st) != 0) return core::fail(core::CoreError::io_errno(folder, errno));
  const Identity now = identity_of(held.fd.get(), st);
  identity = identity_text(now);
  ServerFolderLook look{.folder = folder,
                        .leads_to = held.leads_to,
                        .owner = user_name(st.st_uid),
                        .owner_is_me = st.st_uid == ::geteuid(),
                        .mode = static_cast<unsigned>(st.st_mode & 07777),
                        .identity = identity_word(now)};
  if ((st.st_mode & S_IWGRP) != 0) look.group_writes = group_name(st.st_gid);
  const auto kept = VARU_TRY(core::read_file_if_present(record_folder / kServerFolderIdentityFile, 256));
  const auto was = kept ? parse_identity(*kept) : std::nullopt;
  look.kept = was && same_folder(*was, now);
  return look;
}

}  // namespace

core::Result<ServerFolderLook> look_at_server_folder(const fs::path& folder, const fs::path& record_folder) {
  const auto held = VARU_TRY(hold_for_taking(folder));
  std::string identity;
  return look_at(held, folder, record_folder, identity);
}

core::Result<ServerFolderLook> take_server_folder(const fs::path& folder, const fs::path& record_folder,
                                                  std::string_view looked) {
  // One hold of the path: the folder compared with the look is the very
  // one whose identity is kept.
  const auto held = VARU_TRY(hold_for_taking(folder));
  std::string identity;
  auto look = VARU_TRY(look_at(held, folder, record_folder, identity));
  if (look.identity != looked)
    return core::fail(core::CoreError::area(
        "dev_server_folder_changed_since_look",
        fmt::format("The folder at {} is no longer the one you looked at (another folder was put in its place "
                    "since), so the launcher took nothing: look again, and use it only if it is the server's.",
                    folder.string()),
        {{"folder", folder.string()}}));
  VARU_TRY_VOID(core::write_private_file(record_folder / kServerFolderIdentityFile, identity));
  look.kept = true;
  return look;
}

core::Status register_server_folder(const fs::path& folder, const fs::path& record_folder) {
  std::error_code ec;
  fs::create_directories(record_folder, ec);  // folder-acts: the record folder is the user's own, not a server's
  if (ec) return core::fail(core::CoreError::io(record_folder, ec));
  if (fs::exists(record_folder / kServerFolderIdentityFile, ec)) return {};
  auto opened = open_server_folder(folder, record_folder);
  if (opened) return {};
  const auto* io = opened.error().get<core::IoError>();
  if (io && io->source.code == std::errc::no_such_file_or_directory) return {};
  return core::fail(std::move(opened).error());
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
