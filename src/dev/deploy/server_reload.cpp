/*
 * Carries a built jar from the plugin folder into the servers that use it. place_deployed_jar
 * places the jars, then take_new_build walks the servers in order, decides a step for each and
 * hands it to reload_plugins or restart_after_deploy. They append to one shared result and line
 * list, so what was done before a failure stays reported, and the first failure ends the walk with
 * the later servers untouched. Both ways of taking the build finish by searching the server's
 * latest.log for problems of the placed plugins. A dry run makes the same decisions but stops
 * before a server is reloaded or restarted.
 */
#include "dev/deploy/server_reload.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <system_error>
#include <variant>

#include "core/async/wait.h"
#include "core/command_error.h"
#include "core/http/factories.h"
#include "core/ignore.h"
#include "core/util/fs.h"
#include "core/util/time.h"
#include "core/util/utf8.h"
#include "dev/console/logs.h"
#include "dev/deploy/plugin_folders.h"
#include "dev/manager/lifecycle.h"
#include "dev/manager/registry.h"
#include "dev/manager/server_console.h"
#include "dev/manager/server_status.h"
#include "dev/manifest/manifest_lookups.h"
#include "dev/mcp/steward.h"
#include "dev/process/rcon.h"
#include "dev/process/steward_slot.h"

namespace varu::dev {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Counted in characters by cut_reply, not in bytes, so a shortened reply can still be longer than
// 300 bytes.
constexpr std::size_t kConsoleReplyChars = 300;

core::CoreError deploy_failed(std::string message, std::optional<std::string> detail = std::nullopt) {
  return core::CoreError::area("dev_deploy_failed", std::move(message), {}, std::move(detail));
}

// Both callers test the pointer and treat null as a server without a usable Steward.
std::shared_ptr<StewardClient> steward_of(DevManager& manager, ServerEntry& entry) {
  return server_steward_endpoint(entry.steward, entry.config(), manager.dev_home() / "servers",
                                 core::shared_http_client());
}

// The search resumes behind the inserted text, so a replacement that contains the pattern itself
// isn't expanded again. `what` must not be empty: find would match at every position and the loop
// wouldn't end.
std::string replace_all(std::string text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// The last line of a text ("\r" before the line feed dropped); empty when
// there is none.
std::string last_line(std::string_view text) {
  const auto lines = split_lines(text);
  return lines.empty() ? std::string() : lines.back();
}

// The first `n` characters (code points) of a text, "…" after them when
// there were more.
std::string cut_reply(const std::string& text, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and aren't counted.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Tested before counting, so the cut falls on the first byte of character n + 1 and a text of
    // exactly n characters comes back whole. With n = 2, "añb" reaches the test at byte 3 and
    // gives "añ…".
    if (chars == n) return text.substr(0, i) + "\u2026";
    ++chars;
  }
  return text;
}

// A log that doesn't exist yet counts as empty, so a later read from this mark takes in the whole
// file.
std::uint64_t file_size_or_zero(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

// The first method the server offers.
std::optional<ReloadVia> offered_method(DevManager& manager, ServerEntry& entry, std::span<const ReloadVia> methods,
                                        std::span<const PluginEntry> entries) {
  // The order of `methods` is the preference. With Steward before PlugMan, a server whose Steward
  // lacks the tool still gets PlugMan if its jar is in the folder. ReloadRestart asks nothing of
  // the server and is taken at once, so methods listed after it aren't reached.
  for (const ReloadVia& m : methods) {
    if (const auto* steward = std::get_if<ReloadSteward>(&m)) {
      auto client = steward_of(manager, entry);
      if (client && steward_has_tool(*client, steward->tool)) return m;
    } else if (const auto* plugman = std::get_if<ReloadPlugman>(&m)) {
      if (folder_has_jar(entries, plugman->jar)) return m;
    } else {
      return m;
    }
  }
  return std::nullopt;
}

std::string plugman_reply_rcon(std::string_view answer) {
  // Owned strings, because the split lines live only as long as the loop and the join comes after
  // it. plugman_reply_console can keep views, since its caller holds the lines.
  std::vector<std::string> parts;
  for (const std::string& line : split_lines(strip_format_codes(answer))) {
    const std::string_view trimmed = core::trim_unicode(line);
    // Format codes are gone by now, so a line of nothing but codes and spaces is dropped too.
    // "Reloading Foo", a blank line and "  Done" become "Reloading Foo Done".
    if (!trimmed.empty()) parts.emplace_back(trimmed);
  }
  return fmt::format("{}", fmt::join(parts, " "));
}

std::string plugman_reply_console(const std::vector<std::string>& lines) {
  std::vector<std::string_view> parts;
  for (const std::string& line : lines) {
    // Cuts a log prefix up to and including the first "]: ", which is three characters long:
    // "[12:00:00 INFO]: Reloaded Foo" gives "Reloaded Foo". A line without the marker is kept
    // whole.
    const auto at = line.find("]: ");
    parts.push_back(at == std::string::npos ? std::string_view(line) : std::string_view(line).substr(at + 3));
  }
  return cut_reply(fmt::format("{}", fmt::join(parts, " | ")), kConsoleReplyChars);
}

// Reloads the plugins one at a time in plugin_names order and returns at the first failure: those
// before it have been reloaded, those after it aren't asked. `plan` has to be a Steward or PlugMan
// method, because neither branch handles ReloadRestart; take_new_build filters that one out.
core::Status reload_plugins(DevManager& manager, const DeployServer& server, const ReloadVia& plan,
                            bool dry_run, const PlacedJars& placed, WorkspaceDeployResult& result,
                            DeployLines& lines, const WorkspaceDeployLimits& limits) {
  ServerEntry& entry = *server.entry;
  const fs::path log = server.link.folder / "logs" / "latest.log";
  // Taken before the first reload, so the check at the end reads only what the log gained since
  // and doesn't blame older problems on this build.
  const std::uint64_t mark = file_size_or_zero(log);
  for (const std::string& name : placed.plugin_names) {
    if (const auto* steward = std::get_if<ReloadSteward>(&plan)) {
      if (dry_run) {
        push_step_line(lines, fmt::format("dry run: would reload {} on {} through Steward's {}", name, entry.id,
                                          steward->tool));
        continue;
      }
      // Looked up again for each plugin, as time and earlier reloads lie between the choice of the
      // method and this call.
      auto client = steward_of(manager, entry);
      if (!client) return core::fail(deploy_failed(fmt::format("{}'s Steward went away: rerun with --restart", entry.id)));
      // Pairs with string keys make a JSON object, here {"plugin": "Foo", "wait_ms": 2000} for the
      // plugin Foo.
      const Json args{{"plugin", name}, {"wait_ms", 2000}};
      auto reply = steward_call_tool(*client, steward->tool, args, limits.steward_reload);
      if (!reply) {
        return core::fail(deploy_failed(fmt::format("Steward's {} on {} failed: {}", steward->tool, entry.id,
                                                    core::error_user_message(reply.error()))));
      }
      // A call that went through can still carry a refusal by the tool, so this is tested apart
      // from the failed call above.
      if (reply->is_error) {
        return core::fail(deploy_failed(
            fmt::format("{}: Steward couldn't reload {}: {}", entry.id, name, last_line(reply->text))));
      }
      push_step_line(lines, fmt::format("{}: {}", entry.id, last_line(reply->text)));
    } else if (const auto* plugman = std::get_if<ReloadPlugman>(&plan)) {
      // Filled in before the dry run test, so a dry run shows the exact command.
      const std::string command = replace_all(plugman->command, "{plugin}", name);
      if (dry_run) {
        push_step_line(lines, fmt::format("dry run: would run {} on {}", command, entry.id));
        continue;
      }
      const ServerConfig config = entry.config();
      // Only a starting value: both branches below store a reply or an error over it.
      core::Result<std::string> reply = "";
      if (rcon_target(config)) {
        auto answer = rcon_command(entry.rcon, config, command);
        if (answer) reply = plugman_reply_rcon(*answer);
        else reply = core::fail(std::move(answer.error()));
      } else {
        // No line is known to mark the end of PlugMan's answer, so `until` stays unset and the
        // wait is left to the total and quiet limits.
        const ConsoleRequest request{.command = command,
                                     .until = std::nullopt,
                                     .timeout_ms = static_cast<std::uint64_t>(limits.console_total.count()),
                                     .quiet_ms = static_cast<std::uint64_t>(limits.console_quiet.count())};
        auto answer = console_command(manager, entry.id, request);
        if (answer) reply = plugman_reply_console(answer->lines);
        else reply = core::fail(std::move(answer.error()));
      }
      if (!reply) {
        return core::fail(deploy_failed(fmt::format("RCON to {} failed: reload by hand, or rerun with --restart", entry.id),
                                        core::error_user_message(reply.error())));
      }
      push_step_line(lines, fmt::format("{}: {}: {}", entry.id, command, *reply));
    }
  }
  if (dry_run) return {};
  // Gives the server time to write about the reloads before its log is read from the mark. A dry
  // run has returned by now, having caused nothing to look for.
  core::ignore(core::async::sleep_for(limits.log_check), "a nap with no token ends only at its time");
  report_log_problems(read_log_from(log, mark), placed.plugin_names, result, lines);
  return {};
}

}  // namespace

std::string read_log_from(const fs::path& path, std::uint64_t offset) {
  auto bytes = core::read_whole_file(path, std::numeric_limits<std::uint64_t>::max());
  if (!bytes) return {};
  // A file shorter than the offset was started anew since the mark was taken, so the mark means
  // nothing and the whole text is kept. With offset 100, a file of 130 bytes gives its last 30,
  // one of 100 gives nothing and one of 40 gives all 40.
  if (offset <= bytes->size()) bytes->erase(0, offset);
  // Converted after the cut, because the offset counts raw bytes and replacing invalid ones can
  // change the length.
  return core::utf8_lossy(*bytes);
}

// The joined text serves the deploy's lines and tells whether the action exists; it isn't run from
// here, so words with spaces get no quotes. A "{id}" in it is still open and is filled in for each
// server later.
std::optional<std::string> workspace_step_command(const LoadedWorkspace& workspace, bool rebuild) {
  const auto name = rebuild ? rebuild_action_name(workspace.manifest) : setup_action_name(workspace.manifest);
  if (!name) return std::nullopt;
  auto action = find_workspace_action(workspace, *name);
  if (!action) return std::nullopt;
  return fmt::format("{}", fmt::join((*action)->run, " "));
}

core::Status restart_after_deploy(DevManager& manager, const DeployServer& server, DeployMode step, bool dry_run,
                                  const std::optional<std::string>& setup, const std::optional<std::string>& rebuild,
                                  const LoadedWorkspace& workspace, std::span<const std::string> names,
                                  WorkspaceDeployResult& result, DeployLines& lines) {
  const std::string& id = server.entry->id;
  // Stays empty for a plain restart and for a setup or force step whose action is missing. It is
  // only shown; `step` decides below what is done.
  std::optional<std::string> command;
  if (step == DeployMode::Setup && setup) command = replace_all(*setup, "{id}", id);
  if (step == DeployMode::Force && rebuild) command = replace_all(*rebuild, "{id}", id);
  // With no command this shows a plain restart, the same outcome the fallback below gives a real
  // run.
  if (dry_run) {
    push_step_line(lines, command ? fmt::format("dry run: would run {} then varu dev restart {}", *command, id)
                                  : fmt::format("dry run: would run varu dev restart {}", id));
    return {};
  }
  if ((step == DeployMode::Setup || step == DeployMode::Force) && !command) {
    push_step_line(lines, fmt::format("{}: the workspace {} has no {} action: a plain restart", id, workspace.id,
                                      step == DeployMode::Setup ? "setup" : "rebuild"));
    // Lowered here so that the code below asks for neither a setup start nor a rebuild that the
    // workspace doesn't define.
    step = DeployMode::Restart;
  }
  push_step_line(lines, command ? fmt::format("restarting {} after {}", id, *command) : fmt::format("restarting {}", id));

  // The result type needs some value at first; both branches replace this one.
  core::Result<ServerInfo> info = core::fail(core::CoreError::cancelled());
  if (step == DeployMode::Setup) {
    // The lambda gives VARU_TRY a function of its own to return from, so an error lands in `info`
    // and gets the "didn't come back" message instead of leaving the whole step.
    info = [&]() -> core::Result<ServerInfo> {
      const auto entry = VARU_TRY(find_dev_server(manager, id));
      // Held from the stop to the end of the start, so no other holder of this lock can act on the
      // server in between. The wait for it has no time limit.
      auto guard = entry->operation_lock.lock(core::async::Until::forever());
      const StopPlan plan = stop_plan(*entry);
      VARU_TRY(stop_process(manager, entry, std::chrono::seconds(plan.timeout_s)));
      // The last start's options are reused so the server returns as it was run before. The three
      // fields set below override them: a rebuild asked for last time isn't repeated, and waiting
      // is switched on because the lines below report the server as up.
      StartOptions options = entry->last_start_options().value_or(StartOptions{});
      options.setup = true;
      options.rebuild = false;
      options.wait = true;
      return start_and_refresh(manager, entry, options);
    }();
  } else {
    // A force step without a rebuild action was lowered to Restart above and so passes false here.
    info = restart_server(manager, id, step == DeployMode::Force);
  }
  if (!info) {
    return core::fail(deploy_failed(fmt::format("{} didn't come back: varu dev logs {} -n 80", id, id),
                                    core::error_user_message(info.error())));
  }
  // The time is left out when it isn't known; a startup_ms of 12340 shows as " (12.3 s)".
  push_step_line(lines, fmt::format("{} is up in the dev host{}", id,
                                    info->startup_ms ? fmt::format(" ({:.1f} s)", *info->startup_ms / 1000.0) : ""));
  // Read from offset 0, unlike after a reload: the restarted server's latest.log is taken to
  // belong wholly to this start.
  report_log_problems(read_log_from(server.link.folder / "logs" / "latest.log", 0), names, result, lines);
  return {};
}

// Asks of each server, in this order, whether its folder uses the jar, whether it runs, whether it
// already has this build, and which step fits. A server that uses the jar gets its entry in
// `result` before the step is carried out, so one whose reload fails is still listed with the step
// that was tried.
core::Status take_new_build(DevManager& manager, const LoadedWorkspace& workspace, const PluginsSpec& plugins,
                            const DeployRequest& request, const PlacedJars& placed, WorkspaceDeployResult& result,
                            DeployLines& lines, const WorkspaceDeployLimits& limits) {
  const std::optional<std::string> setup = workspace_step_command(workspace, false);
  const std::optional<std::string> rebuild = workspace_step_command(workspace, true);
  const std::vector<ReloadVia> methods = reload_methods(plugins);
  std::vector<std::string> not_running;
  DeployFolders held(workspace.folder, placed.servers);

  for (const DeployServer& server : placed.servers) {
    ServerEntry& entry = *server.entry;
    const std::vector<PluginEntry> entries = list_plugin_folder(held, server.link.folder / placed.folder_name);
    // A server uses the build when its folder leads to a replaced jar, or
    // holds the new one itself (a copy placed under a new name).
    if (!folder_links_any(entries, placed.real_paths) && !folder_links_any(entries, placed.placed_paths)) continue;
    if (std::holds_alternative<CurrentNone>(current_run(manager, entry))) {
      not_running.push_back(entry.id);
      result.servers.push_back({.server = entry.id, .step = "stopped"});
      continue;
    }
    // Only a deploy that placed nothing new and names no mode may skip a running server; a mode in
    // the request counts as a wish to act anyway.
    if (!placed.placed && !request.mode) {
      const ServerInfo info = server_status_record(manager, entry, std::nullopt);
      const auto started = info.started_at ? core::parse_rfc3339(*info.started_at) : std::nullopt;
      // The start time is brought down to whole seconds to compare with `newest`, and a jar from
      // the same second counts as not yet loaded. A start at 5900 ms becomes 5, so newest 4 is
      // current and newest 5 is not. With no readable start time the server isn't skipped.
      if (started && placed.newest < core::unix_ms_of(*started) / 1000) {
        push_step_line(lines, fmt::format("{} already runs this build", entry.id));
        result.servers.push_back({.server = entry.id, .step = "current"});
        continue;
      }
    }
    const std::optional<ReloadVia> plan = offered_method(manager, entry, methods, entries);
    std::vector<JarLinks> dependents;
    // Covers every entry of the folder, the deployed plugins' own jars included.
    for (const PluginEntry& e : entries) dependents.push_back(read_jar_links(e.path));
    const ReloadStep step =
        choose_reload_step(request.mode, placed.name_changed, placed.plugin_names, plugins.no_reload, plan,
                           server.link.kind == ServerKind::Velocity, methods, dependents);
    const std::string step_name(deploy_mode_name(step.step));
    push_step_line(lines, fmt::format("{}: {}{}", entry.id, step_name,
                                      step.reason ? fmt::format(" ({})", *step.reason) : std::string()));
    result.servers.push_back({.server = entry.id, .step = step_name, .reason = step.reason});

    if (step.step == DeployMode::Reload) {
      // A pointer rather than a copied optional: GCC's optimiser warns of
      // the copy's variant index as maybe uninitialised.
      const ReloadVia* use = plan && !std::holds_alternative<ReloadRestart>(*plan) ? &*plan : nullptr;
      // Covers a reload step for which offered_method gave nothing or a restart: the first listed
      // method that isn't a restart is tried without asking whether the server offers it. The
      // pointer leads into `plan` or `methods`, which both outlive its use.
      if (!use) {
        for (const ReloadVia& m : methods) {
          if (!std::holds_alternative<ReloadRestart>(m)) {
            use = &m;
            break;
          }
        }
      }
      if (use) {
        VARU_TRY(reload_plugins(manager, server, *use, request.dry_run, placed, result, lines, limits));
        continue;
      }
      // Reached when `methods` lists no way to reload, which leaves a plain restart.
      VARU_TRY(restart_after_deploy(manager, server, DeployMode::Restart, request.dry_run, setup, rebuild, workspace,
                                    placed.plugin_names, result, lines));
      continue;
    }
    VARU_TRY(restart_after_deploy(manager, server, step.step, request.dry_run, setup, rebuild, workspace,
                                  placed.plugin_names, result, lines));
  }

  if (!not_running.empty()) {
    std::string suffix;
    // One line speaks for several servers, so the id is shown as a placeholder: a setup of "sh
    // link.sh {id}" appears as "sh link.sh <server>".
    if (placed.name_changed) {
      suffix = setup ? fmt::format(" after {} (the jar was renamed)", replace_all(*setup, "{id}", "<server>"))
                     : std::string(" (the jar was renamed: link the new one)");
    }
    push_step_line(lines, fmt::format("not running, they load it when they start{}: {}", suffix,
                                      fmt::join(not_running, " ")));
  }
  return {};
}

core::Status place_deployed_jar(DevManager& manager, const LoadedWorkspace& workspace, const PluginsSpec& plugins,
                                const BuiltJarIndex& built, const DeployRequest& request,
                                WorkspaceDeployResult& result, DeployLines& lines,
                                const WorkspaceDeployLimits& limits) {
  const PlacedJars placed = VARU_TRY(place_built_jars(manager, workspace, plugins, built, request, result, lines));
  // Nothing placed is a success, and no server is looked at.
  if (placed.placements.empty()) return {};
  return take_new_build(manager, workspace, plugins, request, placed, result, lines, limits);
}

}  // namespace varu::dev
