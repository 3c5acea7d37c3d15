#include "dev/spawn/spawn_clients.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "core/async/clock.h"
#include "core/async/runtime.h"
#include "core/log.h"
#include "core/util/fs.h"
#include "core/util/utf8.h"
#include "dev/clients/client_identity.h"
#include "dev/clients/client_security.h"
#include "dev/clients/client_services.h"
#include "dev/clients/spawn_checks.h"
#include "dev/manager/dev_clean.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/registry.h"
#include "dev/spawn/admission.h"
#include "dev/spawn/client_wait.h"
#include "dev/spawn/launch_client.h"
#include "dev/spawn/spawn_budget.h"
#include "dev/spawn/steward_jar.h"
#include "dev/spawn/workspace_mods.h"
#include "dev/templates/template_prepare.h"
#include "dev/templates/template_services.h"
#include "game/instance/instance_ops.h"
#include "game/security/security_eval.h"
#include "game/state/game.h"

namespace varu::dev {

namespace {

namespace async = core::async;
constexpr std::string_view kTarget = "varu_dev::clients::spawn";

std::uint64_t ms_since(async::Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(async::Clock::now() - start).count());
}

// The graphics API: the request's, else the choice saved in the user's most
// recently played instance that isn't a template, else "vulkan".
core::Result<std::string> graphics_backend(const TemplateServices& services,
                                           const std::optional<std::string>& requested) {
  if (requested) {
    VARU_TRY_VOID(check_graphics_backend(*requested));
    return *requested;
  }
  auto listed = game::list(*services.game);
  if (!listed) return std::string("vulkan");
  game::sort_summaries(*listed);
  for (const auto& instance : *listed) {
    if (instance.id.starts_with("dev-clients-")) continue;
    auto options = core::read_file_if_present(std::filesystem::path(instance.game_dir) / "options.txt");
    if (options && *options) {
      if (auto chosen = preferred_graphics_backend(**options)) return *chosen;
    }
    break;
  }
  return std::string("vulkan");
}

// The security rules for the version with the Fabric loader on this host.
core::Status first_security_pass(const TemplateServices& services, const std::string& minecraft) {
  const game::RulesSnapshot rules = game::current_rules(*services.game);
  const game::RuleTarget target{.minecraft = minecraft, .loader = "fabric"};
  return check_client_security(
      game::evaluate_security_rules(rules, target, game::version_order(*services.game, rules), std::nullopt),
      minecraft);
}

// The prepared template's instance, its mods and the clients' JVM
// arguments against the rules again.
core::Status second_security_pass(const TemplateServices& services, const PreparedTemplate& prepared) {
  const auto config = VARU_TRY(game::load(*services.game, prepared.record.instance_id));
  return check_client_security(game::check_instance(*services.game, prepared.record.instance_id, config),
                               prepared.record.instance_id);
}

TemplateInfo template_info_of(const PreparedTemplate& prepared, const std::filesystem::path& steward_jar,
                              const std::optional<WorkspaceClientMods>& mods, const std::filesystem::path& archive) {
  TemplateInfo info{.instance_id = prepared.record.instance_id,
                    .minecraft = prepared.record.minecraft,
                    .loader_version = prepared.record.loader_version,
                    .mods_hash = prepared.record.mods_hash,
                    .cds_archive = archive,
                    .steward_jar = steward_jar};
  for (const auto& m : prepared.record.mods) info.mods.push_back(m.file);
  if (mods) info.workspace_jars = mods->jar_paths;
  return info;
}

}  // namespace

core::Result<SettledSpawn> settle_spawn_request(const SpawnRequest& request) {
  SettledSpawn s;
  s.lean = request.lean.value_or(true);
  const std::string packs(request.packs ? core::trim_unicode(*request.packs) : std::string_view{});
  if (!packs.empty() && packs != "skip" && packs != "load")
    return core::fail(core::CoreError::invalid_input(fmt::format("packs is skip or load, not \"{}\".", packs)));
  s.loads_packs = !s.lean || packs == "load";
  s.heap_mb = request.heap_mb.value_or(s.lean && !s.loads_packs ? 512 : 2048);
  if (s.heap_mb < 384 || s.heap_mb > 4096)
    return core::fail(core::CoreError::invalid_input(fmt::format("heap_mb must be between {} and {} MiB.", 384, 4096)));
  s.width = std::clamp<std::uint32_t>(request.width.value_or(854), 320, 3840);
  s.height = std::clamp<std::uint32_t>(request.height.value_or(480), 240, 2160);
  s.timeout = std::chrono::seconds(std::clamp<std::uint64_t>(request.timeout_secs.value_or(120), 10, 900));
  s.fps = request.fps.value_or(1) == 0 ? 0 : 1;
  s.owner = request.owner;
  return s;
}

core::Status check_graphics_backend(const std::string& backend) {
  if (backend == "vulkan" || backend == "opengl") return {};
  return core::fail(core::CoreError::area("dev_client_backend",
                                          fmt::format("Unknown graphics API '{}': vulkan or opengl.", backend)));
}

std::optional<JoinCheck> join_check_of(const ResolvedTarget& target, std::string_view server_name) {
  if (!target.join || !target.server_id) return std::nullopt;
  return JoinCheck{.server_id = *target.server_id,
                   .target = std::string(server_name),
                   .proxy = target.join->via.value_or(std::string()),
                   .then = target.join->then};
}

core::Result<CollectedClients> collect_spawn_outcome(DevManager& manager,
                                                     const std::vector<std::shared_ptr<TestClient>>& started,
                                                     std::vector<ClientFailure> failed, std::chrono::seconds timeout,
                                                     const std::optional<JoinCheck>& check, const JoinWaits& waits,
                                                     const StopWaits& stops) {
  using Wait = decltype(async::spawn_blocking(std::function<core::Status()>()));
  std::vector<Wait> running;
  running.reserve(started.size());
  for (const auto& client : started) {
    running.push_back(async::spawn_blocking(std::function<core::Status()>(
        [&manager, client, timeout, check, waits] { return wait_client_in_game(manager, client, timeout, check, waits); })));
  }
  CollectedClients out{.failed = std::move(failed)};
  for (std::size_t i = 0; i < started.size(); ++i) {
    auto joined = running[i].join(async::Until::forever());
    core::Status result = joined ? std::move(*joined)
                                 : core::Status(core::fail(core::CoreError::io_other("blocking task",
                                                                                     running[i].abandon_reason())));
    if (result) {
      out.clients.push_back(started[i]->info());
      continue;
    }
    out.failed.push_back(client_failure(started[i]->name(), result.error()));
    (void)stop_test_client(manager.test_clients(), started[i]->id(), stops);
  }
  if (out.clients.empty() && !out.failed.empty()) return core::fail(spawn_failed_error(out.failed));
  return out;
}

core::Result<SpawnOutcome> spawn_test_clients(DevManager& manager, const SpawnRequest& request) {
  const auto start = async::Clock::now();
  TestClientRegistry& registry = manager.test_clients();
  VARU_TRY(clients_unavailable_error(registry));
  load_test_clients(registry);

  const ResolvedTarget target = VARU_TRY(resolve_target_server(manager, request.target));
  const DevSettings settings = dev_settings_snapshot(manager);
  const SettledSpawn spawn = VARU_TRY(settle_spawn_request(request));

  auto spawn_guard = registry.spawn_lock().lock(async::Until::forever());
  const std::vector<std::string> names =
      VARU_TRY(check_spawn_names(request.names, request.count, live_client_names(registry)));
  const std::uint64_t need = client_memory_need(settings, spawn.heap_mb, spawn.lean, spawn.loads_packs);
  const auto count = static_cast<std::uint32_t>(names.size());
  VARU_TRY_VOID(machine_budget(manager, need, count));

  std::optional<std::string> requested;
  if (request.version && !core::trim_unicode(*request.version).empty()) requested = request.version;
  const std::string minecraft = VARU_TRY(settle_client_version(settings, target, requested));
  if (!manager.net()) return core::fail(clients_unavailable());
  const std::filesystem::path steward_jar =
      VARU_TRY(steward_client_jar(*manager.net(), settings, manager.dev_home(), minecraft));
  core::log::write(core::log::Level::Info, kTarget, "test clients: Steward's client mod",
                   {{"minecraft", minecraft}, {"jar", steward_jar.string()}});
  const auto mods = VARU_TRY(workspace_client_mods(manager, target.server_id, minecraft));
  if (mods) {
    core::log::write(core::log::Level::Info, kTarget, "test clients: the workspace's mods",
                     {{"workspace", mods->workspace_id}, {"jars", std::to_string(mods->jar_paths.size())},
                      {"modrinth", std::to_string(mods->modrinth.size())}});
  }

  {
    const auto services = VARU_TRY(clients_unavailable_error(registry));
    VARU_TRY_VOID(first_security_pass(*services, minecraft));
  }

  const auto template_start = async::Clock::now();
  std::shared_ptr<const TemplateServices> services;
  PreparedTemplate prepared;
  {
    auto template_guard = registry.template_lock().lock(async::Until::forever());
    services = VARU_TRY(clients_unavailable_error(registry));
    prepared = VARU_TRY(prepare_client_template(*services, manager.dev_home(), minecraft, steward_jar, mods));
  }
  const std::uint64_t template_ms = ms_since(template_start);

  VARU_TRY_VOID(second_security_pass(*services, prepared));
  VARU_TRY_VOID(machine_budget(manager, need, count));
  const std::string backend = VARU_TRY(graphics_backend(*services, request.backend));

  const ClientLaunchPlan plan =
      VARU_TRY(plan_client_launch(manager, services, prepared, target, spawn, backend, minecraft));
  const std::vector<std::string> whitelisted = VARU_TRY(admit_test_players(manager, target.server_id, names));

  std::vector<std::shared_ptr<TestClient>> started;
  std::vector<ClientFailure> failed;
  {
    auto launch_guard = registry.launch_lock().lock(async::Until::forever());
    (void)prune_test_clients(manager, true);
    for (std::size_t i = 0; i < names.size(); ++i) {
      auto client = launch_test_client(manager, plan, names[i], i == 0);
      if (client) started.push_back(std::move(*client));
      else failed.push_back(client_failure(names[i], client.error()));
    }
  }
  registry.announce_changed();

  std::optional<JoinCheck> check;
  if (target.join && target.server_id) {
    const auto server = VARU_TRY(find_dev_server(manager, *target.server_id));
    check = join_check_of(target, server->config().name);
  }
  CollectedClients collected =
      VARU_TRY(collect_spawn_outcome(manager, started, std::move(failed), spawn.timeout, check));
  return SpawnOutcome{.clients = std::move(collected.clients),
                      .failed = std::move(collected.failed),
                      .whitelisted = whitelisted,
                      .template_info = template_info_of(prepared, steward_jar, mods, plan.cds.top),
                      .template_ms = template_ms,
                      .cds_warm = plan.cds.warm,
                      .ms = ms_since(start)};
}

}  // namespace varu::dev
