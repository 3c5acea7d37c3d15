#include "online/account/records.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

#include "core/json/record_fields.h"
#include "core/json/writer.h"

namespace varu::core::json {

// A profile is written by `profile_json`; its reader takes either spelling of
// each key.
template <>
struct Writer<online::VaruProfile> {
  static ordered_json write(const online::VaruProfile& profile) { return online::profile_json(profile); }
};

}  // namespace varu::core::json

namespace varu::online {

namespace json = core::json;
using nlohmann::ordered_json;

namespace {

ordered_json discord_json(const DiscordUser& d) {
  ordered_json o = ordered_json::object();
  o["id"] = d.id;
  o["username"] = d.username;
  core::json::put(o, "globalName", d.global_name, core::json::Absent::Omit);
  core::json::put(o, "avatarUrl", d.avatar_url, core::json::Absent::Omit);
  return o;
}

ordered_json account_info_json(const VaruAccountInfo& a) {
  ordered_json o = ordered_json::object();
  o["id"] = a.id;
  core::json::put(o, "email", a.email, core::json::Absent::Omit);
  o["createdAt"] = a.created_at;
  o["apiBanned"] = a.api_banned;
  o["notifyClaims"] = a.notify_claims;
  core::json::put(o, "mainPlayerUuid", a.main_player_uuid, core::json::Absent::Omit);
  if (a.discord) o["discord"] = discord_json(*a.discord);
  return o;
}

// The JSON writer refuses a text that isn't UTF-8; that is its one error.
core::Result<std::string> dump(const ordered_json& value, int indent) {
  try {
    return value.dump(indent);
  } catch (const nlohmann::json::exception& e) {
    return core::fail(core::CoreError::json("the Varu account state", e.what()));
  }
}

template <class T>
json::Read<T> read_with(const json::Value& v, json::ReadStatus (*reader)(const json::Value&, T&)) {
  T out;
  VARU_TRY_VOID(reader(v, out));
  return out;
}

json::ReadStatus read_discord(const json::Value& v, DiscordUser& d) {
  return read_spelled(v, "DiscordUser",
                      {
                          {json::required("id", d.id)},
                          {json::required("username", d.username)},
                          {json::field("globalName", d.global_name), "global_name"},
                          {json::field("avatarUrl", d.avatar_url), "avatar_url"},
                      });
}

json::ReadStatus read_account_info(const json::Value& v, VaruAccountInfo& a) {
  return read_spelled(v, "VaruAccountInfo",
                      {
                          {json::required("id", a.id)},
                          {json::field("email", a.email)},
                          {json::field("createdAt", a.created_at), "created_at"},
                          {json::field("apiBanned", a.api_banned), "api_banned"},
                          {json::field("notifyClaims", a.notify_claims), "notify_claims"},
                          {json::field("mainPlayerUuid", a.main_player_uuid), "main_player_uuid"},
                          {json::field("discord", a.discord)},
                      });
}

json::ReadStatus read_linked(const json::Value& v, LinkedPlayer& p) {
  return read_spelled(v, "LinkedPlayer",
                      {
                          {json::required("uuid", p.uuid)},
                          {json::required("username", p.username)},
                          {json::field("linkedAt", p.linked_at), "linked_at"},
                      });
}

json::ReadStatus read_claimed(const json::Value& v, ClaimedAway& c) {
  return read_spelled(v, "ClaimedAway",
                      {
                          {json::required("uuid", c.uuid)},
                          {json::required("username", c.username)},
                          {json::field("claimedAt", c.claimed_at), "claimed_at"},
                      });
}

json::ReadStatus read_profile(const json::Value& v, VaruProfile& p) {
  return read_spelled(v, "VaruProfile",
                      {
                          {json::required("account", p.account)},
                          {json::field("players", p.players)},
                          {json::field("claimedAway", p.claimed_away), "claimed_away"},
                      });
}

template <class Self>
json::FieldsFor<Self> state_fields(Self& s) {
  namespace rows = json::rows;
  return {rows::field("available", s.available), rows::field("apiDown", s.api_down),
          rows::field("signedIn", s.signed_in), rows::field("recovery", s.recovery),
          rows::field("profile", s.profile, json::Absent::Null)};
}

json::ReadStatus read_state(const json::Value& v, VaruAccountState& s) {
  return state_fields(s).read(v, {.name = "VaruAccountState"});
}

}  // namespace

json::ReadStatus read_spelled(const json::Value& v, std::string_view name, std::initializer_list<Spelled> spelled) {
  std::vector<json::Field> fields;
  for (const Spelled& s : spelled) fields.push_back(s.field);
  if (!v.is_object()) return json::read_record(v, {.name = name}, fields);
  auto seen = std::make_shared<std::vector<bool>>(fields.size(), false);
  std::vector<json::Field> keys;
  std::size_t i = 0;
  for (const Spelled& s : spelled) {
    auto once = [seen, i, key = s.field.key, read = s.field.read](const json::Value& value) -> json::ReadStatus {
      if ((*seen)[i]) return json::fail(value.error(fmt::format("duplicate field `{}`", key)));
      (*seen)[i] = true;
      return read(value);
    };
    // A required field may come under either key: checked below.
    keys.push_back(json::Field{s.field.key, once, s.field.required && s.second.empty()});
    if (!s.second.empty()) keys.push_back(json::Field{s.second, once, false});
    ++i;
  }
  // Repeats reach `once`, which names the field by its first key.
  VARU_TRY_VOID(
      json::read_record(v, {.name = name, .repeated = json::RepeatedFields::LastWins, .positional = false}, keys));
  i = 0;
  for (const Spelled& s : spelled) {
    if (s.field.required && !(*seen)[i]) return json::fail(v.error(fmt::format("missing field `{}`", s.field.key)));
    ++i;
  }
  return {};
}

ordered_json profile_json(const VaruProfile& profile) {
  ordered_json o = ordered_json::object();
  o["account"] = account_info_json(profile.account);
  auto players = ordered_json::array();
  for (const auto& p : profile.players)
    players.push_back(ordered_json{{"uuid", p.uuid}, {"username", p.username}, {"linkedAt", p.linked_at}});
  o["players"] = std::move(players);
  auto claimed = ordered_json::array();
  for (const auto& c : profile.claimed_away)
    claimed.push_back(ordered_json{{"uuid", c.uuid}, {"username", c.username}, {"claimedAt", c.claimed_at}});
  o["claimedAway"] = std::move(claimed);
  return o;
}

ordered_json account_state_json(const VaruAccountState& state) { return state_fields(state).write(); }

core::Result<std::string> account_state_file_text(const VaruAccountState& state) {
  return dump(account_state_json(state), 2);
}

core::Status write_varu_account_view(const VaruAccountState& state, std::string& out) {
  auto text = VARU_TRY(dump(account_state_json(state), -1));
  out += text;
  return {};
}

json::Read<VaruProfile> read_varu_profile(const json::Value& v) { return read_with<VaruProfile>(v, read_profile); }

core::TextResult<VaruAccountState> parse_account_state_file(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return std::unexpected(doc.error().text());
  auto state = read_with<VaruAccountState>(doc->root(), read_state);
  if (!state) return std::unexpected(state.error().text());
  return std::move(*state);
}

}  // namespace varu::online

namespace varu::core::json {

Read<online::DiscordUser> Reader<online::DiscordUser>::read(const Value& v) {
  return online::read_with<online::DiscordUser>(v, online::read_discord);
}
Read<online::VaruAccountInfo> Reader<online::VaruAccountInfo>::read(const Value& v) {
  return online::read_with<online::VaruAccountInfo>(v, online::read_account_info);
}
Read<online::LinkedPlayer> Reader<online::LinkedPlayer>::read(const Value& v) {
  return online::read_with<online::LinkedPlayer>(v, online::read_linked);
}
Read<online::ClaimedAway> Reader<online::ClaimedAway>::read(const Value& v) {
  return online::read_with<online::ClaimedAway>(v, online::read_claimed);
}
Read<online::VaruProfile> Reader<online::VaruProfile>::read(const Value& v) {
  return online::read_with<online::VaruProfile>(v, online::read_profile);
}

}  // namespace varu::core::json
