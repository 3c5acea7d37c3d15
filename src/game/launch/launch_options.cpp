/*
 * Turns the `options` object of a launch request into `LaunchOptions`. `parse_launch_options`
 * reads the text as a document and hands its value to `read_launch_options`, whose record reader
 * calls a lambda for each of the two nested keys. Those pass the value on to `read_quick_play` and
 * `read_join`. An error from either ends the read, and no partly filled result is returned with
 * it.
 */
#include "game/launch/launch_options.h"

#include "core/json/record.h"

namespace varu::game::launch {
namespace json = core::json;

namespace {

// The fields are collected first and the kind decides afterwards which one must be there, so their
// order doesn't matter. A `world` given with "multiplayer" doesn't stand in for the address.
json::Read<QuickPlay> read_quick_play(const json::Value& v) {
  std::size_t kind = 0;
  std::optional<std::string> world, address;
  auto read_kind = [&](const json::Value& k) -> json::ReadStatus {
    auto r = json::read_variant(k, {"singleplayer", "multiplayer"});
    if (!r) return std::unexpected(std::move(r).error());
    // The index into the list of names above, 0 for "singleplayer" and 1 for "multiplayer";
    // reordering that list would break the test on `kind` below.
    kind = *r;
    return {};
  };
  VARU_TRY_VOID(json::read_record(v, {.name = "QuickPlay", .positional = false},
                                  {json::custom("kind", read_kind, true), json::field("world", world),
                                   json::field("address", address)}));
  if (kind == 0) {
    if (!world) return std::unexpected(v.error("missing field `world`"));
    return QuickPlay{QuickPlaySingleplayer{std::move(*world)}};
  }
  if (!address) return std::unexpected(v.error("missing field `address`"));
  return QuickPlay{QuickPlayMultiplayer{std::move(*address)}};
}

// An object with `src`, or the same as a one-element array (the record
// reader's positional form).
json::Read<JoinContext> read_join(const json::Value& v) {
  JoinContext join;
  VARU_TRY_VOID(json::read_record(v, {.name = "JoinContext"}, {json::field("src", join.src)}));
  return join;
}

}  // namespace

const QuickPlayMultiplayer* multiplayer_target(const LaunchOptions& options) {
  if (!options.quick_play) return nullptr;
  return std::get_if<QuickPlayMultiplayer>(&*options.quick_play);
}

json::Read<LaunchOptions> read_launch_options(const json::Value& value) {
  LaunchOptions out;
  auto quick = [&](const json::Value& v) -> json::ReadStatus {
    // An explicit null counts as an absent key, so `read_quick_play` isn't asked to read one.
    if (v.is_null()) {
      out.quick_play.reset();
      return {};
    }
    auto r = read_quick_play(v);
    if (!r) return std::unexpected(std::move(r).error());
    out.quick_play = std::move(*r);
    return {};
  };
  auto join = [&](const json::Value& v) -> json::ReadStatus {
    if (v.is_null()) {
      out.join.reset();
      return {};
    }
    auto r = read_join(v);
    if (!r) return std::unexpected(std::move(r).error());
    out.join = std::move(*r);
    return {};
  };
  VARU_TRY_VOID(json::read_record(value, {.name = "LaunchOptions", .positional = false},
                                  {json::custom("quickPlay", quick), json::custom("join", join),
                                   json::field("ignoreHealth", out.ignore_health),
                                   json::field("accountId", out.account_id)}));
  return out;
}

core::Result<LaunchOptions> parse_launch_options(std::string_view text) {
  return json::read_document(text, "launch options", read_launch_options);
}

}  // namespace varu::game::launch
