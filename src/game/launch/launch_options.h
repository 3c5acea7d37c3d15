// What a launch request asks for beyond the instance: where the game opens
// (quick play), the attribution of a join from the online catalogue, whether
// to skip the content health check, and the account to play with. The
// `launch` command, the control endpoint and the online play command all
// build one and hand it to the play pipeline, which hands it on to the
// launch driver.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.h"
#include "core/json/document.h"

namespace varu::game::launch {

// Open a single-player world at start.
struct QuickPlaySingleplayer {
  std::string world;
  bool operator==(const QuickPlaySingleplayer&) const = default;
};

// Join a server at start; the address may carry join parameters.
struct QuickPlayMultiplayer {
  std::string address;
  bool operator==(const QuickPlayMultiplayer&) const = default;
};

using QuickPlay = std::variant<QuickPlaySingleplayer, QuickPlayMultiplayer>;

// Where a join came from. Only `src` comes from the request; `ref` and `id`
// are filled from the joined-servers record before the launch.
struct JoinContext {
  std::optional<std::string> src;
  std::optional<std::string> ref;
  std::optional<std::string> id;
  bool operator==(const JoinContext&) const = default;
};

struct LaunchOptions {
  std::optional<QuickPlay> quick_play;  // "quickPlay"
  std::optional<JoinContext> join;      // "join"
  bool ignore_health = false;           // "ignoreHealth"
  std::optional<std::string> account_id;  // "accountId"
  bool operator==(const LaunchOptions&) const = default;
};

// The multiplayer address of the options' quick play, if that is one.
const QuickPlayMultiplayer* multiplayer_target(const LaunchOptions& options);

// Reads the `options` object of a launch request. Keys other than the four
// are ignored; a key given twice is "duplicate field `{}`". `quickPlay` is an
// object tagged by `kind` ("singleplayer" with `world`, "multiplayer" with
// `address`) or null; `join` is an object with `src`, or a one-element array
// holding `src`, or null.
core::json::Read<LaunchOptions> read_launch_options(const core::json::Value& value);
// The same from text, with errors as `CoreError::Json` for "launch options".
core::Result<LaunchOptions> parse_launch_options(std::string_view text);

}  // namespace varu::game::launch
