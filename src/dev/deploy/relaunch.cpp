/*
 * Works in two passes over the launcher instances that take the built mod. The first picks a jar
 * for each instance, installs it unless the run is dry, and records a ClientDeploy; an instance
 * whose game runs is queued when a relaunch was asked for. The second runs the launcher's tool
 * once for each queued instance and writes the outcome back into the recorded entry. An error in
 * the first pass ends the work at once, while failed relaunches are collected so that the
 * remaining games still get their turn.
 */
#include "dev/deploy/relaunch.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/command_error.h"
#include "core/util/real_path.h"
#include "core/util/utf8.h"
#include "dev/deploy/launcher_instances.h"
#include "dev/machine/cli.h"
#include "dev/process/process_table.h"
#include "dev/process/server_files.h"
#include "dev/process/step_runner.h"
#include "dev/deploy/server_reload.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

core::CoreError deploy_failed(std::string message) {
  return core::CoreError::area("dev_deploy_failed", std::move(message));
}

// The Minecraft version a jar's name is built for: the text after its first
// "+", less ".jar"; none when the name has no "+".
std::optional<std::string> plus_version(std::string_view name) {
  // The suffix goes first so that it can't end up in the version: "chat-2.0+1.21.4.jar" gives
  // "1.21.4". The first "+" splits, so "a+b+c.jar" gives "b+c". A name that doesn't end in ".jar"
  // has no version either.
  if (!name.ends_with(".jar")) return std::nullopt;
  name.remove_suffix(4);
  const auto plus = name.find('+');
  if (plus == std::string_view::npos) return std::nullopt;
  return std::string(name.substr(plus + 1));
}

// A running game to relaunch. It holds an index into `result.clients`, not a pointer, because that
// vector may reallocate while later instances are added.
struct Queued {
  std::size_t index;
  fs::path game_folder;
};

}  // namespace

bool game_runs_in(const fs::path& folder) {
  // Links are resolved before the lookup, so a folder reached through a link gets the key of its
  // real place.
  const fs::path real = core::canonical_or_given(folder);
  const ProcessTable table = process_table("java");
  const auto found = table.by_folder.find(folder_key(real));
  if (found == table.by_folder.end()) return false;
  // Being listed isn't enough: one of the folder's processes must still be alive, since a game can
  // end after the table was read.
  for (const auto& [pid, started] : found->second) {
    if (pid_alive(pid)) return true;
  }
  return false;
}

core::Status relaunch_after_deploy(DevManager& manager, const LoadedWorkspace& workspace,
                                   const DeployProject& project, const DeployRequest& request,
                                   WorkspaceDeployResult& result, DeployLines& lines, std::span<const BuiltJar> jars,
                                   const WorkspaceDeployLimits& limits) {
  // `jars` must not be empty, and the project needs at least one artifacts glob, because front()
  // is called on that list below.
  const BuiltJar& newest = newest_build(jars);
  const std::string newest_name = file_name_text(newest.path);
  const std::string stem = jar_base_name(newest_name);
  const std::string glob = project.artifacts.front();
  const fs::path home = launcher_data_folder(manager);
  const std::vector<LauncherInstance> instances =
      VARU_TRY(find_relaunch_instances(home / "instances", request.instance, stem));
  // The newest jar's name decides for the whole run. With a "+" in it, each instance needs a jar
  // of its own Minecraft version; without one, they all get the newest jar.
  const bool per_version = plus_version(newest_name).has_value();

  std::vector<Queued> queue;
  for (const LauncherInstance& instance : instances) {
    if (!instance.mods) {
      return core::fail(deploy_failed(fmt::format("no mods folder in {}", core::utf8_lossy(instance.folder.string()))));
    }
    const BuiltJar* chosen = &newest;
    if (per_version) {
      std::vector<BuiltJar> fitting;
      for (const BuiltJar& jar : jars) {
        // A jar whose name has no version never fits, as an empty optional equals no string.
        if (plus_version(file_name_text(jar.path)) == instance.game_version.value_or("")) fitting.push_back(jar);
      }
      if (fitting.empty()) {
        const std::string message =
            fmt::format("no {} jar for Minecraft {}, the version of {}, in {}", stem,
                        instance.game_version && !instance.game_version->empty() ? *instance.game_version : "?",
                        instance.id, glob);
        // With one instance nothing would be left to deploy, so this is an error. With several,
        // the instance is skipped without an entry and the others go on.
        if (instances.size() == 1) return core::fail(deploy_failed(message));
        push_step_line(lines, fmt::format("{}: {} keeps its own", message, instance.id));
        continue;
      }
      const BuiltJar& best = newest_build(fitting);
      // `fitting` holds copies that die with this block, so `chosen` is pointed at the jar of the
      // same path in `jars`. The search can't miss, since the copies came from there.
      chosen = &*std::ranges::find(jars, best.path, &BuiltJar::path);
    }
    const std::string file_name = file_name_text(chosen->path);
    push_step_line(lines, fmt::format("{} -> Varu Launcher instance {}", display_relative_path(chosen->path, workspace.folder),
                                      instance.id));
    ClientDeploy entry{.instance = instance.id, .jar = file_name};
    // The game's working folder is taken to be the one that holds "mods": for "x/minecraft/mods"
    // it is "x/minecraft". Both the process lookup and the path of the log start from it.
    const fs::path game_folder = instance.mods->has_parent_path() ? instance.mods->parent_path() : instance.folder;
    if (request.dry_run) {
      entry.running = game_runs_in(game_folder);
      if (entry.running && request.relaunch) push_step_line(lines, fmt::format("dry run: would relaunch {}", instance.id));
    } else {
      const ModWanted wanted{.base_name = stem, .mod_id = chosen->links.fabric_id};
      const auto removed = VARU_TRY(install_jar_in_instance(instance, wanted, chosen->path, *instance.mods, file_name));
      for (const std::string& name : removed) push_step_line(lines, fmt::format("removed the old {}", name));
      // Asked after the install, so a game that was started in the meantime still counts as
      // running with the old jar possibly loaded.
      entry.running = game_runs_in(game_folder);
      if (!entry.running) {
        push_step_line(lines, fmt::format("play {} in the Varu Launcher to load it (varu client launch {})", instance.id,
                                          instance.id));
      } else if (!request.relaunch) {
        push_step_line(lines, fmt::format("Minecraft runs on {}: relaunch it to load the new {} (--relaunch)",
                                          instance.id, stem));
      } else {
        // The size is the index this instance's entry gets from the push_back below, so nothing
        // may be added to `clients` in between.
        queue.push_back({result.clients.size(), game_folder});
      }
    }
    result.clients.push_back(std::move(entry));
  }
  // A skipped instance is the only kind that leaves no entry without returning, so here not one
  // instance got a jar.
  if (result.clients.empty()) {
    return core::fail(
        deploy_failed(fmt::format("no {} jar for the Minecraft of any instance that has it, in {}", stem, glob)));
  }

  std::vector<std::string> failures;
  const std::string program = [&] {
    auto tool = cli_command_path_for(cli_binary_path(), home);
    return tool ? tool->string() : std::string("varu");
  }();
  for (const Queued& q : queue) {
    const std::string& id = result.clients[q.index].instance;
    const fs::path log = q.game_folder / "logs" / "latest.log";
    // Read before the relaunch, because Minecraft begins a new latest.log when it starts. Without
    // an address the game is relaunched with no server to join.
    const std::optional<std::string> address = last_server_address(read_log_from(log, 0));
    StepSpec step{.name = "relaunch", .argv = {program, "client", "relaunch", id}, .cwd = fs::current_path(), .env = {},
                  .timeout = limits.relaunch_tool};
    if (address) {
      step.argv.emplace_back("--server");
      step.argv.push_back(*address);
    }
    // The tool's own wait; the message for exit code 2 below names it as 2 minutes, so change both
    // together. `limits.relaunch_tool` bounds the whole step and has to be longer, or the step
    // times out before the tool can report that code.
    step.argv.emplace_back("--timeout");
    step.argv.emplace_back("120");
    auto run = run_step(step, workspace.id, {{"VARU_LAUNCHER_HOME", home.string()}}, {});
    if (!run) {
      const auto detail = core::error_detail(run.error());
      failures.push_back(fmt::format("relaunching {} through the Varu Launcher failed: {}", id,
                                     detail.value_or(core::error_user_message(run.error()))));
      continue;
    }
    if (run->timed_out) {
      failures.push_back(fmt::format("relaunching {} through the Varu Launcher took over {} s", id,
                                     limits.relaunch_tool.count()));
    } else if (run->exit_code == 0) {
      push_step_line(lines, fmt::format("relaunched {}{}", id, address ? fmt::format(", joining {}", *address) : ""));
      result.clients[q.index].relaunched = true;
    } else if (run->exit_code == 2) {
      // Exit code 2 counts as a relaunch, not a failure: the entry is marked and the player is
      // pointed to the log.
      push_step_line(lines, fmt::format("relaunched {}, but it didn't get to {} within 2 minutes: look at {}", id,
                                        address.value_or("the title screen"), core::utf8_lossy(log.string())));
      result.clients[q.index].relaunched = true;
    } else {
      // The tool's output is shown only for the other exit codes, where it may explain the
      // failure; blank lines are dropped.
      for (const std::string& line : run->output) {
        if (!core::trim_unicode(line).empty()) push_deploy_line(lines, line);
      }
      failures.push_back(fmt::format("relaunching {} through the Varu Launcher failed", id));
    }
  }
  if (!failures.empty()) return core::fail(deploy_failed(fmt::format("{}", fmt::join(failures, "; "))));
  return {};
}

}  // namespace varu::dev
