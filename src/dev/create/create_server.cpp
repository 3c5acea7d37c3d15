/*
 * Turns a create request into one or more registered servers. dev_create_server checks the spec,
 * takes the manager's create lock, gathers the values the servers share and builds a ServerPlan
 * for each server the template calls for. create_one_server carries out a plan, and a server gets
 * into the registry only after its source has been resolved. Warnings and failed installs gather
 * in a SourceNotes passed along by reference and end up in the answer.
 */
#include "dev/create/create_server.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "base/ascii.h"
#include "core/ignore.h"
#include "core/json/writer.h"
#include "core/util/fs.h"
#include "core/util/random_token.h"
#include "core/util/slug.h"
#include "dev/manager/server_ops.h"
#include "dev/manager/server_status.h"

namespace varu::dev {

namespace fs = std::filesystem;
using sources::ServerPlan;

// An item that couldn't be installed is listed with its own error, because the creation as a whole
// still counts as a success.
nlohmann::ordered_json create_answer_json(const CreateAnswer& answer) {
  return nlohmann::ordered_json{
      {"ms", answer.ms},
      {"servers", core::json::json_array_of(answer.servers, server_info_json)},
      {"warnings", answer.warnings},
      {"notInstalled", core::json::json_array_of(answer.not_installed, [](const sources::NotInstalled& n) {
         return nlohmann::ordered_json{{"name", n.name}, {"error", core::command_error_json(n.why)}};
       })}};
}

// A size that was asked for is raised to at least 512, and none gives 2048: 256 becomes 512, while
// 4096 stays as it is.
std::uint32_t shared_memory_mb(std::optional<std::uint32_t> asked) {
  return asked ? std::max<std::uint32_t>(*asked, 512) : 2048;
}

// Sets only what the servers of one request have in common; plugins, Steward, the network link and
// the flat world are left to the caller. A proxy gets 512 MB whatever was asked for.
ServerPlan make_server_plan(const SharedPlanValues& shared, std::string_view name, ServerKind kind) {
  ServerPlan plan;
  plan.name = std::string(name);
  plan.kind = kind;
  plan.version = shared.version;
  plan.eula_accepted_at = shared.eula_accepted_at;
  plan.ops = shared.ops;
  plan.memory_mb = kind == ServerKind::Velocity ? 512 : shared.memory_mb;
  plan.template_ = shared.template_;
  return plan;
}

// The spec's names come first and keep their spelling and order. A name from the source is added
// only when no name in the list matches it ignoring case, so "Steve" in the spec keeps "steve"
// out. Names added by this loop count too, so the source's own duplicates drop out.
std::vector<std::string> merge_op_names(const DevManager& manager, const std::vector<std::string>& ops) {
  std::vector<std::string> names = ops;
  const auto source = manager.op_name_source();
  if (!source) return names;
  for (auto& name : source()) {
    const bool known = std::ranges::any_of(names, [&](const std::string& n) { return base::equal_ignoring_ascii_case(n, name); });
    if (!known) names.push_back(std::move(name));
  }
  return names;
}

// The record folder is worked out from the id, so config.id has to be the name that
// create_unique_dir gave.
std::shared_ptr<ServerEntry> register_server(DevManager& manager, const ServerConfig& config) {
  auto entry = new_registry_entry(config.id, manager.dev_home() / "servers" / config.id, config);
  manager.register_server(entry);
  return entry;
}

// Making the folder is what claims the id, so it comes before the source is resolved. Registration
// comes last, so a failed attempt has only its folder to remove and no registry entry.
core::Result<ServerConfig> create_one_server(DevManager& manager, const ServerPlan& plan, const core::TaskHandle& task,
                                             sources::SourceNotes& notes) {
  const fs::path servers = manager.dev_home() / "servers";
  const std::string id = VARU_TRY(core::create_unique_dir(servers, core::slug_from_name(plan.name)));
  auto config = sources::resolve_server_source(manager, plan, id, task, notes);
  if (!config) {
    // What the attempt made goes, no link there followed.
    // The creation's own failure is the one told; what stays (a mount inside) is logged.
    core::log_if_failed(remove_server_record(servers / id), "varu_dev::create", "removing what the creation made");
    return config;
  }
  register_server(manager, *config);
  return config;
}

namespace {

// The network template: lobby and game, then the proxy in front of them. A
// failure deletes the servers made before it.
core::Result<std::vector<ServerConfig>> create_network(DevManager& manager, const CreateSpec& spec,
                                                       const SharedPlanValues& shared, std::string_view name,
                                                       const core::TaskHandle& task, sources::SourceNotes& notes) {
  // One secret goes to all three servers: the proxy signs the players it forwards with it, and a
  // backend holding another secret would turn them away.
  const std::string secret = core::random_hex_token(16);
  const std::string network_id = core::slug_from_name(name);
  std::vector<ServerConfig> made;
  // Only the servers in made need deleting, since create_one_server clears up after the one that
  // failed. Failures of the deletions are dropped so that the first error is the one returned.
  auto fail_after = [&](core::CoreError error) -> core::Result<std::vector<ServerConfig>> {
    for (const auto& config : made) {
      auto ignored = delete_server(manager, config.id);
      (void)ignored;
    }
    return core::fail(std::move(error));
  };
  // The backends are made before the proxy because its list needs their game ports, which are read
  // from the finished configs. With the name "Net" the servers are called "Net lobby", "Net game"
  // and "Net proxy".
  for (const char* backend : {"lobby", "game"}) {
    ServerPlan plan = make_server_plan(shared, fmt::format("{} {}", name, backend), ServerKind::Paper);
    plan.plugins = spec.plugins;
    plan.network = NetworkLink{network_id, NetworkRole::Backend, backend};
    plan.forwarding_secret = secret;
    plan.steward = spec.steward.value_or(true);
    plan.flat_world = true;
    auto config = create_one_server(manager, plan, task, notes);
    if (!config) return fail_after(std::move(config).error());
    made.push_back(std::move(*config));
  }
  ServerPlan proxy = make_server_plan(shared, fmt::format("{} proxy", name), ServerKind::Velocity);
  // The proxy isn't in made yet, so this loop sees the backends only.
  for (const auto& backend : made)
    proxy.backends.push_back({backend.network ? backend.network->name : std::string(), backend.ports.game});
  // The shared version is a Minecraft version and names no Velocity release, so the proxy goes
  // without it. Operators and the EULA concern the backends only.
  proxy.ops.clear();
  proxy.version.reset();
  proxy.eula_accepted_at.reset();
  proxy.network = NetworkLink{network_id, NetworkRole::Proxy, "proxy"};
  proxy.forwarding_secret = secret;
  auto config = create_one_server(manager, proxy, task, notes);
  if (!config) return fail_after(std::move(config).error());
  made.push_back(std::move(*config));
  return made;
}

// The refusals of the spec's own fields.
core::Status check_spec_fields(const CreateSpec& spec) {
  if (base::trim_ascii_space(spec.name).empty())
    return core::fail(core::CoreError::invalid_input("Give the server a name."));
  if (spec.template_ == ServerTemplate::PluginPlayground && spec.kind && *spec.kind != ServerKind::Paper)
    return core::fail(core::CoreError::invalid_input("The Plugin playground is a Paper server."));
  return {};
}

// The kind of the first server the template makes.
ServerKind first_server_kind(const CreateSpec& spec) {
  return spec.template_ == ServerTemplate::Empty ? spec.kind.value_or(ServerKind::Paper) : ServerKind::Paper;
}

}  // namespace

// Refuses only when the lookup says that the version isn't there or has no server jar. With no
// version, no network client or a lookup that fails in some other way it passes, and the creation
// itself has to settle the matter.
core::Status check_create_spec(DevManager& manager, const CreateSpec& spec) {
  VARU_TRY_VOID(check_spec_fields(spec));
  if (!spec.version) return {};
  const auto net = manager.net();
  if (!net) return {};
  auto found = sources::find_server_source(*net, first_server_kind(spec), spec.version);
  if (found) return {};
  const auto* area = found.error().get<core::AreaError>();
  if (area && (area->said.code == "dev_version_not_found" || area->said.code == "dev_no_server_jar"))
    return core::fail(std::move(found).error());
  return {};
}

core::Result<CreateAnswer> dev_create_server(DevManager& manager, const CreateSpec& spec,
                                             const std::optional<core::TaskHandle>& task) {
  // Taken before the lock, so the reported time includes waiting for another creation to finish.
  const auto started = std::chrono::steady_clock::now();
  const std::string name(base::trim_ascii_space(spec.name));
  VARU_TRY_VOID(check_spec_fields(spec));

  // Held until the function returns, so creations under this lock run one after another. The spec
  // is checked before it, so a bad one is refused without waiting.
  auto guard = manager.create_lock().lock(core::async::Until::forever());
  // The wait has no deadline, so coming back without the lock is told as a cancellation and not as
  // a timeout.
  if (!guard) return core::fail(core::CoreError::cancelled());
  // A caller without a task gets a detached one, so the steps below can count on having a handle.
  const core::TaskHandle handle = task ? *task : core::create_detached_task("dev_server_create").handle;

  SharedPlanValues shared;
  shared.ops = merge_op_names(manager, spec.ops);
  shared.memory_mb = shared_memory_mb(spec.memory_mb);
  shared.version = spec.version;
  shared.eula_accepted_at = spec.eula_accepted_at;
  shared.template_ = spec.template_;

  sources::SourceNotes notes;
  std::vector<ServerConfig> made;
  switch (spec.template_) {
    case ServerTemplate::PluginPlayground: {
      ServerPlan plan = make_server_plan(shared, name, ServerKind::Paper);
      // The template's own plugin goes first and the spec's plugins follow it.
      plan.plugins = {"plugmanx"};
      plan.plugins.insert(plan.plugins.end(), spec.plugins.begin(), spec.plugins.end());
      plan.steward = spec.steward.value_or(true);
      plan.flat_world = true;
      made.push_back(VARU_TRY(create_one_server(manager, plan, handle, notes)));
      break;
    }
    case ServerTemplate::Empty: {
      const ServerKind kind = spec.kind.value_or(ServerKind::Paper);
      ServerPlan plan = make_server_plan(shared, name, kind);
      plan.plugins = spec.plugins;
      // Steward is off here unless asked for, while the other two templates have it on by default.
      // For a kind other than Paper it stays off even when asked for.
      plan.steward = kind == ServerKind::Paper && spec.steward.value_or(false);
      made.push_back(VARU_TRY(create_one_server(manager, plan, handle, notes)));
      break;
    }
    case ServerTemplate::Network:
      // On failure create_network has already deleted what it made, so returning at once leaves no
      // half network behind.
      made = VARU_TRY(create_network(manager, spec, shared, name, handle, notes));
      break;
  }

  CreateAnswer answer;
  // Asked for once the whole template is registered, in the order the servers were made: lobby,
  // game, then proxy for a network.
  for (const auto& config : made) answer.servers.push_back(VARU_TRY(server_status(manager, config.id)));
  server_statuses_future(manager);
  answer.warnings = std::move(notes.lines);
  answer.not_installed = std::move(notes.not_installed);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // The floor at zero keeps a negative count from turning into a huge number in the unsigned cast.
  answer.ms = static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  return answer;
}

core::Result<CreateAnswer> create_server_as_task(DevManager& manager, core::TaskList& tasks, core::TaskSpec task,
                                                 const CreateSpec& spec) {
  const core::StartedTask started = core::create_task(tasks, std::move(task));
  core::Result<CreateAnswer> result = dev_create_server(manager, spec, started.handle);
  // The task is ended on success and failure alike, or it would stay open in the list. The error
  // is copied into its status, not moved, because the result is still returned below.
  core::end_task(*started.task, result ? core::Status{} : core::Status(std::unexpected(result.error())));
  return result;
}

}  // namespace varu::dev
