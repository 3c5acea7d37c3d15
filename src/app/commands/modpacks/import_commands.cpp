/*
 * Gathers an import context and hands it to the content layer, which does the reading and copying.
 * Detection turns the sources it finds into JSON views, while an import is planned in full before
 * its task starts, so a refused plan leaves no task and no usage event. The game and core states
 * are required; the game services are optional and decide whether a manifest fetch, a Modrinth
 * lookup and a game install are possible.
 */
#include "app/commands/modpacks/import_commands.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/background_jobs.h"
#include "app/cached_manifest.h"
#include "app/commands/command_call.h"
#include "app/commands/command_params.h"
#include "app/commands/command_result.h"
#include "app/commands/content_task.h"
#include "app/commands/dispatcher.h"
#include "app/core_state.h"
#include "app/game_wiring.h"
#include "app/usage_events.h"
#include "content/content/install.h"
#include "content/import/context.h"
#include "content/import/detect.h"
#include "content/import/task.h"
#include "content/modrinth/client.h"
#include "game/install/pipeline.h"
#include "game/launch/launch.h"
#include "game/meta/manifest_fetch.h"
#include "game/state/game.h"

namespace varu::app {

namespace {

// The context with what only the application holds: the stored manifest
// and the fetch through the shared HTTP cache.
std::expected<content::ImportContext, CommandFailure> load_import_context(CommandCall& call) {
  auto game = VARU_TRY(call.state<game::Game>());
  auto core = VARU_TRY(call.state<CoreState>());
  auto services = call.app().state().try_get<GameServices>();
  // The stored copy is looked for under the addresses the fetch uses.
  const core::Endpoints endpoints = services ? services->endpoints : core::Endpoints::process();
  // Two closures, so building this touches neither disk nor network. The cached one answers
  // nullopt when the stored manifest gives no ids, which leaves the fetch as the other source.
  content::LatestSources latest{.cached = [core, endpoints]() -> std::optional<game::Latest> {
    auto ids = cached_manifest_latest(*core, endpoints);
    if (!ids) return std::nullopt;
    return game::Latest{.release = std::move(ids->first), .snapshot = std::move(ids->second)};
  }};
  // Without the game services (no network set up) there is nothing to fetch.
  if (services)
    latest.fetch = [services](const core::async::CancelToken& cancel) -> core::Result<game::Latest> {
      // The answer lands in the HTTP cache that the stored lookup reads, so after one fetch the
      // next command finds a copy.
      auto manifest = VARU_TRY(game::fetch_version_manifest(core::Freshness::revalidate(), services->core->http(),
                                                            services->endpoints, &cancel));
      return std::move(manifest.latest);
    };
  return content::import_context(*game, latest);
}

CommandOutput import_detect_command(CommandCall& call) {
  const auto context = VARU_TRY(load_import_context(call));
  return answer_result(content::detection_job(context), [](const std::vector<content::ImportSource>& sources) {
    // Starts as an array so that no sources answer [] and not null.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const content::ImportSource& s : sources) {
      nlohmann::ordered_json view = content::import_source_view(s);
      // A launcher is answered when it has an instance to show or one that couldn't be read. With
      // instances [] and one unreadable entry it stays; with both empty it is dropped.
      if (!view["instances"].empty() || !view["unreadable"].empty()) out.push_back(std::move(view));
    }
    return out;
  });
}

struct ImportDetectFolderArgs {
  std::string path;
};
constexpr auto kImportDetectFolderParams =
    core::json::param_list<ImportDetectFolderArgs>(core::json::required_param<&ImportDetectFolderArgs::path>("path"));

CommandOutput import_detect_folder_command(CommandCall& call, const ImportDetectFolderArgs& args) {
  const auto path = args.path;
  const auto context = VARU_TRY(load_import_context(call));
  return answer_result(content::picked_folder_job(std::filesystem::path(path), context),
                       [](const content::ImportSource& s) { return content::import_source_view(s); });
}

struct ImportInstancesArgs {
  std::vector<std::string> keys;
};
constexpr auto kImportInstancesParams =
    core::json::param_list<ImportInstancesArgs>(core::json::required_param<&ImportInstancesArgs::keys>("keys"));

CommandOutput import_instances_command(CommandCall& call, const ImportInstancesArgs& args) {
  const auto& keys = args.keys;
  auto game = VARU_TRY(call.state<game::Game>());
  const auto context = VARU_TRY(load_import_context(call));
  // One key that can't be found fails the whole plan, so this comes before the events and the
  // task. An empty key list still gives a plan.
  auto plan = content::plan_import(keys, context);
  if (!plan) return answer_status(core::fail(std::move(plan).error()));
  // A kind is named once however many instances come from it: PolyMC, Prism, PolyMC gives polymc,
  // prism.
  for (const std::string& source : plan->sources)
    track_usage_event(call.app(), core::telemetry::event::ImportUsed{source});

  content::ImportTaskServices services{.game = game};
  // Without the game services, modpacks and install_game keep their defaults.
  if (auto game_services = call.app().state().try_get<GameServices>()) {
    // The managed Modrinth client where there is one (its pacing and cache).
    services.modpacks = content_install_services(game_services, call.app().state().try_get<content::ModrinthClient>());
    services.install_game = [game, game_services](const game::InstanceTaskRun& run) -> core::Status {
      VARU_TRY(game::install_game(game, *install_services(game_services), run.handle, run.key, false));
      return {};
    };
  }
  // The title is copied here because the plan is moved from in the call below.
  core::TaskSpec spec{.kind = "import", .title = plan->title};
  // The closure shares one constant plan through a pointer and holds the services itself, so the
  // task doesn't depend on this call's locals.
  return start_content_task(
      call, std::move(spec),
      [services = std::move(services), plan = std::make_shared<const content::ImportPlan>(std::move(*plan))](
          core::TaskHandle task) { return content::run_import_task(services, *plan, task); });
}

}  // namespace

void register_import_commands(CommandTable& table) {
  table.add("import_detect", RunMode::Task, import_detect_command);
  table.add("import_detect_folder", RunMode::Task, kImportDetectFolderParams, import_detect_folder_command);
  table.add("import_instances", RunMode::Task, kImportInstancesParams, import_instances_command);
}

}  // namespace varu::app
