// The methods behind the control endpoint and the pieces they are made of:
// matching an instance or an account to the reference a tool gave, the
// quick-play target, the Steward mod's endpoint record, and the requests of
// `client_launch` and `client_stop`. The endpoint's frame puts the keys of
// every answer in ascending byte order (control_router.h).
//
//   client_status  {account, pid, running: [{gameDir, instance, name, pid,
//                   startedAt, state, stewardMcp}], version}
//   client_launch  {account, instance, ms, name, pid, ready, running,
//                   startedAt}
//   client_stop    {exitCode, instance, ms, name, stopped, wasRunning: true}
//                  or {cancelled, instance, name, wasRunning: false}
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "auth/records.h"
#include "core/error.h"
#include "core/json/document.h"
#include "core/json/params.h"
#include "desktop/app.h"
#include "game/launch/launch_options.h"

namespace varu::app {

struct InstanceRef {
  std::string id;
  std::string name;
  bool operator==(const InstanceRef&) const = default;
};

// The trimmed reference: the first instance with exactly that id, else the
// one instance with that name under ASCII case folding. None is
// `instance_not_found` (detail "instances: " and every id), several are
// `instance_ambiguous` (detail: their ids).
core::Result<InstanceRef> control_match_instance(std::span<const InstanceRef> list, std::string_view reference);

// The reference (already trimmed, not empty): the first account whose id or
// uuid equals it, else the first whose user name equals it under ASCII case
// folding; else `auth_account_not_found`.
core::Result<std::string> control_find_account(std::span<const auth::AccountInfo> accounts, std::string_view reference);

// Both trimmed; empty counts as not given. Both given is invalid input.
core::Result<std::optional<game::launch::QuickPlay>> control_server_or_world(const std::optional<std::string>& server,
                                                                              const std::optional<std::string>& world);

// {file, state, url} from "config/steward/client-mcp.json" of the game
// folder (its token stays out); null when the file can't be read as JSON.
core::json::ordered_json control_client_mcp(const std::filesystem::path& game_dir);

struct LaunchRequest {
  std::string instance;
  std::optional<std::string> server;
  std::optional<std::string> world;
  std::optional<std::string> account;
  bool wait_ready = false;
  std::optional<std::uint64_t> timeout_secs;  // 300 when not given
};

struct StopRequest {
  std::string instance;
  bool wait = true;
  std::optional<std::uint64_t> timeout_secs;  // 60 when not given
};

// An object, or an array read by position; a repeated key, a wrong type or
// a missing `instance` is invalid input "Invalid arguments: {}.".
core::Result<LaunchRequest> read_launch_request(const core::json::Params& params);
core::Result<StopRequest> read_stop_request(const core::json::Params& params);

core::Result<core::json::ordered_json> client_status(desktop::App& app);
core::Result<core::json::ordered_json> client_launch(desktop::App& app, const LaunchRequest& request);
core::Result<core::json::ordered_json> client_stop(desktop::App& app, const StopRequest& request);

}  // namespace varu::app
