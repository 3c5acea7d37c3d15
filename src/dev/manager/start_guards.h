// The checks between a start request and a server process: enough free
// memory above the dev settings' floor, the server's ports free, and for a
// game server Minecraft's EULA accepted in its folder. Each gives nothing
// when the start may go on, else the error that ends it, and changes
// nothing. One step here writes: before the port check, `take_file_ports`
// takes the ports the server's own files set into its record, saving its
// `server.json`, and can rewrite `query.port` in its `server.properties`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/util/beneath.h"
#include "dev/machine/stats.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/server_entry.h"

namespace varu::dev {

// `dev_budget` when the machine's total is known and the available memory
// is below the floor.
core::Status budget_error(const MachineBudget& budget);
// The same with the machine's figures now and the dev settings' floor.
core::Status memory_budget_error(DevManager& manager);

// A port a server takes, with the key of its files that sets it
// (server.properties' "server-port", say; empty when none does).
struct ServerPort {
  std::uint16_t port = 0;
  std::string_view setting;
};
// `dev_port_in_use` naming the first port that isn't free ("Port {port} is
// taken by {program} (pid {pid})." when the process table says who listens
// there, else "... by another program.") with the params port, setting
// (when the port has one), program and pid (when known), and the detail
// "busy: [a, b]" listing the ports that aren't free, in order, then the way
// on.
core::Status busy_ports_error(std::span<const ServerPort> ports);

// Takes into a launcher-made server's record the ports its game files
// folder `files` (held, its files read through it) now sets (read by `server_ports.h`), so that the start's
// port check, the record, its status and the address given to clients and
// bots are where the server will listen: for a proxy the port of `bind` in
// `velocity.toml`; else `server-port` of `server.properties` (its
// `query.port` moved along in the file when it was the old game port, as
// the launcher writes the two, through `write_server_secret`: the file
// stays owner-only, a link is written through only to a file inside
// `files`, else the start is refused naming `query.port`, and a file of
// another user refuses it with `dev_file_of_another_user`) and, when the
// record has an RCON port and the file
// turns RCON on, `rcon.port`. A key the file doesn't set, and a file that
// can't be read, leave the record's; a set value that isn't a plain port
// above 0 refuses the start naming the file and the key (`invalid_input`).
// The record is saved when it changed, and the answer is then true.
// Blocking; writes.
core::Result<bool> take_file_ports(const std::filesystem::path& dev_home, ServerEntry& entry,
                                   const core::FolderHandle& files);

// The start's warning when the `server.properties` of the held game files
// folder `files` (a link at the name read through to its target inside)
// holds the RCON password (RCON on, a password set) and someone besides
// its owner may read it: the file, who may read it (every user of the
// computer, or the members of its group), its mode and owner, and the way
// on (readable by its owner alone, which a file of another user's asks of
// them, and a new password). None otherwise, and for a link leading out.
// Blocking.
std::optional<std::string> readable_rcon_password_warning(const core::FolderHandle& files);

// True when some line of the held folder's `eula.txt` (a link inside
// followed), trimmed, is "eula=true" in any letter case.
bool eula_accepted(const core::FolderHandle& folder);
// `eula_required` "Accept Minecraft's EULA ({address}) in the launcher
// before starting this server.".
core::CoreError eula_required_error();

}  // namespace varu::dev
