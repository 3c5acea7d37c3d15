// The dev area's files that hold secrets, in one list with those of a
// server's folder (`server_folder.h`), and owner-only modes for them and
// for the dev folder itself. Every write of a listed file goes through
// `core::write_private_file` (a secret of a server's folder through
// `write_server_secret`, which stays inside the folder). Blocking file
// work.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/util/beneath.h"

namespace varu::dev {

// Where a secret file lives.
enum class SecretHome {
  ClientFolder,  // a test client's game folder
  DevFolder,     // the dev folder (`dev/`)
};

struct SecretFile {
  SecretHome home;
  std::string_view path;  // relative to its home
  std::string_view holds;
};

// The secret files the launcher and the dev host write outside a server's
// folder (whose own are `kServerFolderFiles` with a secret). A workspace's
// env files are named by its manifest and are all written owner-only by
// the settings store, whether or not a setting declared there is secret.
inline constexpr SecretFile kSecretFiles[] = {
    // Written by the Steward client mod itself: the launcher makes its
    // folder owner-only before the game starts.
    {SecretHome::ClientFolder, "config/steward/client-mcp.json", "the Steward client's token"},
    {SecretHome::DevFolder, "host.json", "the dev host's token"},
    {SecretHome::DevFolder, "mcp.json", "the dev MCP endpoint's token"},
};

// Makes `folder`, with its missing parents, and takes the group's and the
// others' permissions off it when it is the user's own. A `folder` that is
// a link to a folder outside its own parent (a shared team folder given as
// the dev folder) is left as it is, with a warning in the log.
core::Status make_owner_only_folder(const std::filesystem::path& folder);

// Takes the group's and the others' permissions off the regular file
// `relative` of the held folder `folder`, the user's own, opened once
// beneath it (a link inside followed to its target) and changed through
// that descriptor; never widens a mode. Nothing to do when there is none,
// when the way or a link leads out of the folder or nowhere, or when
// another user's file stands there.
core::Status make_owner_only_file(const core::FolderHandle& folder, const std::filesystem::path& relative);

// The user's name of `uid`, the group's of `gid`; the number when the
// name isn't known.
std::string user_name_of(uid_t uid);
std::string group_name_of(gid_t gid);

// Who besides its owner may read a regular file: its owner by name (the
// number when the name isn't known), whether that is this process's user,
// the group by name when its members may, whether every user may, and the
// permission bits.
struct FileReaders {
  std::string owner;
  bool owner_is_me = false;
  std::optional<std::string> group;
  bool everyone = false;
  unsigned mode = 0;
};

// The readers of the regular file open as `fd` besides its owner; none
// when only its owner may read it, or it isn't a regular file.
std::optional<FileReaders> readers_besides_owner(int fd);

}  // namespace varu::dev
