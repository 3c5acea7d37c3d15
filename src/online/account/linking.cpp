#include "online/account/linking.h"

#include <nlohmann/json.hpp>

#include "auth/secret_text.h"
#include "base/ascii.h"
#include "core/command_error.h"
#include "core/http/status_class.h"
#include "core/json/record.h"
#include "core/log.h"
#include "online/account/availability.h"
#include "online/account/records.h"
#include "online/account/stored_sign_in.h"

namespace varu::online {

namespace json = core::json;

namespace {

constexpr std::string_view kTarget = "varu_online::account";
constexpr std::chrono::seconds kJoinLimit{20};
// How long the game token must stay valid for a link.
constexpr std::int64_t kFreshFor = 600;

std::string without_hyphens(std::string_view text) {
  std::string out;
  for (const char c : text)
    if (c != '-') out += c;
  return out;
}

core::Result<std::string> read_challenge(const ApiReply& reply) {
  std::string server_id;
  VARU_TRY_VOID(json::read_document(reply.body, reply.url, [&server_id](const json::Value& v) {
    return json::read_record(v, {.name = "Challenge", .positional = false}, {json::required("server_id", server_id)});
  }));
  return server_id;
}

core::Result<LinkReply> read_link_reply(const ApiReply& reply) {
  LinkReply out;
  VARU_TRY_VOID(json::read_document(reply.body, reply.url, [&out](const json::Value& v) -> json::ReadStatus {
    if (!v.is_object()) return json::fail(v.error("invalid type: expected struct LinkReply"));
    return read_spelled(v, "LinkReply",
                        {
                            {json::required("uuid", out.uuid)},
                            {json::required("username", out.username)},
                            {json::field("linkedAt", out.linked_at), "linked_at"},
                            {json::field("claimed", out.claimed)},
                        });
  }));
  return out;
}

// The join at the session server: no credential of the maker's service,
// and not the tracking send (its outcome says nothing of the service).
core::Status join_server(VaruAccount& account, const auth::accounts::LaunchSession& player,
                         const std::string& server_id) {
  std::string base = account.session_base;
  while (base.ends_with('/')) base.pop_back();
  nlohmann::ordered_json join{{"accessToken", std::string(player.access_token.view())},
                              {"selectedProfile", without_hyphens(player.uuid)},
                              {"serverId", server_id}};
  ServiceRequest request{.method = "POST",
                         .url = base + "/session/minecraft/join",
                         .body = join.dump(),
                         .content_type = "application/json",
                         .accept_json = false,
                         .limit = kJoinLimit};
  auth::wipe(join["accessToken"].get_ref<std::string&>());
  auto reply = VARU_TRY(fetch_api_reply(account.http, std::move(request)));
  if (core::is_success_status(reply.status)) return {};
  return core::fail(mojang_join_error(reply));
}

}  // namespace

std::string link_reply_text(const LinkReply& reply) {
  return nlohmann::ordered_json{
      {"uuid", reply.uuid}, {"username", reply.username}, {"linkedAt", reply.linked_at}, {"claimed", reply.claimed}}
      .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool same_minecraft_uuid(std::string_view a, std::string_view b) {
  const std::string x = without_hyphens(a), y = without_hyphens(b);
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (base::to_ascii_lower(x[i]) != base::to_ascii_lower(y[i])) return false;
  return true;
}

core::CoreError mojang_join_error(const ApiReply& reply) {
  std::string error;
  const auto body = nlohmann::json::parse(reply.body, nullptr, false);
  if (body.is_object() && body.contains("error") && body["error"].is_string()) error = body["error"].get<std::string>();
  const auto coded = [&reply](std::string code, std::string message) {
    return core::CoreError::area(std::move(code), std::move(message), {}, http_error_detail(reply));
  };
  if (error == "UserBannedException")
    return coded("varu_mojang_banned", "This Minecraft account is banned from online play.");
  if (error == "InsufficientPrivilegesException")
    return coded("varu_mojang_multiplayer_off",
                 "This Minecraft account can't play online: multiplayer is turned off in its Microsoft account "
                 "settings.");
  if (reply.status == 401 || reply.status == 403)
    return coded("varu_mojang_refused",
                 "Mojang didn't accept this account's sign-in. Sign in to it again, then retry.");
  if (reply.status == 429) return coded("varu_mojang_busy", "Mojang is busy. Try again in a minute.");
  return coded("varu_mojang_failed", "Mojang's servers didn't answer. Try again in a moment.");
}

core::Result<LinkReply> varu_account_link_minecraft(VaruAccount& account, const auth::accounts::LaunchSession& player) {
  auto challenge = VARU_TRY(varu_api_send_authorized(account, "POST", "/accounts/v1/minecraft/challenge", "{}"));
  if (!core::is_success_status(challenge.status)) return core::fail(varu_api_error(challenge));
  const std::string server_id = VARU_TRY(read_challenge(challenge));

  VARU_TRY_VOID(join_server(account, player, server_id));

  const std::string body = nlohmann::ordered_json{{"server_id", server_id}, {"username", player.username}}.dump(
      -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  auto linked = VARU_TRY(varu_api_send_authorized(account, "POST", "/accounts/v1/minecraft/link", body));
  if (!core::is_success_status(linked.status)) return core::fail(varu_api_error(linked));
  LinkReply reply = VARU_TRY(read_link_reply(linked));

  if (auto refreshed = varu_account_refresh_profile(account); !refreshed) {
    core::log::info(kTarget, "Varu profile after a link failed [{}]", core::error_code(refreshed.error()));
    update_varu_account_state(account, [&reply](VaruAccountState& s) {
      if (!s.profile) return;
      std::erase_if(s.profile->players, [&](const LinkedPlayer& p) { return same_minecraft_uuid(p.uuid, reply.uuid); });
      std::erase_if(s.profile->claimed_away,
                    [&](const ClaimedAway& c) { return same_minecraft_uuid(c.uuid, reply.uuid); });
      s.profile->players.push_back(LinkedPlayer{reply.uuid, reply.username, reply.linked_at});
    });
  }
  return reply;
}

core::Result<LinkReply> varu_account_link(VaruAccount& account, const std::string& account_id) {
  auto info = auth::accounts::account_info(*account.accounts, account_id);
  if (!info)
    return core::fail(
        core::CoreError::area("varu_link_unknown", "That Minecraft account isn't on this computer any more."));
  if (info->kind == auth::AccountKind::Offline)
    return core::fail(core::CoreError::area("varu_link_offline", "Offline accounts can't be linked."));
  if (!account.service) return core::fail(varu_unavailable_error());
  if (varu_account_snapshot(account).recovery)
    return core::fail(core::CoreError::area("varu_recovery_only", "Connect a new Discord to your Varu account first."));
  auto record = auth::accounts::find_account(*account.accounts, account_id);
  if (!record) return core::fail(core::CoreError::not_found("This account"));
  if (record->kind == auth::AccountKind::Offline)
    return core::fail(core::CoreError::area("auth_offline_account", "Offline accounts can't do this."));
  const auto player = VARU_TRY(auth::accounts::ensure_fresh(*account.accounts, account_id, kFreshFor));
  return varu_account_link_minecraft(account, player);
}

core::Result<VaruAccountState> varu_account_unlink(VaruAccount& account, std::string_view uuid) {
  if (!parse_minecraft_uuid(uuid)) return core::fail(not_a_minecraft_uuid(uuid));
  auto reply = VARU_TRY(
      varu_api_send_authorized(account, "DELETE", "/accounts/v1/minecraft/" + std::string(uuid), std::nullopt));
  if (!core::is_success_status(reply.status) && reply.status != 404) return core::fail(varu_api_error(reply));
  if (auto refreshed = varu_account_refresh_profile(account); !refreshed) {
    core::log::info(kTarget, "Varu profile after an unlink failed [{}]", core::error_code(refreshed.error()));
    update_varu_account_state(account, [uuid](VaruAccountState& s) {
      if (s.profile)
        std::erase_if(s.profile->players, [&](const LinkedPlayer& p) { return same_minecraft_uuid(p.uuid, uuid); });
    });
  }
  return varu_account_snapshot(account);
}

}  // namespace varu::online
