// A server's (or a proxy's) own folder as the launcher writes in it: the
// files it sets up there and which of them hold a secret, described once
// (the writers take their names from here, the Files tab and the sweeps
// of cut-short writes which are secret), and the one writer of those
// secrets. A server's folder may be one other users can write (a 0777 or
// team folder, an adopted one), so every write in it goes through
// `core::FolderHandle` (`core/util/beneath.h`) and stays inside.
// Blocking file work.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/util/beneath.h"

namespace varu::dev {

// A file the launcher writes in a server's folder.
struct ServerFolderFile {
  std::string_view path;    // from the folder, "/"-separated
  std::string_view secret;  // the secret it holds; empty for none
};

inline constexpr std::string_view kServerPropertiesFile = "server.properties";
inline constexpr std::string_view kEulaFile = "eula.txt";
inline constexpr std::string_view kOpsFile = "ops.json";
inline constexpr std::string_view kVelocityConfigFile = "velocity.toml";
inline constexpr std::string_view kForwardingSecretFile = "forwarding.secret";
inline constexpr std::string_view kPaperGlobalFile = "config/paper-global.yml";

// Every file the set-up of a server's or a proxy's folder writes.
inline constexpr ServerFolderFile kServerFolderFiles[] = {
    {kServerPropertiesFile, "the RCON password"},
    {kEulaFile, {}},
    {kOpsFile, {}},
    {kVelocityConfigFile, {}},
    {kForwardingSecretFile, "the proxy's forwarding secret"},
    {kPaperGlobalFile, "the Velocity forwarding secret"},
};

namespace detail {

constexpr bool directly_in_folder(std::string_view path) { return path.find('/') == std::string_view::npos; }

consteval std::size_t count_directly_in_folder() {
  std::size_t n = 0;
  for (const ServerFolderFile& f : kServerFolderFiles) n += directly_in_folder(f.path) ? 1 : 0;
  return n;
}

consteval std::array<std::string_view, count_directly_in_folder()> names_directly_in_folder() {
  std::array<std::string_view, count_directly_in_folder()> out{};
  std::size_t i = 0;
  for (const ServerFolderFile& f : kServerFolderFiles) {
    if (directly_in_folder(f.path)) out[i++] = f.path;
  }
  return out;
}

}  // namespace detail

// The names of those lying directly in the folder, in the same order: the
// ones the data folder's sweep takes in a launcher-made server's folder.
inline constexpr auto kServerFolderTopFiles = detail::names_directly_in_folder();

// Whether `relative` (a path inside a server's folder) is one of the
// files above that hold a secret.
bool is_server_secret_file(const std::filesystem::path& relative);

// `dev_file_of_another_user` "{path} belongs to {owner}, so the launcher
// left it as it is: give the server a file of your own, or have {owner}
// change it." with the params path and owner (the user's name, else the
// uid).
core::CoreError file_of_another_user_error(const std::filesystem::path& path, uid_t owner);

// Writes the secret file `relative` of the server's folder open as
// `folder` through its one owner-only writer (`FolderHandle::
// write_private`: a link inside the folder is written through, missing
// folders are made): false, nothing written, when the way or the link
// leads out of the folder or the link nowhere. An existing file of another
// user is left as it is: `file_of_another_user_error`.
core::Result<bool> write_server_secret(const core::FolderHandle& folder, const std::filesystem::path& relative,
                                       std::string_view bytes);

// How `open_server_folder` opens a server's folder.
struct OpenServerFolder {
  // A new server's folder: made with its missing parents. A folder made by
  // this very open is the server's from then on, its identity taken anew.
  bool make = false;
  // The folder the user has just made or adopted: its identity taken anew,
  // whatever was kept before.
  bool take = false;
};

// The one way to open a server's (or a proxy's) folder `folder` as held:
// it must still be the folder the user made or adopted, the one whose
// identity is kept in the server's record folder `record_folder` (the
// user's own, never the server's folder): its device and inode, with the
// file system's own id and the folder's birth time where the file system
// gives them. The same inode and birth time on the same file system under
// another device number (a drive mounted again, mounts made in another
// order) is the same folder, its new device kept quietly; so is an
// identity kept before in fewer words. A record from before identities
// were kept takes the folder's at its first open, when the folder's last
// part isn't a link, or is the user's own link in a folder of the user's
// that nobody else can write. Anything else, such as a link put in the
// folder's place or another folder moved there, is
// `dev_server_folder_moved` "{folder} is no longer the folder this server
// was made or adopted with, so the launcher left everything there as it
// is: ..." with the param folder; nothing is listed, written or removed
// there (`take_server_folder` is the way on). Errors: `Io` naming the
// folder.
core::Result<core::FolderHandle> open_server_folder(const std::filesystem::path& folder,
                                                    const std::filesystem::path& record_folder,
                                                    OpenServerFolder how = {});

// What stands at a server's folder `folder`, as the user is shown it
// before it becomes the server's folder from now on.
struct ServerFolderLook {
  std::filesystem::path folder;                   // as the record names it
  std::optional<std::filesystem::path> leads_to;  // the user's own link's target
  std::string owner;                              // by name, else the uid
  bool owner_is_me = false;
  unsigned mode = 0;                        // permission bits, sticky bit among them
  std::optional<std::string> group_writes;  // the group, when its members may write
  bool kept = false;                        // it is the server's folder (now)
  // The very folder looked at, as an opaque word: a take is given it back
  // and refuses another folder standing there by then.
  std::string identity;
};

// Looks at the folder at `folder` (whose identity is kept in
// `record_folder`) without changing anything. The folder must be a folder
// itself, or the user's own link in a folder of the user's that nobody
// else can write (followed, `leads_to` its target): any other link is
// `dev_server_folder_link` "{folder} is a link to {target} that someone
// else may have put there, so the launcher didn't take it: ..." with the
// params folder and target. Errors: `Io` naming the
// folder (not a folder, missing).
core::Result<ServerFolderLook> look_at_server_folder(const std::filesystem::path& folder,
                                                     const std::filesystem::path& record_folder);

// The folder a look showed (`looked`, its `identity`) taken as the
// server's folder from now on: the folder at `folder` is held once, and
// only when that very folder is the one looked at is its identity kept in
// `record_folder`, the record's other files left as they are. Another
// folder there by now (one moved or exchanged into its place since the
// look) is `dev_server_folder_changed_since_look` "The folder at {folder}
// is no longer the one you looked at (another folder was put in its place
// since), so the launcher took nothing: look again, and use it only if it
// is the server's." with the param folder, and nothing is kept or changed.
// Errors: those of the look, `Io` when the identity can't be kept.
core::Result<ServerFolderLook> take_server_folder(const std::filesystem::path& folder,
                                                  const std::filesystem::path& record_folder, std::string_view looked);

// A server registered from elsewhere (a workspace's declared server): its
// record folder `record_folder` made, and unless an identity is kept there
// already, the identity of the folder now at `folder` kept from now on, by
// the rule of `open_server_folder` for a record from before identities were
// kept. A folder that isn't there yet is kept at its first open. Errors:
// `Io` naming the record folder; `open_server_folder`'s for the folder.
core::Status register_server_folder(const std::filesystem::path& folder, const std::filesystem::path& record_folder);

// The name of the identity's file in a server's record folder.
inline constexpr std::string_view kServerFolderIdentityFile = "server-folder.id";

// The one refusal of a path `relative` in the server's folder `folder`
// whose way leads out of it (a link, or a part we may not go through):
// `dev_leads_out` "{part} leads out of the server's folder, so the launcher
// didn't {doing}: ..." with the params part (the path, up to the part that
// leads out) and doing (what was being done, as "put velocity.toml in it").
core::CoreError leads_out_error(const core::FolderHandle& folder, const std::filesystem::path& relative,
                                std::string_view doing);

}  // namespace varu::dev
