// The dev area's files that hold secrets, in one list with those of a
// server's folder (`server_folder.h`), and owner-only modes for them and
// for the dev folder itself. Every write of a listed file goes through
// `core::write_private_file` (a secret of a server's folder through
// `write_server_secret`, which stays inside the folder). Blocking file
// work.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "core/error.h"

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

// Removes this system's atomic-write temporaries of the secret files of
// the server folder `server_dir` (`kServerFolderFiles`) whose writing
// process is gone (regular files only; a link of that shape stays). A
// live process's temporaries are left: one of this very process may be a
// save under way. The sweep never leaves the folder: each folder of the
// files is reached with no link followed, listed and emptied through its
// handle, and a folder that is no longer the server's (`open_server_folder`
// with its record folder `record_folder`) isn't swept. Gives how many went.
std::size_t sweep_secret_file_temps(const std::filesystem::path& server_dir,
                                    const std::filesystem::path& record_folder);

// Makes `folder`, with its missing parents, and takes the group's and the
// others' permissions off it when it is the user's own. A `folder` that is
// a link to a folder outside its own parent (a shared team folder given as
// the dev folder) is left as it is, with a warning in the log.
core::Status make_owner_only_folder(const std::filesystem::path& folder);

// Takes the group's and the others' permissions off the regular file at
// `file`, the user's own, opened once and changed through its descriptor.
// Nothing to do when there is none, or a link (never followed) or another
// user's file stands there.
core::Status make_owner_only_file(const std::filesystem::path& file);

}  // namespace varu::dev
