/*
 * Starts an instance's game process and hands back a LaunchedGame whose channels tell when the
 * game is up and when it has ended. launch() runs the stages in a fixed order: prepare_raced()
 * gets the instance installed and current, pre_start() makes the folders and environment and runs
 * the pre-launch command, assemble() builds the arguments, and start() edits game files, then
 * spawns and registers the process. One LaunchState passes through the later stages, which read
 * what earlier ones filled in. stop() ends a launch or a running game, and wait_exit() waits until
 * a launched game is up or gone.
 */
#include "game/launch/launch.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>

#include "core/async/blocking.h"
#include "core/async/runtime.h"
#include "core/command_error.h"
#include "core/ignore.h"
#include "core/log.h"
#include "core/security/date_order.h"
#include "core/security/document_store.h"
#include "core/task.h"
#include "core/util/child_process.h"
#include "core/util/fs.h"
#include "core/util/path_name.h"
#include "core/util/split.h"
#include "core/util/time.h"
#include "core/util/utf8.h"
#include "game/boost/agent_arg.h"
#include "game/install/install_task.h"
#include "game/install/pipeline.h"
#include "game/instance/console_log.h"
#include "game/instance/game_folders.h"
#include "game/instance/instance_config.h"
#include "game/instance/instance_ops.h"
#include "game/instance/instance_tasks.h"
#include "game/instance/join.h"
#include "game/instance/managed_record.h"
#include "game/launch/command.h"
#include "game/launch/environment.h"
#include "game/launch/fast_start.h"
#include "game/launch/hooks.h"
#include "game/launch/install_current.h"
#include "game/launch/join_address.h"
#include "game/launch/process.h"
#include "game/launch/reattach.h"
#include "game/launch/supervise.h"
#include "game/managed/managed_plan.h"
#include "game/managed/managed_update.h"
#include "game/prelaunch/asset_check.h"
#include "game/security/security_eval.h"
#include "game/state/game.h"

namespace varu::game::launch {
namespace {

constexpr std::string_view kTarget = "varu_game::launch";
constexpr std::string_view kHooksTarget = "varu_game::launch::hooks";
constexpr std::string_view kPreLaunchFailed = "The pre-launch command failed, so the game didn't start.";

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// What the preparation hands on.
struct Prepared {
  InstanceConfig instance;
  PreparedGame inputs;
  // An update made by ensure_install_current() sets both flags, a separate install task only
  // installed_first, so a reader that tells them apart has to test updated_first first.
  bool installed_first = false;
  bool updated_first = false;
};

// The launch state the later stages share.
struct LaunchState {
  std::chrono::steady_clock::time_point start;
  // Set once the preparation is done; spawn_ms counts from here and total_ms from start, so the
  // wait for installs is left out of the former.
  std::chrono::steady_clock::time_point startup;
  double prepare_ms = 0;
  Prepared prepared;
  core::Settings settings;
  std::filesystem::path instance_dir, game_dir, natives_dir;
  LaunchEnvironment env;
  command::GameCommand command;
  std::string fast_start = "off";
  std::optional<FastStartExit> fast_exit;
  bool boost_in = false;
  // Set by assemble() only when decorate_address() gives an address; adjust_files() touches
  // servers.dat only when this is set.
  std::optional<std::string> join_address;
  // The game's arguments with the access token masked; the command line handed to the caller is
  // built from these and not from the real ones.
  std::vector<std::string> shown;
  std::vector<core::CoreError> notices;
};

// Brings the managed mods of an optimized-pack instance in step with the
// content manifest before the install check: the plan (blocking; this runs
// on the blocking pool), an "install" task running the update when the plan
// asks for one, and the wait for it. The update itself never fails the
// launch; the record is read and checked again when the update moved the
// instance to another loader.
core::Status managed_mods(const LaunchServices& services, const std::string& id, InstanceConfig& config) {
  const std::shared_ptr<Game>& game = services.prelaunch.game;
  const GameOptions& options = game->options();
  const bool optimized = config.source && std::holds_alternative<SourceVaruOptimized>(*config.source);
  if (!options.managed_updater || !optimized) return {};
  std::shared_ptr<const core::security::ContentManifest> manifest;
  if (options.content_manifest) {
    options.content_manifest->load();
    manifest = options.content_manifest->current_at(core::security::utc_now());
  }
  const std::filesystem::path record = instance_varu_dir(game->paths(), id) / kManagedRecordFile;
  const std::filesystem::path mods = instance_game_dir(game->paths(), id) / "mods";
  ManagedPlan plan = read_and_plan(record, config, manifest.get(), mods);
  auto* update = std::get_if<managed_plan::Update>(&plan);
  if (update == nullptr) return {};

  // The names are collected before the wanted list is moved into the task below; two mods A and B
  // give the title "Updating A, B".
  std::string names;
  for (const ManagedMod& m : update->wanted) names += (names.empty() ? "" : ", ") + m.name;
  if (names.empty()) names = "Varu";
  core::Phrase title{"update", {{"name", names}}, fmt::format("Updating {}", names)};
  // Held jointly with the task, so the flag stays valid even if this function returns before the
  // task has ended.
  auto reload = std::make_shared<std::atomic<bool>>(false);
  auto install = services.install ? services.install() : nullptr;
  auto work = [game, id, config, wanted = std::move(update->wanted), move_loader = update->move_loader, install,
               reload, title](const InstanceTaskRun& run) -> core::Status {
    run.handle.set_stage(title);
    // Without install services a loader move finds no loader and is skipped.
    const InstallServices none;
    return managed_update(id, config, wanted, move_loader, game, install ? *install : none, run.handle, *reload);
  };
  // A task already registered for the instance is waited for instead; no
  // update of ours ran then, so the flag stays false.
  start_instance_task(game, id, {"install", title}, std::move(work));
  // Waits for the task; the flag is read only afterwards, as the update can set it at any point
  // while it runs.
  VARU_TRY_VOID(game->subscribe_running(id));
  if (!reload->load()) return {};
  // config belongs to the caller, so prepare() goes on with the reloaded record and not with the
  // one read before the update.
  config = VARU_TRY(load(*game, id));
  return check_launch(*game, id, config);
}

core::Result<Prepared> prepare(const LaunchServices& services, const std::string& id) {
  const std::shared_ptr<Game>& game = services.prelaunch.game;
  // Waits for work already running on the instance before the record is read, so the load sees
  // what that work wrote.
  VARU_TRY_VOID(game->subscribe_running(id));
  InstanceConfig config = VARU_TRY(load(*game, id));
  VARU_TRY_VOID(check_launch(*game, id, config));
  VARU_TRY_VOID(managed_mods(services, id, config));
  auto install = services.install ? services.install() : nullptr;
  // Three outcomes: an error ends the launch, a value holds the ready game, and an empty one means
  // that the install task below is needed first.
  auto ready = VARU_TRY(ensure_install_current(services.prelaunch, install, id, config));
  if (ready) return Prepared{std::move(config), std::move(ready->game), ready->updated, ready->updated};

  start_install_task(game, std::move(install), id, false);
  VARU_TRY_VOID(game->subscribe_running(id));
  // The record is read again because the config from before the install may be out of date. If the
  // game still can't be prepared from it, that is an error and not a reason for another install.
  config = VARU_TRY(load(*game, id));
  auto installed = VARU_TRY(prepare_installed_game(*game, *services.prelaunch.probes, id, config));
  if (!installed)
    return core::fail(core::CoreError::area("install_incomplete",
                                            "The game files are incomplete. Use Repair on this instance."));
  return Prepared{std::move(config), std::move(*installed), true, false};
}

// The preparation on the blocking pool, raced against the launch's token:
// when the token fires first the launch ends and the preparation is left to
// finish on its own (the tasks it waits for run on).
core::Result<Prepared> prepare_raced(const LaunchServices& services, const std::string& id,
                                     const core::async::CancelToken& cancel) {
  // Checked before the spawn, so that an already stopped launch starts no tasks.
  if (cancel.is_cancelled()) return core::fail(core::CoreError::cancelled());
  // services and id are copied into the closure: after a cancel this call returns while the
  // preparation goes on, and references to the caller's values could dangle.
  auto handle = core::async::spawn_blocking([services, id] { return prepare(services, id); });
  auto done = handle.join(core::async::Until(cancel));
  if (!done) {
    if (done.error() == core::async::WaitError::Cancelled) return core::fail(core::CoreError::cancelled());
    return core::fail(core::CoreError::io_other("blocking task", "the launch preparation didn't run"));
  }
  return std::move(*done);
}

// Folders, probes, environment and the pre-launch command.
core::Status pre_start(const std::shared_ptr<Game>& game, const std::string& id, LaunchState& st) {
  st.instance_dir = game->paths().instance_dir(id);
  st.game_dir = instance_game_dir(game->paths(), id);
  st.natives_dir = st.prepared.inputs.stamp.natives_dir ? std::filesystem::path(*st.prepared.inputs.stamp.natives_dir)
                                                       : st.instance_dir / "natives";
  // A folder that already exists is no error for create_directories; a real failure sets ec and
  // ends the launch before the hook or the game runs without its folders.
  for (const auto& dir : {st.game_dir, st.natives_dir, st.game_dir / "quickPlay"}) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return core::fail(core::CoreError::io(dir, ec));
  }
  // The plan gets pointers into st, so the prepared record and the settings have to be filled in
  // before this call.
  st.env = environment::plan(PlanInput{.instance = &st.prepared.instance.settings,
                                       .settings = &st.settings,
                                       .instance_id = id,
                                       .instance_name = st.prepared.instance.name,
                                       .instance_dir = st.instance_dir,
                                       .game_dir = st.game_dir,
                                       .java_path = st.prepared.inputs.java.path,
                                       .probes = probe_system(st.prepared.instance.settings, st.settings)});
  if (st.env.pre_launch.empty()) return {};

  const std::string text = command_text(st.env.pre_launch);
  core::StartedTask task;
  core::TaskSpec spec{.kind = "launch",
                      .title = core::Phrase{"preLaunch", {}, "Running the pre-launch command"},
                      .instance_id = id};
  // Without a task registry the command runs under a detached task, so the code below has a handle
  // to work with in either case.
  task = game->options().tasks ? core::create_task(*game->options().tasks, spec) : core::create_detached_task("preLaunch");
  task.handle.set_stage(core::Phrase{"preLaunch", {}, "Running the pre-launch command"});
  // Each failure from here on goes through this, which ends the task as failed before the error is
  // returned; a plain return would leave the task open.
  auto fail_with = [&](core::CoreError e) -> core::Status {
    finish_task_failed(*task.task, e);
    return core::fail(std::move(e));
  };
  std::filesystem::path log = st.instance_dir / "logs" / "pre-launch.log";
  auto child_spec = hooks::hook_command(st.env.pre_launch, st.env.variables, st.env.hook_work_dir, log);
  if (!child_spec) return fail_with(std::move(child_spec.error()));
  auto child = start_child(child_spec->spec);
  child_spec->log.reset();
  if (!child)
    return fail_with(core::CoreError::area("pre_launch_failed", std::string(kPreLaunchFailed), {},
                                           fmt::format("{}: {}", text, child.error().message())));
  // The wait ends with the task's cancellation; the launch token isn't passed to pre_start() and
  // is looked at again only in start().
  auto status = (*child)->wait(&task.handle.cancellation());
  // The kill has to come before the second wait, which takes no token and would otherwise last as
  // long as the command does.
  if (!status && status.error().is_cancelled()) {
    (*child)->kill(SIGKILL);
    core::ignore((*child)->wait(), "reaps the killed child: the cancel is the answer");
    return fail_with(core::CoreError::cancelled());
  }
  if (!status)
    return fail_with(core::CoreError::area("pre_launch_failed", std::string(kPreLaunchFailed), {},
                                           fmt::format("{}: {}", text, status.error().to_string())));
  if (*status == 0) {
    core::log::info(kHooksTarget, "pre-launch command done: {}", text);
    core::finish_task(*task.task, core::TaskState::Done, std::nullopt);
    return {};
  }
  std::string description = core::exit_status_text(*status);
  std::string tail;
  {
    auto bytes = core::read_whole_file(log);
    std::string content = core::utf8_lossy(bytes ? *bytes : std::string());
    const std::vector<std::string_view> lines = core::split_lines(content);
    // Keeps the last 20 lines: 50 lines give first = 30, which takes indexes 30 to 49. The
    // comparison avoids an unsigned wrap when there are fewer. An unreadable log leaves the tail
    // empty, and the error detail then holds only the command and its exit.
    std::size_t first = lines.size() > 20 ? lines.size() - 20 : 0;
    for (std::size_t i = first; i < lines.size(); ++i) tail += (i == first ? "" : "\n") + std::string(lines[i]);
  }
  core::log::warn(kHooksTarget, "pre-launch command failed ({}): {}", description, text);
  std::string detail =
      tail.empty() ? fmt::format("{}: {}", text, description) : fmt::format("{}: {}\n{}", text, description, tail);
  return fail_with(core::CoreError::area("pre_launch_failed", std::string(kPreLaunchFailed), {}, std::move(detail)));
}

void assemble(const std::shared_ptr<Game>& game, const std::string& id, const LaunchOptions& options,
              const LaunchSession& session, LaunchState& st) {
  const InstanceConfig& instance = st.prepared.instance;
  const PreparedGame& inputs = st.prepared.inputs;
  // Only this copy gets the decorated address. The plain one in options is still needed:
  // adjust_files() passes both on, and start() records the plain one for reattaching.
  std::optional<QuickPlay> quick = options.quick_play;
  if (const auto* multi = multiplayer_target(options); multi && options.join) {
    st.join_address = decorate_address(instance.game_version, multi->address, *options.join);
    if (st.join_address) quick = QuickPlay{QuickPlayMultiplayer{*st.join_address}};
  }
  command::CommandInput in;
  in.rules = inputs.rule_context;
  in.version = &inputs.version;
  in.java_path = inputs.java.path;
  in.game_dir = st.game_dir;
  in.natives_dir = st.natives_dir;
  in.classpath = inputs.class_path;
  in.library_dir = game->paths().libraries_dir();
  in.assets_root = game->paths().store_dir() / "assets";
  if (inputs.stamp.game_assets) in.assets_virtual_dir = std::filesystem::path(*inputs.stamp.game_assets);
  in.session = session;
  in.extra_jvm_args = inputs.security_rules.jvm_args.args;
  in.launcher_version = std::string(core::kLauncherVersion);
  in.log_config_path = inputs.log_config;
  in.user_jvm_args = instance.settings.jvm_args;
  in.quick_play = quick;
  if (instance.settings.resolution)
    in.resolution = command::Resolution{instance.settings.resolution->width, instance.settings.resolution->height};
  else if (st.settings.default_resolution)
    in.resolution = command::Resolution{st.settings.default_resolution->width, st.settings.default_resolution->height};
  in.memory_mb = instance.settings.memory_mb.value_or(st.settings.default_memory_mb);
  in.java_major = inputs.java.major;
  in.fullscreen = instance.settings.fullscreen.value_or(false);
  st.command = command::build(in);

  const auto& rules = inputs.security_rules.jvm_args;
  if (!rules.rules.empty()) {
    std::string names, args;
    for (const auto& r : rules.rules) names += (names.empty() ? "" : ", ") + r;
    for (const auto& a : rules.args) args += (args.empty() ? "" : " ") + a;
    core::log::write(core::log::Level::Info, kTarget, fmt::format("security rules {} add {}", names, args),
                     {{"instance", id}});
  }

  // In dev mode the first matching jar adds the two properties and ends the loop, so a second jar
  // doesn't repeat them. They go to the front because java takes options only ahead of the main
  // class.
  if (st.settings.dev_mode) {
    for (const auto& jar : core::folder_paths(st.game_dir / kModsFolder)) {
      std::string name = jar.filename().string();
      if (name.starts_with("steward-") && name.ends_with(".jar")) {
        st.command.args.insert(st.command.args.begin(),
                               {"-Dsteward.servers=" + core::path_display(steward_server_list_path(game->paths())),
                                "-Dsteward.mcp.external=true"});
        break;
      }
    }
  }

  fast_start::PrepareInput fast;
  fast.enabled = st.settings.fast_start;
  fast.game_env = st.env.game_env;
  fast.java_major = inputs.java.major;
  fast.instance_dir = st.instance_dir;
  fast.game_dir = st.game_dir;
  fast.main_class = inputs.version.main_class;
  fast.classpath = inputs.class_path;
  st.fast_exit = fast_start::prepare(fast, st.command);
  // The label is fixed here because start() moves fast_exit into an exit handler.
  st.fast_start = std::string(fast_start::mode_label(st.fast_exit));

  bool varu_look;
  // An explicit choice on the instance wins, even in an optimized pack; without one, the pack or
  // the launcher-wide setting turns the look on.
  if (instance.settings.loading_screen)
    varu_look = *instance.settings.loading_screen == LoadingScreen::Varu;
  else
    varu_look = (instance.source && std::holds_alternative<SourceVaruOptimized>(*instance.source)) || st.settings.varu_look;
  st.boost_in = boost::prepare_boost_agent(st.command.args, game->paths(), st.settings.boost, instance.game_version,
                                           varu_look);
  // Taken last, so that whatever fast start or the boost agent did to the arguments shows up as
  // the game gets it, apart from the masked token.
  st.shown = shown_arguments(st.command.args, session.access_token);
}

// Edits files in the game folder just before the spawn. Nothing here fails the launch: a problem
// is logged, or kept as a notice for the caller, and the next step goes on.
void adjust_files(const LaunchServices& services, const std::shared_ptr<Game>& game, const std::string& id,
                  const LaunchOptions& options, LaunchState& st) {
  const auto& n = services.neighbours;
  const InstanceConfig& instance = st.prepared.instance;
  if (n.sync_settings) {
    // The lock belongs to the game object and not to one instance, so two launches take turns at
    // syncing settings; it is released at the end of this block.
    auto guard = game->settings_sync_lock().lock(core::async::Until::forever());
    auto began = std::chrono::steady_clock::now();
    std::string jar_version = st.prepared.inputs.stamp.version_id.empty() ? st.prepared.inputs.version.id
                                                                         : st.prepared.inputs.stamp.version_id;
    const std::filesystem::path jar = game->paths().version_jar_path(jar_version);
    auto synced = n.sync_settings(game->paths(), id, instance, jar);
    // The result wraps an optional: an error becomes a warning, an empty value means nothing was
    // written and stays silent, and only a value is logged as a write.
    if (!synced)
      core::log::write(core::log::Level::Warn, "varu_game::sync",
                       fmt::format("settings sync: not written: {}", core::error_detail(synced.error()).value_or("")),
                       {{"instance", id}});
    else if (*synced)
      core::log::write(core::log::Level::Info, "varu_game::sync",
                       fmt::format("settings sync: wrote {} in {:.1f} ms", **synced, ms_since(began)), {{"instance", id}});
  }
  if (n.place_data_packs) {
    auto packs = n.place_data_packs(st.game_dir, id);
    if (!packs)
      core::log::write(core::log::Level::Warn, kTarget,
                       fmt::format("data packs not put in worlds: {}", packs.error().to_string()), {{"instance", id}});
    else if (packs->first != 0 || packs->second != 0)
      core::log::write(core::log::Level::Info, kTarget,
                       fmt::format("data packs: {} put in worlds, {} taken out", packs->first, packs->second),
                       {{"instance", id}});
  }
  if (auto refused = environment::switch_onboarding_off(st.game_dir)) st.notices.push_back(std::move(*refused));
  const auto* multi = multiplayer_target(options);
  if (multi && st.join_address) {
    std::filesystem::path servers = st.game_dir / "servers.dat";
    auto bytes = core::read_whole_file(servers);
    ServerEntries entries;
    bool ok = true;
    if (!bytes) {
      const auto* io = bytes.error().get<core::IoError>();
      // A missing file counts as an empty list, which the write below can turn into a new file.
      // Any other read error clears ok, because writing from an empty list would wipe the servers
      // already saved there.
      if (!io || io->source.code != std::errc::no_such_file_or_directory) {
        core::log::warn("varu_game::join", "servers.dat unreadable, join entry not kept: {}", bytes.error().to_string());
        ok = false;
      }
    } else {
      auto read = read_servers_dat_for_edit(*bytes);
      if (!read) {
        core::log::warn("varu_game::join", "servers.dat unreadable, join entry not kept: {}", read.error().to_string());
        ok = false;
      } else {
        entries = std::move(*read);
      }
    }
    if (ok) {
      // Nothing returned means the list needs no change, and the file is left untouched.
      if (auto updated = ensure_server_entry(entries, multi->address, *st.join_address)) {
        auto encoded = encode_servers_dat(*updated);
        core::Status written = encoded ? core::write_atomic(servers, *encoded) : core::Status(core::fail(encoded.error()));
        if (!written)
          core::log::warn("varu_game::join", "servers.dat not updated for the join: {}", written.error().to_string());
      }
    }
  }
}

core::Result<LaunchedGame> start(const LaunchServices& services, const std::shared_ptr<Game>& game,
                                 const std::string& id, const LaunchOptions& options, const LaunchSession& session,
                                 const core::async::CancelToken& cancel, LaunchState& st) {
  adjust_files(services, game, id, options, st);
  std::vector<std::string> wrapper = st.env.wrapper;
  command::GameCommand final_command = wrap_command(st.command, wrapper);
  // The last look at the token before a process exists; from the spawn on, a stop has to go
  // through the running game.
  if (cancel.is_cancelled()) return core::fail(core::CoreError::cancelled());

  std::filesystem::path console_log = console_log_path(game->paths(), id);
  auto spawned = spawn_game(final_command, console_log, st.env.game_env);
  if (!spawned) {
    // With a wrapper, the program being executed is the wrapper itself, so a missing program is
    // reported under its own code and not as missing Java.
    const auto* area = spawned.error().get<core::AreaError>();
    if (area && area->said.code == "java_missing" && !wrapper.empty())
      return core::fail(core::CoreError::area("wrapper_missing", "The wrapper command wasn't found.", {},
                                              area->detail.value_or(area->said.english)));
    return core::fail(std::move(spawned.error()));
  }
  std::shared_ptr<core::ChildProcess> child(std::move(*spawned));
  auto pid = static_cast<std::uint32_t>(child->pid() > 0 ? child->pid() : 0);
  // The record gets its identity, secret, flags and exit handlers before add_running_game() and
  // follow() share it; a game that ends at once could otherwise miss its handlers.
  auto running = running_game_new(id, pid);
  // Read before the child can be reaped, so the pid is still this game's.
  if (auto ticks = reattach::process_start_ticks(pid))
    running->set_identity({.start_ticks = *ticks,
                           .main_class = st.prepared.inputs.version.main_class.value_or(std::string(fast_start::kDefaultMainClass))});
  if (session.access_token.size() >= 8) running->add_secret(session.access_token);
  const bool multiplayer = multiplayer_target(options) != nullptr;
  running->skip_title_signs.store(multiplayer);
  running->wait_boost_title.store(!options.quick_play && st.boost_in);
  // After the exit, fast start first (flags the JVM refused mark their key,
  // a recorded class list starts its build), then the post-exit command.
  if (st.fast_exit)
    running->on_exit([fast = std::move(*st.fast_exit)](const GameExit& exit, const std::vector<std::string>& lines) {
      // The flag says whether there was an exit code at all, so the 0 put in for a missing one
      // isn't read as a normal end.
      fast_start::after_exit(fast, exit.code.has_value(), exit.code.value_or(0), lines);
    });
  if (auto hook = post_exit_hook(st.env, st.instance_dir / "logs" / "post-exit.log"))
    running->on_exit([hook = std::move(*hook)](const GameExit&, const std::vector<std::string>&) {
      hooks::run_post_exit(hook);
    });
  game->add_running_game(running);
  // Sent after the registration, so that whoever reacts to this event can already find the running
  // game.
  game->emit_instance_state(id, InstanceState::Launching, pid, running->started_at());

  process::follow(game, running, child, console_log, st.game_dir);
  // Covers everything since the preparation ended, including the pre-launch command and the file
  // edits, not just the spawn.
  double spawn_ms = ms_since(st.startup);
  spawn_asset_check(*game, id, st.prepared.inputs.asset_check);

  std::optional<std::string> server;
  if (multiplayer) server = multiplayer_target(options)->address;
  reattach::record_running(game, running, std::move(server));

  LaunchedGame out{.started_at = running->started_at().value_or(""),
                   .instance_id = id,
                   .up = running->subscribe_up(),
                   .exit = running->subscribe_exit(),
                   .pid = pid};
  out.command_line = wrapper;
  out.command_line.push_back(core::path_display(st.command.program));
  out.command_line.insert(out.command_line.end(), st.shown.begin(), st.shown.end());
  out.fast_start = st.fast_start;
  out.prepare_ms = st.prepare_ms;
  out.spawn_ms = spawn_ms;
  out.installed_first = st.prepared.installed_first;
  out.updated_first = st.prepared.updated_first;
  out.notices = std::move(st.notices);
  return out;
}

}  // namespace

std::filesystem::path steward_server_list_path(const core::Paths& paths) { return paths.dev_dir() / "server-list.json"; }

std::vector<std::string> shown_arguments(const std::vector<std::string>& args, std::string_view token) {
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const auto& arg : args) {
    // The length test also keeps an empty token out of the loop below: it would be found at every
    // position without moving pos forward, so the loop would never end.
    if (token.size() < 4 || arg.find(token) == std::string::npos) {
      out.push_back(arg);
      continue;
    }
    std::string shown;
    std::size_t pos = 0;
    // Copies the text between hits and puts a placeholder for each hit. With the token abcd, the
    // argument x=abcd;y=abcd has hits at 2 and 9, so x= and ;y= are kept; the append after the
    // loop adds the rest, which is empty here.
    for (std::size_t hit; (hit = arg.find(token, pos)) != std::string::npos; pos = hit + token.size())
      shown.append(arg, pos, hit - pos).append("<token>");
    shown.append(arg, pos, std::string::npos);
    out.push_back(std::move(shown));
  }
  return out;
}

void finish_task_failed(core::Task& task, const core::CoreError& error) { core::fail_task(task, error); }

core::Result<LaunchedGame> launch(const LaunchServices& services, const std::string& id, const LaunchOptions& options,
                                  const LaunchSession& session, const core::async::CancelToken& cancel) {
  const std::shared_ptr<Game>& game = services.prelaunch.game;
  LaunchState st;
  st.start = std::chrono::steady_clock::now();
  game->clear_crashed(id);
  game->emit_instance_state(id, InstanceState::Launching);
  st.prepared = VARU_TRY(prepare_raced(services, id, cancel));
  st.prepare_ms = ms_since(st.start);
  st.startup = std::chrono::steady_clock::now();
  // A copy taken after the preparation and shared by the later stages, so a setting changed during
  // the launch can't reach only some of them.
  st.settings = game->settings();

  // Captures by reference, unlike the closure in prepare_raced(): the join below has no time limit
  // and no token, so this frame outlives the work.
  auto rest = [&]() -> core::Result<LaunchedGame> {
    VARU_TRY_VOID(pre_start(game, id, st));
    assemble(game, id, options, session, st);
    return start(services, game, id, options, session, cancel, st);
  };
  // The rest blocks on files and processes: it runs here when this thread
  // may block, which spares the game's start a hand-over to the blocking
  // pool and back, and on the blocking pool otherwise.
  core::Result<LaunchedGame> started = core::fail(core::CoreError::io_other("blocking task", "the launch didn't run"));
  // If the join itself fails, neither branch assigns, and the error set above is what the caller
  // gets.
  if (core::async::blocking_allowed()) {
    started = rest();
  } else if (auto joined = core::async::spawn_blocking(rest).join(core::async::Until::forever())) {
    started = std::move(*joined);
  }
  LaunchedGame launched = VARU_TRY(std::move(started));
  launched.total_ms = ms_since(st.start);
  std::string suffix = launched.updated_first ? ", updated first" : launched.installed_first ? ", installed first" : "";
  core::log::write(core::log::Level::Info, kTarget,
                   fmt::format("launched in {:.0f} ms (prepare {:.1f} ms{}, spawn {:.1f} ms, fast start {})",
                               launched.total_ms, launched.prepare_ms, suffix, launched.spawn_ms, launched.fast_start),
                   {{"instance", id}, {"pid", std::to_string(launched.pid)}});
  return launched;
}

// The order matters: the launch token first, then the task, and the running game last, so that one
// registered during the wait for the task is still found. Stopping the process is detached, so
// this call doesn't wait for the game's end.
void stop(Game& game, std::string_view id) {
  // A launch in progress learns of the stop through its launching token.
  if (auto token = game.launch_token(id)) token->cancel();
  game.cancel_task_and_wait(id);
  if (auto running = game.running_game(id)) process::stop(running, game).detach();  // ends at the exit or the kill
}

StartOutcome wait_exit(const LaunchedGame& game, const core::async::CancelToken& stop) {
  // The exit has a channel of its own: a helper waits on it and ends the
  // wait on the up channel, and is itself ended once the game is up.
  core::async::CancelToken exited = stop.child();
  // Not tied to stop: it ends the helper once the up wait is over, however that went.
  core::async::CancelToken settled;
  // The helper is detached and may outlast this call, so it holds copies of the channel and of
  // both tokens.
  core::async::spawn_blocking([exit = game.exit, exited, settled]() mutable {
    auto ended = [](const RunningGame::ExitValue& v) { return v.has_value(); };
    core::ignore(exit.wait_for(ended, core::async::Until(settled)), "an exit or the settling both end the wait");
    exited.cancel();
  }).detach();  // ends at the exit or once the wait has settled
  auto up = game.up;
  const bool is_up = up.wait_for([](bool v) { return v; }, core::async::Until(exited)).has_value();
  settled.cancel();
  // An exit and a fired stop token both end the up wait without a value, so both come out as
  // ExitedEarly.
  return is_up ? StartOutcome::Up : StartOutcome::ExitedEarly;
}

}  // namespace varu::game::launch
