// The files that let a new dev server start without questions: merged
// `server.properties` (offline mode, ports, RCON when asked, a small world),
// and the owned `config/paper-global.yml` (Velocity forwarding), `eula.txt`,
// `ops.json` and Steward's `config.yml`; and whether a server has its white
// list on. Blocking file work: call it on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/util/beneath.h"
#include "dev/records/server_config.h"

namespace varu::dev::sources {

// The UUID an offline-mode server gives `name`, hyphenated lowercase hex.
std::string offline_player_uuid(std::string_view name);

// The writers below write only inside `server_dir` (made when missing), each
// through the folder's handle (`server_folder.h`), under the names described
// there: a way out of the folder through a link refuses the write.
//
// Merges the launcher's settings into `server.properties`, which holds the
// RCON password: written through `write_server_secret`, a new file
// owner-only (0600), an existing one's mode narrowed to 0600; a link is
// written through only to a file inside `server_dir`. `write_paper_forwarding`
// writes `config/paper-global.yml`, with the forwarding secret, the same way.
core::Status write_server_properties(const std::filesystem::path& server_dir, std::string_view display_name,
                                     const Ports& ports, const std::optional<std::string>& rcon_password,
                                     bool flat_world);
core::Status write_paper_forwarding(const std::filesystem::path& server_dir, std::string_view secret);
core::Status write_eula(const std::filesystem::path& server_dir, std::string_view accepted_at);
// Nothing is written (an existing file stays) without names.
core::Status write_ops_file(const std::filesystem::path& server_dir, const std::vector<std::string>& names);

// The four writers above in order; the first failure stops the rest.
core::Status write_server_files(const std::filesystem::path& server_dir, std::string_view display_name,
                                const Ports& ports, const std::optional<std::string>& rcon_password,
                                bool flat_world, const std::optional<std::string>& forwarding_secret,
                                const std::optional<std::string>& eula_accepted_at,
                                const std::vector<std::string>& op_names);

// `Steward/config.yml` in the content folder `content` (`plugins` or `mods`)
// of the server's folder open as `server`: the MCP endpoint on 127.0.0.1 at
// `port`, written beneath the handle (missing folders made, a link at the
// file's name replaced); a folder on the way that leads out refuses it
// (`server_link_out_error`).
core::Status write_steward_config(const core::FolderHandle& server, const std::filesystem::path& content,
                                  std::uint16_t port);

// The refusal (`InvalidInput`) of the file `relative` of the server's
// folder open as `server`, whose way passes a folder that is a link leading
// out of it: "{link} is a link leading out of the server's folder, so the
// launcher didn't put {file} in it: give the server a {name} folder of its
// own.", the link's full path as `way_out` finds it (else the file's
// folder's).
core::CoreError server_link_out_error(const core::FolderHandle& server, const std::filesystem::path& relative);

}  // namespace varu::dev::sources
