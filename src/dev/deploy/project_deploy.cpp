/*
 * Takes one linked project to one server: builds it if asked, finds its jar, marks the server's
 * log, places the jar, then reloads or restarts and gathers what was logged since the mark. The
 * order carries meaning: the jar is looked for after the build, and the mark is set before the
 * server gets the new jar. Failing to open the folder or place the jar ends the deploy with an
 * error, while a failed build is an outcome in the result and a failed reload turns into a
 * restart. `LinkedProjectDeployer` adds its own limits to this and prepares the runs started by a
 * watch.
 */
#include "dev/deploy/project_deploy.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "base/ascii.h"
#include "base/unique_fd.h"
#include "core/async/wait.h"
#include "core/command_error.h"
#include "core/http/factories.h"
#include "core/ignore.h"
#include "core/log.h"
#include "core/util/random_token.h"
#include "core/util/time.h"
#include "core/util/utf8.h"
#include "dev/deploy/deploy_run_events.h"
#include "dev/deploy/project_build.h"
#include "dev/manager/lifecycle.h"
#include "dev/manager/linked_projects.h"
#include "dev/manager/registry.h"
#include "dev/manager/server_log.h"
#include "dev/mcp/steward.h"
#include "dev/process/server_files.h"
#include "dev/process/steward_slot.h"
#include "dev/records/folder_trust.h"
#include "dev/records/jar_descriptors.h"
#include "dev/records/server_folder.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

using core::async::Clock;
using Json = nlohmann::ordered_json;

constexpr std::string_view kTarget = "varu_dev::deploy";

// The calendar time now on the runtime's clock, as a deploy is stamped.
std::string stamp_now() { return core::rfc3339_from_unix_ms(core::unix_ms_at(Clock::current().wall())); }

// Measured on the runtime's clock; gives 0 when that clock hasn't moved on, so the unsigned result
// can't wrap.
std::uint64_t ms_since(Clock::time_point start) {
  const auto now = Clock::now();
  return now <= start ? 0
                      : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

// How the server runs, as the deploy tells the cases apart.
enum class RunKind { Here, Outside, Elsewhere, Stopped };

RunKind run_kind(const CurrentRun& run) {
  if (std::holds_alternative<CurrentAttached>(run)) return RunKind::Here;
  if (std::holds_alternative<CurrentRunning>(run)) return RunKind::Outside;
  if (std::holds_alternative<CurrentExternal>(run)) return RunKind::Elsewhere;
  return RunKind::Stopped;
}

// Can be null when the server has no Steward, so callers test it before use.
std::shared_ptr<StewardClient> steward_of(DevManager& manager, ServerEntry& entry) {
  return server_steward_endpoint(entry.steward, entry.config(), manager.dev_home() / "servers",
                                 core::shared_http_client());
}

// Which jars the project's glob gives, newest first.
std::vector<fs::path> project_jar_paths(const Project& project) {
  std::vector<fs::path> out;
  for (auto& j : list_project_jars(project.path, project.jar_glob)) out.push_back(std::move(j.path));
  return out;
}

// The problems after a reload or restart: from the held console, else
// through Steward's log since the mark, else none.
void collect_problems(DevManager& manager, ServerEntry& entry, DeployResult& result, const DeployLimits& limits) {
  // Asked again here and not passed in, because a restart has replaced the run that the deploy
  // began with.
  const CurrentRun now = current_run(manager, entry);
  if (const auto* held = std::get_if<CurrentAttached>(&now)) {
    auto found = console_problems(*entry.console, held->run, limits.problem_lines);
    result.problems = std::move(found.problems);
    result.exceptions = std::move(found.exceptions);
    return;
  }
  auto steward = steward_of(manager, entry);
  if (!steward) return;
  // Steward does the choosing: lines since the mark, at warn or above, up to the limit.
  const Json args{{"since", kDeployMark}, {"level", "warn"}, {"lines", limits.problem_lines}};
  auto log = steward_call_tool(*steward, "server_log", args, limits.log_call);
  // The jar is already in place by now, so a log that can't be read leaves the problems empty and
  // doesn't fail the deploy.
  if (!log) {
    core::log::debug(kTarget, "the log of {} couldn't be read through Steward: {}", entry.id, log.error().to_string());
    return;
  }
  result.problems = filtered_log_lines(log->text);
}

// Where a deploy places the jar: the held folder and the content folder in
// it ("" for an outside server's own plugins folder, held itself).
struct DeployTarget {
  core::FolderHandle folder;
  fs::path content;
};

core::Result<DeployTarget> open_deploy_target(const DevManager& manager, const ServerEntry& entry, bool trust_folder) {
  // For a server with files of its own this is the content folder, and the folder held is its
  // parent: "survival/plugins" gives a handle on survival and the content "plugins". The way from
  // one to the other is then walked through the handle.
  const fs::path dir = VARU_TRY(deploy_target_dir(manager, entry));
  if (std::holds_alternative<ExternalLocation>(entry.config().location)) {
    auto folder = VARU_TRY(core::FolderHandle::open_made(dir));
    return DeployTarget{std::move(folder), fs::path()};
  }
  auto folder = VARU_TRY(open_server_folder(dir.parent_path(), entry.record_folder));
  // The jar goes only into a folder others can't change, or one the user trusts.
  VARU_TRY_VOID(require_folder_trust(manager.dev_home(), folder, "deploy to this server", trust_folder));
  return DeployTarget{std::move(folder), dir.filename()};
}

}  // namespace

// Gives the path without opening or creating anything. An external server without a plugins folder
// set, or a server whose files folder isn't known, fails with `dev_deploy_unsupported`.
core::Result<fs::path> deploy_target_dir(const DevManager& manager, const ServerEntry& entry) {
  // A named copy, so that the pointer taken into its location stays valid to the end of the
  // function.
  const ServerConfig config = entry.config();
  if (const auto* external = std::get_if<ExternalLocation>(&config.location)) {
    if (external->plugins_dir) return fs::path(*external->plugins_dir);
    return core::fail(core::CoreError::area(
        "dev_deploy_unsupported", "The launcher can't reach this server's plugins folder: set it when adding the server."));
  }
  auto files = server_files_dir(config, manager.dev_home() / "servers");
  if (!files) {
    return core::fail(core::CoreError::area(
        "dev_deploy_unsupported", "The launcher can't reach this server's plugins folder: set it when adding the server."));
  }
  return *files / (config.kind == ServerKind::Fabric ? "mods" : "plugins");
}

// Recognises the warnings a server prints about offline mode, so that they aren't reported as
// problems of the deployed plugin. A phrase may stand anywhere in the line, so a time or level in
// front doesn't matter.
bool offline_banner_line(std::string_view line) {
  static constexpr std::string_view kPhrases[] = {
      "SERVER IS RUNNING IN OFFLINE/INSECURE MODE",
      "will make no attempt to authenticate usernames",
      "opens up the ability for hackers to connect with any username",
      "set \"online-mode\" to \"true\"",
  };
  for (auto phrase : kPhrases) {
    if (line.find(phrase) != std::string_view::npos) return true;
  }
  // The proxy's security page, on whichever host its documentation lives.
  const auto page = line.find("/velocity/security");
  if (page == std::string_view::npos) return false;
  // The page counts only as part of a web address: the nearest "://" before it must be joined to
  // it without a space or tab. A line with an address, a space and then the bare path isn't
  // matched.
  const auto scheme = line.rfind("://", page);
  return scheme != std::string_view::npos &&
         line.substr(scheme + 3, page - scheme - 3).find_first_of(" \t") == std::string_view::npos;
}

std::vector<std::string> filtered_log_lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Blank lines and the offline banner are dropped. A last line without a line feed still
    // counts, since the loop breaks only after this.
    if (!core::trim_unicode(line).empty() && !offline_banner_line(line)) out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

ConsoleProblems console_problems(const ConsoleStore& store, const std::shared_ptr<AttachedRun>& run,
                                 std::size_t most) {
  ConsoleProblems out;
  // Without a mark this starts at 0, so the whole stored console is looked at.
  const std::uint64_t mark = store.mark(std::string(kDeployMark)).value_or(0);
  const std::vector<ConsoleLine> lines = store.lines_from(mark);
  // Walks from the newest line back, so the cap drops the oldest problems. With `most` at 2 and
  // warnings A, B, C it takes C and B, and the reversal afterwards gives B, C.
  for (auto it = lines.rbegin(); it != lines.rend() && out.problems.size() < most; ++it) {
    if (it->seq < mark) break;
    // A line whose level isn't known is skipped, as is one below warn.
    if (!it->level || *it->level < LogLevel::Warn || offline_banner_line(it->text)) continue;
    out.problems.push_back(it->text);
  }
  std::ranges::reverse(out.problems);
  // Exceptions come from the run and not from the stored lines, so without a run they stay empty.
  if (run) out.exceptions = problems_since({run}, mark);
  return out;
}

core::Result<DeployResult> deploy_project(DevManager& manager, const std::shared_ptr<ServerEntry>& entry,
                                          const Project& project, const std::string& trigger,
                                          const DeployOptions& options, const DeployLimits& limits) {
  const Clock::time_point start = Clock::now();
  // Stamped as it begins (a failed build keeps that time), and again when its
  // jar is placed, after a build that may have taken long.
  DeployResult result{.server_id = entry->id, .project_id = project.id, .trigger = trigger, .at = stamp_now()};

  // Both are needed: a project without a build command goes straight to the jar it already has.
  if (options.build && project.build_command) {
    // A cancelled build leaves the function here as an error. A build that failed comes back as a
    // step and is handled below, before a jar is looked for or the server is touched.
    result.build = VARU_TRY(run_project_build(*project.build_command, project.path, limits.build, limits.build_lines,
                                              options.cancel, options.build_lines));
    if (!result.build->ok) {
      result.outcome = DeployOutcome::BuildFailed;
      result.ms = ms_since(start);
      return result;
    }
  }

  // A deploy stopped once its build ended places nothing.
  if (options.cancel && options.cancel->is_cancelled()) return core::fail(core::CoreError::cancelled());

  const DeployableJar jar = VARU_TRY(find_deployable_jar(project.path, project.jar_glob, project_jar_paths(project)));
  result.jar = core::utf8_lossy(jar.jar.filename().string());
  result.plugin = jar.plugin;

  // Opened before the mark and the copy, so a folder that can't be reached or isn't trusted stops
  // the deploy while the server is unchanged.
  const DeployTarget target = VARU_TRY(open_deploy_target(manager, *entry, options.trust_folder));

  // Taken once, before the jar is placed, and used for the later choices, so the deploy acts on
  // the state it found.
  const RunKind kind = run_kind(current_run(manager, *entry));
  const auto steward = steward_of(manager, *entry);
  // The mark has to come before the reload or restart, or the first lines about the new jar would
  // fall before it. A held console is marked directly; a server running without one is marked
  // through Steward, and a failure there is just logged, because the mark serves the report and
  // not the deploy.
  if (kind == RunKind::Here) {
    entry->console->set_mark(std::string(kDeployMark));
  } else if ((kind == RunKind::Outside || kind == RunKind::Elsewhere) && steward) {
    auto marked = steward_call_tool(*steward, "server_log_mark", Json{{"name", kDeployMark}}, limits.mark_call);
    if (!marked) core::log::debug(kTarget, "the deploy mark of {} wasn't set: {}", entry->id, marked.error().to_string());
  }

  result.replaced = VARU_TRY(install_plugin_jar(target.folder, target.content, jar.jar, jar.plugin.name));
  result.at = stamp_now();

  // Nothing is running that could load the jar, so there is no reload, no wait and no log to read.
  if (kind == RunKind::Stopped) {
    result.ms = ms_since(start);
    return result;
  }

  // Restart is the fallback: each branch below that can't reload leaves a note saying why, and
  // only a reload that succeeded clears the flag. The checks on the jar come first, so Steward is
  // asked only about a plugin that could be reloaded.
  bool restart = true;
  if (!result.replaced) {
    result.note = "A new plugin: restarted to load it";
  } else if (jar.plugin.descriptor != DescriptorKind::Bukkit) {
    result.note = "Paper plugins and server mods can't be reloaded: restarted";
  } else if (!steward) {
    result.note = "No Steward on this server: restarted instead";
  } else if (!steward_has_tool(*steward, "server_reload_plugin")) {
    result.note = "Steward can't reload plugins here (no PlugMan): restarted instead";
  } else {
    const Json args{{"plugin", jar.plugin.name}, {"wait_ms", limits.reload_wait_ms}};
    auto reloaded = steward_call_tool(*steward, "server_reload_plugin", args, limits.reload_call);
    // Two failures are told apart: the call itself failing, whose message goes into the note, and
    // the tool answering with an error, whose text is kept in `reload_output`. Both lead to a
    // restart.
    if (!reloaded) {
      result.note = fmt::format("Steward's reload failed: {}", core::error_user_message(reloaded.error()));
    } else {
      result.reload_output = reloaded->text;
      if (reloaded->is_error) {
        result.note = "Steward couldn't reload it (see reloadOutput)";
      } else {
        restart = false;
        result.outcome = DeployOutcome::Reloaded;
      }
    }
  }

  if (restart) {
    // A server in an external location isn't restarted from here; the result says that a restart
    // is needed.
    if (kind == RunKind::Elsewhere) {
      result.outcome = DeployOutcome::RestartNeeded;
    } else {
      {
        // Held only around the restart. The inner block releases it before the settling wait, so
        // other operations on this server aren't kept waiting by that.
        auto guard = entry->operation_lock.lock(core::async::Until::forever());
        VARU_TRY(restart_server_now(manager, entry, false, true));
      }
      // Everything the new run logged counts.
      const CurrentRun after = current_run(manager, *entry);
      // Moves the mark to the first line of the new run. If it stood at 500 and the new run starts
      // at 620, what the old run logged while stopping, 500 to 619, no longer counts as a problem
      // of this deploy.
      if (const auto* held = std::get_if<CurrentAttached>(&after))
        entry->console->set_mark_at(std::string(kDeployMark), held->run->start_seq());
      result.outcome = DeployOutcome::Restarted;
    }
  }

  // Gives the server time to log what goes wrong with the new jar; reading at once would miss late
  // warnings.
  core::ignore(core::async::sleep_for(limits.settle), "a nap with no token ends only at its time");
  collect_problems(manager, *entry, result, limits);
  result.ms = ms_since(start);
  return result;
}

core::Result<DeployResult> LinkedProjectDeployer::deploy(DevManager& manager, const std::shared_ptr<ServerEntry>& entry,
                                                         const Project& project, const std::string& trigger,
                                                         const DeployOptions& options) {
  return deploy_project(manager, entry, project, trigger, options, limits_);
}

// Starts no deploy itself: it returns the object that carries one out and reports its events. The
// server id is copied into a string because the view may not outlive this call, and the random
// part of `run_id` keeps the runs of one watch apart.
std::unique_ptr<DeployRun> LinkedProjectDeployer::run_on_change(DevManager& manager, std::string_view server_id,
                                                                const std::string& project_id, bool build,
                                                                const core::async::CancelToken& cancel) {
  return std::make_unique<LinkedDeployEvents>(manager, LinkedDeployRun{.server_id = std::string(server_id),
                                                                       .project_id = project_id,
                                                                       .build = build,
                                                                       .run_id = "watch-" + core::random_hex_token(6),
                                                                       .trigger = "watch",
                                                                       .cancel = cancel});
}

}  // namespace varu::dev
