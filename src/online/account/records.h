// The online account's records: the profile the service answers to "/me"
// and the account state the launcher keeps of it (`varu-account.json`, the
// change notice and the account view).
//
// Readers take keys with case, accept each multi-word key also in
// snake_case, skip unknown keys, refuse a field given twice ("duplicate
// field `{}`" naming the camelCase key) and fail whole. Writers use the
// camelCase keys in declared order and leave absent optional fields out.
// Equality is field by field, texts byte for byte, lists in order.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json/record.h"

namespace varu::online {

struct DiscordUser {
  std::string id;
  std::string username;
  std::optional<std::string> global_name;
  std::optional<std::string> avatar_url;
  bool operator==(const DiscordUser&) const = default;
};

struct VaruAccountInfo {
  std::string id;
  std::optional<std::string> email;
  std::string created_at;
  bool api_banned = false;
  bool notify_claims = false;
  std::optional<std::string> main_player_uuid;
  std::optional<DiscordUser> discord;
  bool operator==(const VaruAccountInfo&) const = default;
};

struct LinkedPlayer {
  std::string uuid;
  std::string username;
  std::string linked_at;
  bool operator==(const LinkedPlayer&) const = default;
};

struct ClaimedAway {
  std::string uuid;
  std::string username;
  std::string claimed_at;
  bool operator==(const ClaimedAway&) const = default;
};

struct VaruProfile {
  VaruAccountInfo account;
  std::vector<LinkedPlayer> players;
  std::vector<ClaimedAway> claimed_away;
  bool operator==(const VaruProfile&) const = default;
};

// The account state: what the front end shows of the online account.
struct VaruAccountState {
  bool available = false;  // the service address is present
  bool api_down = false;   // the last request got no usable answer
  bool signed_in = false;
  bool recovery = false;  // the sign-in may only connect a new Discord
  std::optional<VaruProfile> profile;
  bool operator==(const VaruAccountState&) const = default;
};

// The profile as a JSON value (the member `profile` of every state form).
nlohmann::ordered_json profile_json(const VaruProfile& profile);
// The state as a JSON value: the change notice's payload.
nlohmann::ordered_json account_state_json(const VaruAccountState& state);
// The state file's text: indented by two spaces, no final line break.
core::Result<std::string> account_state_file_text(const VaruAccountState& state);
// The account view: compact JSON appended to `out`. Fails only with the
// JSON writer's error (a text that isn't UTF-8).
core::Status write_varu_account_view(const VaruAccountState& state, std::string& out);

// A field of `read_spelled` and the second key its object form also takes
// (empty: none).
struct Spelled {
  core::json::Field field;
  std::string_view second = {};
};
// Reads a record whose object form takes each field under either key; a
// field given under both is a duplicate named by its first key. The array
// form knows the fields in order only.
core::json::ReadStatus read_spelled(const core::json::Value& v, std::string_view name,
                                    std::initializer_list<Spelled> spelled);

// A profile from the service's parsed reply; null fails.
core::json::Read<VaruProfile> read_varu_profile(const core::json::Value& v);
// The state file's form: an object of the five keys (a missing flag false,
// a missing or null profile none; `available` is read but the caller sets
// it) or an array of at most five in that order. The error is the
// reader's text, with line and column.
core::TextResult<VaruAccountState> parse_account_state_file(std::string_view text);

}  // namespace varu::online

template <>
struct varu::core::json::Reader<varu::online::DiscordUser> {
  static Read<varu::online::DiscordUser> read(const Value& v);
};
template <>
struct varu::core::json::Reader<varu::online::VaruAccountInfo> {
  static Read<varu::online::VaruAccountInfo> read(const Value& v);
};
template <>
struct varu::core::json::Reader<varu::online::LinkedPlayer> {
  static Read<varu::online::LinkedPlayer> read(const Value& v);
};
template <>
struct varu::core::json::Reader<varu::online::ClaimedAway> {
  static Read<varu::online::ClaimedAway> read(const Value& v);
};
template <>
struct varu::core::json::Reader<varu::online::VaruProfile> {
  static Read<varu::online::VaruProfile> read(const Value& v);
};
