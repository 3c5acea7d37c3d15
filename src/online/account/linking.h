// Linking a Minecraft player to the online account: a one-time server id
// from the service, a join of it at the Minecraft session server with the
// player's own game token (which never goes to the maker's service), then
// the service asks the session server and records the player. Unlinking
// removes one. After either, the profile is read again; when that read
// fails the change is applied to the local state instead.
#pragma once

#include <string>
#include <string_view>

#include "auth/accounts.h"
#include "core/error.h"
#include "online/account/account.h"

namespace varu::online {

// The service's answer to a link.
struct LinkReply {
  std::string uuid;
  std::string username;
  std::string linked_at;
  bool claimed = false;
  bool operator==(const LinkReply&) const = default;
};

// {"uuid", "username", "linkedAt", "claimed"}, compact.
std::string link_reply_text(const LinkReply& reply);

// The whole handshake with the fresh sign-in of a stored Microsoft account
// (its player name, profile id and game token). The join's refusals are
// the `varu_mojang_*` errors.
core::Result<LinkReply> varu_account_link_minecraft(VaruAccount& account, const auth::accounts::LaunchSession& player);

// Links the stored Minecraft account `account_id`, checking in this order:
// it is on this computer ("varu_link_unknown") and not offline
// ("varu_link_offline"), the service is on, the sign-in isn't
// recovery-only, its record is still there and online, then its game token
// is made fresh for 600 s and the handshake runs.
core::Result<LinkReply> varu_account_link(VaruAccount& account, const std::string& account_id);

// Removes the player `uuid` (checked, then sent exactly as given; 404
// counts as done). Gives the account view afterwards.
core::Result<VaruAccountState> varu_account_unlink(VaruAccount& account, std::string_view uuid);

// The same player: equal once "-" is removed, ASCII letters in any case.
bool same_minecraft_uuid(std::string_view a, std::string_view b);

// The session server's answer to a failed join as an error: its exception
// name first, else its status.
core::CoreError mojang_join_error(const ApiReply& reply);

}  // namespace varu::online
