// Whether the maker's service answers ("/ping", re-checked every pause
// while it doesn't), the start-up refresh, and the profile at "/me": read,
// or changed by a PATCH and read from the answer.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "online/account/account.h"

namespace varu::online {

// One GET "/ping" through the tracking send: true when the service
// answered (a gateway status counts as no answer). False at once when the
// service is off.
bool varu_api_ping(VaruAccount& account);

// The re-check loop: while `apiDown` is set it pauses and pings, else it
// waits for the availability wake-up. Ends only with the options' stop.
void varu_api_ping_later(std::shared_ptr<VaruAccount> account);

// Start-up: with the service on, starts the re-check, pings once and, when
// it answered and the state says signed in, refreshes the profile (a
// failure only logged).
void varu_account_refresh_in_background(std::shared_ptr<VaruAccount> account);

// Sends `method` to "/me" with the account's authority (GET without a
// body by default; a PATCH carries its changes) and records the profile in
// the answer with the signed-in and recovery marks. Gives the state after;
// on any failure the state stays (but for what the request set itself).
// `body` is compact JSON text.
core::Result<VaruAccountState> varu_account_refresh_profile(VaruAccount& account, std::string method = "GET",
                                                            std::optional<std::string> body = std::nullopt);

// True for a player UUID: at most 36 characters, 32 hex digits once every
// "-" is removed.
bool parse_minecraft_uuid(std::string_view text);
// The invalid-input error for a text that isn't one: ""{}" isn't a
// Minecraft UUID."
core::CoreError not_a_minecraft_uuid(std::string_view text);

// The main player: `uuid` checked, then sent exactly as typed.
core::Result<VaruAccountState> varu_account_set_main_player(VaruAccount& account, std::string_view uuid);
// The account's claim notices on or off.
core::Result<VaruAccountState> varu_account_set_notify_claims(VaruAccount& account, bool on);

}  // namespace varu::online
