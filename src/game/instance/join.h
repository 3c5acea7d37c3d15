// The server list entries of a quick-play join: the hidden entry the launcher
// puts into an instance's `servers.dat` before joining a server directly
// (carrying the join parameters in its address and the user's resource-pack
// answer for that server), the address normalisation, and the plain edit that
// adds a visible server.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/util/nbt.h"

namespace varu::game {

using ServerEntries = std::vector<core::NbtCompound>;

// Trims, cuts a query at the last "?" and a user part up to the first "@",
// lowercases ASCII, drops a ":25565" ending, then trailing dots.
std::string clean_address(std::string_view address);

inline constexpr std::size_t kMaxReferralChars = 32;
inline constexpr std::size_t kMaxInviteChars = 64;

// 1 to `max` ASCII letters, digits, "_" and "-": a referral code (32) or an
// invite id (64).
bool is_join_code(std::string_view text, std::size_t max);

// ("client","varu") first; then src, ref and _id when they pass their rules.
std::vector<std::pair<std::string, std::string>> join_params(const std::optional<std::string>& src,
                                                             const std::optional<std::string>& ref,
                                                             const std::optional<std::string>& id);

// True when the text after the last "?" has an "&"-separated part
// "client=varu" (the launcher's own entries).
bool ip_has_client_marker(std::string_view ip);
// The entry's `ip` (empty when missing or not a String), trimmed and
// cleaned, equals `target`.
bool entry_ip_matches(std::string_view target, const core::NbtCompound& entry);

// The list with the launcher's hidden entry for `address` stored as `ip`, or
// none when the list already is exactly that.
std::optional<ServerEntries> ensure_server_entry(const ServerEntries& entries, std::string_view address,
                                                 std::string_view ip);

// Appends a visible entry {name, ip: the address trimmed, hidden: 0} unless
// an entry has the same `core::server_address_key` of its `ip`; true when it
// appended.
bool add_visible_server_entry(ServerEntries& entries, std::string_view name, std::string_view address);

// The entries of a `servers.dat` (plain or gzip NBT): copies of the
// compounds of the root's `servers` list, in list order. A missing
// `servers`, or one that isn't a list, gives no entries; elements that
// aren't compounds are skipped. Errors: the NBT reader's.
core::Result<ServerEntries> read_servers_dat(std::string_view bytes);
// The same for an edit that writes the file back: `InvalidData` when
// `servers` is something other than a list or holds other tags, which the
// rewrite would lose.
core::Result<ServerEntries> read_servers_dat_for_edit(std::string_view bytes);

// The bytes of `servers.dat` (uncompressed NBT with the one list `servers`);
// `InvalidInput` for a text the format can't hold (over 65,535 bytes).
core::Result<std::string> encode_servers_dat(const ServerEntries& entries);

}  // namespace varu::game
