#include "app/commands/content/modrinth_page_commands.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "app/commands/command_call.h"
#include "app/commands/command_params.h"
#include "app/commands/command_result.h"
#include "app/commands/content_call.h"
#include "app/commands/dispatcher.h"
#include "content/modrinth/author.h"
#include "content/modrinth/lookups.h"
#include "content/modrinth/search.h"
#include "content/modrinth/views.h"
#include "content/util/accepted_loaders.h"
#include "content/util/codecs.h"
#include "core/json/writer.h"
#include "core/log.h"

namespace varu::app {

namespace {

// The one Modrinth client of the application.
std::expected<std::shared_ptr<content::ModrinthClient>, CommandFailure> modrinth_of(CommandCall& call) {
  return call.state<content::ModrinthClient>();
}

struct ModrinthSearchArgs {
  ReadValue<content::read_search_query> query;
};
constexpr auto kModrinthSearchParams = core::json::param_list<ModrinthSearchArgs>(
    read_param<&ModrinthSearchArgs::query, content::read_search_query>("query"));

CommandOutput modrinth_search_command(CommandCall& call, const ModrinthSearchArgs& args) {
  auto client = VARU_TRY(modrinth_of(call));
  const auto query = args.query;
  return answer_result(content::modrinth_search(*client, query), content::search_page_json);
}

struct ModrinthProjectArgs {
  std::string id_or_slug;
};
constexpr auto kModrinthProjectParams = core::json::param_list<ModrinthProjectArgs>(
    core::json::required_param<&ModrinthProjectArgs::id_or_slug>("idOrSlug"));

CommandOutput modrinth_project_command(CommandCall& call, const ModrinthProjectArgs& args) {
  auto client = VARU_TRY(modrinth_of(call));
  const auto id_or_slug = args.id_or_slug;
  auto project = content::modrinth_get_project(*client, id_or_slug);
  if (!project) return command_failed(project.error());
  auto view = content::modrinth_project_view(**project);
  if (auto author = content::modrinth_project_author(*client, **project)) {
    view.author = author->name;
    view.author_url = author->url;
  } else {
    core::log::debug("varu_launcher_lib::content", "no owner for {}: {}", (*project)->id,
                     author.error().to_string());
  }
  return answer_json(content::modrinth_project_view_json(view));
}

core::json::Read<std::optional<game::Loader>> read_some_loader(const core::json::Value& v) {
  return content::read_loader(v);
}

struct ModrinthVersionsArgs {
  std::string project_id;
  std::optional<std::string> game_version;
  std::optional<game::Loader> loader;
};
constexpr auto kModrinthVersionsParams = core::json::param_list<ModrinthVersionsArgs>(
    core::json::required_param<&ModrinthVersionsArgs::project_id>("projectId"),
    core::json::optional_param<&ModrinthVersionsArgs::game_version>("gameVersion"),
    read_param<&ModrinthVersionsArgs::loader, read_some_loader, false>("loader", core::json::ParamKind::Choice,
                                                                       game::kLoaderNames));

CommandOutput modrinth_versions_command(CommandCall& call, const ModrinthVersionsArgs& args) {
  auto client = VARU_TRY(modrinth_of(call));
  const auto& project_id = args.project_id;
  const auto& game_version = args.game_version;
  const auto& loader = args.loader;
  auto project = content::modrinth_get_project(*client, project_id);
  if (!project) return command_failed(project.error());
  const auto loaders = version_list_loaders(**project, loader, game_version.value_or(""));
  std::vector<std::string> game_versions;
  if (game_version) game_versions.push_back(content::modrinth_game_version(*game_version));
  auto versions = content::modrinth_project_versions(*client, (*project)->id, loaders, game_versions);
  if (!versions) return command_failed(versions.error());
  return answer_json(core::json::json_array_of(**versions, [](const content::Version& v) {
    return content::modrinth_version_view_json(content::modrinth_version_view_build(v));
  }));
}

struct ModrinthVersionArgs {
  std::string version_id;
};
constexpr auto kModrinthVersionParams = core::json::param_list<ModrinthVersionArgs>(
    core::json::required_param<&ModrinthVersionArgs::version_id>("versionId"));

CommandOutput modrinth_version_command(CommandCall& call, const ModrinthVersionArgs& args) {
  auto client = VARU_TRY(modrinth_of(call));
  const auto version_id = args.version_id;
  auto version = content::modrinth_get_version_full(*client, version_id);
  if (!version) return command_failed(version.error());
  return answer_json(content::modrinth_version_view_json(content::modrinth_version_view_build(**version)));
}

}  // namespace

std::vector<std::string> version_list_loaders(const content::Project& project, std::optional<game::Loader> loader,
                                              std::string_view game_version) {
  switch (content::content_kind_from_project_type(project.project_type)) {
    case content::ContentKind::Mod:
    case content::ContentKind::Other: {
      const bool datapack_only =
          !project.loaders.empty() &&
          std::ranges::all_of(project.loaders, [](const std::string& l) { return l == "datapack"; });
      if (datapack_only || !loader) return {};
      return content::accepted_loaders_for_game(*loader, game_version);
    }
    case content::ContentKind::Modpack:
      return loader ? content::accepted_loaders(*loader) : std::vector<std::string>{};
    case content::ContentKind::ResourcePack:
    case content::ContentKind::Shader:
    case content::ContentKind::Datapack:
      return {};
  }
  return {};
}

void add_modrinth_page_commands(CommandTable& table) {
  table.add("modrinth_search", RunMode::Task, kModrinthSearchParams, modrinth_search_command);
  table.add("modrinth_project", RunMode::Task, kModrinthProjectParams, modrinth_project_command);
  table.add("modrinth_versions", RunMode::Task, kModrinthVersionsParams, modrinth_versions_command);
  table.add("modrinth_version", RunMode::Task, kModrinthVersionParams, modrinth_version_command);
}

}  // namespace varu::app
