/*
 * Turns a settled spawn into running test clients. plan_client_launch gathers once what the
 * clients of a spawn share, and launch_test_client then uses that plan for one player name: it
 * prepares the folder, builds the game command, wraps it in the sandbox and hands it to
 * start_test_client. That last step starts the process, writes its run record and registers the
 * client, in that order, so a failure at any point leaves no registered client behind. Id and
 * folder are derived from the name in both launch functions, so they must agree through
 * client_id_of.
 */
#include "dev/spawn/launch_client.h"

#include <fcntl.h>
#include <signal.h>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/unique_fd.h"
#include "core/log.h"
#include "core/sys.h"
#include "core/util/child_process.h"
#include "core/util/spawn.h"
#include "core/util/time.h"
#include "dev/clients/client_command.h"
#include "dev/clients/client_folder.h"
#include "dev/clients/client_identity.h"
#include "dev/clients/client_watch.h"
#include "dev/clients/run_record.h"
#include "dev/clients/sandbox.h"
#include "dev/manager/dev_manager.h"
#include "dev/templates/template_record.h"
#include "dev/templates/template_services.h"
#include "game/boost/agent_arg.h"
#include "game/launch/launch_options.h"

namespace varu::dev {

namespace {

namespace fs = std::filesystem;
namespace command = game::launch::command;
constexpr std::string_view kTarget = "varu_dev::clients::launch";

// Picks the same side of the plan as client_game_command does for `first`, so the memory cap is
// worked out from the mode the command runs with. Empty when the plan holds no class-data sharing
// for that start.
std::optional<CdsMode> cds_mode(const ClientLaunchPlan& plan, bool first) {
  const auto& cds = first ? plan.cds.first : plan.cds.later;
  return cds ? std::optional<CdsMode>(cds->mode) : std::nullopt;
}

// The user sees the fixed sentence; the program and the system's reason go into the detail, as in
// "/nonexistent/java: ...".
core::CoreError launch_failed(std::string_view program, std::string_view error) {
  return core::CoreError::area("dev_client_launch_failed", "The test client couldn't be started.", {},
                               fmt::format("{}: {}", program, error));
}

// The game's environment: the launcher's, without the variables that would
// slip options into the JVM, with the display session a child started
// outside one lacks.
std::vector<std::string> client_environment() {
  // Starts from a copy of the launcher's own environment, so everything but the three named
  // variables is inherited.
  std::vector<std::string> env = core::environment_without({"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS"});
  core::EnvPairs display;
  core::display_server_env(display);
  for (const auto& [name, value] : display) {
    const std::string prefix = name + "=";
    // The old entry goes before the new one is added, so each display variable appears once. The
    // prefix includes the equals sign: replacing DISPLAY leaves a variable whose name merely
    // begins with DISPLAY alone.
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
    env.push_back(prefix + value);
  }
  return env;
}

}  // namespace

// Names that differ only in ASCII case, such as Tester1 and TESTER1, give the same id, tester1,
// and therefore share one folder.
std::string client_id_of(std::string_view name) {
  std::string id(name);
  for (char& c : id) c = base::to_ascii_lower(c);
  return id;
}

core::Result<ClientLaunchPlan> plan_client_launch(DevManager& manager, std::shared_ptr<const TemplateServices> services,
                                                  PreparedTemplate prepared, ResolvedTarget target,
                                                  SettledSpawn spawn, std::string backend, std::string minecraft) {
  ClientLaunchPlan plan{.spawn = std::move(spawn),
                        .target = std::move(target),
                        .minecraft = std::move(minecraft),
                        .backend = std::move(backend),
                        .dev_home = manager.dev_home(),
                        .services = std::move(services)};
  // Reads the Java, the record and the mods hash out of `prepared`, so it has to run before
  // `prepared` is moved into the plan below. It also needs plan.dev_home, which is already set.
  plan.cds = prepare_cds(CdsRequest{.java = prepared.launch.java.path,
                                    .java_major = prepared.launch.java.major,
                                    .dev_home = plan.dev_home,
                                    .template_key = template_key(prepared.record),
                                    .mods_hash = prepared.record.mods_hash});
  plan.sandbox = probe_sandbox(manager.test_clients().sandbox_cell());
  plan.prepared = std::move(prepared);
  return plan;
}

// Builds the command from the plan without starting anything. Values common to the spawn come from
// the plan; only the name, the folder and the class-data-sharing choice differ between clients.
command::GameCommand client_game_command(const ClientLaunchPlan& plan, std::string_view name, const fs::path& folder,
                                         bool first) {
  const game::PreparedGame& game = plan.prepared.launch;
  const core::Paths& paths = plan.services->game->paths();
  const ClientLaunchOptions options{.cds = first ? plan.cds.first : plan.cds.later,
                                    .packs = plan.spawn.loads_packs ? "load" : "skip",
                                    .heap_mb = plan.spawn.heap_mb,
                                    .fps = plan.spawn.fps,
                                    .lean = plan.spawn.lean};
  command::CommandInput in;
  in.rules = game.rule_context;
  // A pointer into the plan, not a copy: the plan has to stay alive while `in` is used.
  in.version = &game.version;
  in.java_path = game.java.path;
  in.game_dir = folder;
  // A natives folder recorded in the stamp wins; without one, the `natives` folder of the
  // template's instance is used.
  in.natives_dir = game.stamp.natives_dir ? fs::path(*game.stamp.natives_dir)
                                         : paths.instance_dir(plan.prepared.record.instance_id) / "natives";
  in.classpath = game.class_path;
  in.library_dir = paths.libraries_dir();
  in.assets_root = paths.store_dir() / "assets";
  if (game.stamp.game_assets) in.assets_virtual_dir = fs::path(*game.stamp.game_assets);
  in.session = offline_identity(name);
  in.extra_jvm_args = game.security_rules.jvm_args.args;
  in.launcher_version = std::string(core::kLauncherVersion);
  in.log_config_path = game.log_config;
  in.user_jvm_args = join_jvm_args(client_command_jvm_args(options, plan.dev_home / "server-list.json"));
  // Uses the target's address, the same value that goes into the client's server entry and its run
  // record.
  in.quick_play = game::launch::QuickPlay{game::launch::QuickPlayMultiplayer{plan.target.address}};
  in.resolution = command::Resolution{plan.spawn.width, plan.spawn.height};
  in.memory_mb = plan.spawn.heap_mb;
  in.java_major = game.java.major;
  command::GameCommand cmd = command::build(in);
  // Works on the finished argument list, so it has to come after the build.
  game::boost::prepare_boost_agent(cmd.args, paths, true, plan.minecraft, false);
  return cmd;
}

core::Result<std::shared_ptr<TestClient>> launch_test_client(DevManager& manager, const ClientLaunchPlan& plan,
                                                             std::string_view name, bool first) {
  const std::string id = client_id_of(name);
  const fs::path folder = plan.dev_home / "clients" / id;
  // The frame rate given to the folder depends on `lean` alone, 30 or 60; plan.spawn.fps goes to
  // the command options and the run record instead.
  ClientFolderPlan setup{.folder = folder,
                         .template_mods = plan.prepared.mods_folder,
                         .data_version = plan.prepared.record.data_version,
                         .graphics_backend = plan.backend,
                         .fps = plan.spawn.lean ? 30u : 60u,
                         .server_address = plan.target.address,
                         .server_name = fmt::format("Dev: {}", plan.target.label)};
  // Without packs the cache path stays unset.
  if (plan.spawn.loads_packs) setup.pack_cache = plan.dev_home / "cache" / "client-downloads";
  // Has to succeed before the start, which opens its log inside this folder and uses it as the
  // working directory.
  VARU_TRY_VOID(prepare_client_folder(setup));

  // The sandbox's unit name comes from the id rather than the raw name, and its memory cap from
  // the heap size, the pack choice and the sharing mode of this start.
  return start_test_client(
      manager, plan, name,
      wrap_in_sandbox(client_game_command(plan, name, folder, first), plan.sandbox, client_unit_name(id),
                      client_memory_cap_mb(plan.spawn.heap_mb, plan.spawn.loads_packs, cds_mode(plan, first))));
}

core::Result<std::shared_ptr<TestClient>> start_test_client(DevManager& manager, const ClientLaunchPlan& plan,
                                                            std::string_view name, const command::GameCommand& cmd) {
  const std::string id = client_id_of(name);
  const fs::path folder = plan.dev_home / "clients" / id;
  const std::string program = cmd.program.string();

  // Emptied at each start: an earlier client of this name lends no lines.
  const fs::path log = folder / "console.log";
  // Close-on-exec keeps this descriptor itself from leaking into programs started meanwhile; the
  // child gets the log as its output streams through the spec. Both streams share one open file
  // and thus one write position, so neither overwrites the other.
  base::UniqueFd out(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out) return core::fail(core::CoreError::io_errno(log, errno));
  // The child leads its own process group, which the kill by negative pid further down depends on.
  core::SpawnSpec spec{.argv = {program},
                       .search_path = true,
                       .env = client_environment(),
                       .work_dir = folder,
                       .stdout_fd = out.get(),
                       .stderr_fd = out.get(),
                       .own_group = true};
  spec.argv.insert(spec.argv.end(), cmd.args.begin(), cmd.args.end());
  auto child = core::ChildProcess::start(spec);
  // The spec holds the bare descriptor number, so the launcher's copy may be closed only once the
  // start has been tried. A running child keeps its own.
  out.reset();
  if (!child) return core::fail(launch_failed(program, child.error().message()));

  RunRecord record{.id = id,
                   .name = std::string(name),
                   .pid = static_cast<std::uint32_t>(child->pid()),
                   .setup = {.target = plan.target.address,
                             .server_id = plan.target.server_id,
                             .minecraft = plan.minecraft,
                             .lean = plan.spawn.lean,
                             .fps = plan.spawn.fps,
                             .width = plan.spawn.width,
                             .height = plan.spawn.height,
                             .heap_mb = plan.spawn.heap_mb,
                             .loads_packs = plan.spawn.loads_packs},
                   .sandbox = plan.sandbox,
                   .started_at = core::now_rfc3339(),
                   .started_ms = core::now_unix_ms(),
                   .owner = plan.spawn.owner};
  // Written before registration, so a failed write leaves no registry entry to undo. The negative
  // pid addresses the whole group, including processes the game has started itself.
  if (auto written = write_client_run_record(folder, record); !written) {
    // Unregistered, nobody would ever stop it.
    ::kill(-child->pid(), SIGKILL);
    // A killed child stays a zombie until it is waited for; waiting in the background lets the
    // error return at once.
    std::move(*child).reap_in_background();
    return core::fail(std::move(written).error());
  }
  core::log::write(core::log::Level::Info, kTarget, fmt::format("test client launched: {}", program),
                   {{"id", id}, {"pid", std::to_string(record.pid)}, {"sandbox", std::string(sandbox_name(plan.sandbox))}});

  auto client = std::make_shared<TestClient>(record, folder);
  TestClientRegistry& registry = manager.test_clients();
  // The client is in the registry before its state is announced and before the watcher starts, so
  // even a process that exits immediately is already registered when its exit is noticed. The
  // watcher takes over the child handle, which must not be used here afterwards.
  registry.add(client);
  registry.announce_state(*client, ClientState::Launching);
  spawn_exit_watcher(registry, client, std::move(*child));
  return client;
}

}  // namespace varu::dev
