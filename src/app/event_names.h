// Every event the back end sends to the front end, by the name the page
// listens under. The page's own list (`web/src/lib/eventnames.ts`) is tested
// against this one: a name the page listens to that isn't here fails.
#pragma once

#include <array>
#include <string_view>

namespace varu::app {

inline constexpr std::array<std::string_view, 38> kEventNames = {
    "task",            // a task record changed (core's task list)
    "instance_state",  // the game's events
    "instances_changed",
    "game_log",
    "game_exit",
    "server_time_changed",
    "launch_refused",  // the play pipeline
    "launch_blocked",
    "launch_notice",
    "servers_changed",   // the launcher's server list
    "accounts_changed",  // the application's own events
    "varu_account_changed",
    "deep_link",
    "login_device_code",    // a Microsoft sign-in's device code
    "screenshots_changed",  // the watchers of an instance's folders
    "mods_changed",
    "modpack_updates",         // the periodic modpack check's result
    "security_rules_changed",  // the signed documents' refresh
    "update_status",           // the launcher's self-update
    "file_drop",               // files dropped on the window (the desktop layer)
    "close_asked",             // a close or quit waits for the page's edit (the window's close guard)
    "dev_client_frame",        // a test client's live view (the page's channel of a watch)
    "dev_server_state",        // the dev host's bench events, relayed as the host sends them
    "dev_log",
    "dev_stats",
    "dev_exception",
    "dev_deploy",
    "dev_servers_changed",
    "dev_mcp_call",
    "dev_client_state",
    "dev_client_stats",
    "dev_clients_changed",
    "dev_action",
    "dev_workspaces_changed",
    "dev_test",
    "dev_share",
    "dev_cli_changed",   // the command-line tool's status
    "dev_host_changed",  // the relay streams from another dev host than before
};

// True for a name in `kEventNames`.
constexpr bool is_event_name(std::string_view name) {
  for (std::string_view n : kEventNames)
    if (n == name) return true;
  return false;
}

}  // namespace varu::app
