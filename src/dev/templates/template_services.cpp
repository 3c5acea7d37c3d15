#include "dev/templates/template_services.h"

#include <chrono>

#include "content/content/security.h"
#include "content/modrinth/client.h"
#include "content/pack/definition.h"
#include "core/security/date_order.h"
#include "core/security/document_store.h"
#include "game/java/runtime_store.h"
#include "game/loaders/loader_sources.h"
#include "game/meta/local_sources.h"
#include "game/meta/manifest_fetch.h"

namespace varu::dev {

namespace {

// The version list and the other hook users take a copy up to two minutes
// old, as the application's do.
constexpr auto kManifestMaxAge = std::chrono::seconds(120);

// The install's services together with what they point at; every copy of
// the handle keeps them through its `install`.
struct HeldInstall {
  explicit HeldInstall(GameServiceParts p) : parts(std::move(p)) {}
  GameServiceParts parts;
  game::InstallServices install;
};

// The content manifest in effect: the game state's own cached document when
// it has one, else the process's.
std::shared_ptr<const core::security::ContentManifest> manifest_of(const game::Game& game) {
  const auto& source = game.options().content_manifest;
  if (!source) return core::security::content_manifest_current();
  source->load();
  return source->current_at(core::security::utc_now());
}

}  // namespace

void wire_dev_game_options(game::GameOptions& options, const GameServiceParts& parts) {
  auto http = std::make_shared<const core::Http>(parts.http);
  options.mods = content::security_mods_provider(options.paths);
  options.fetch_version_manifest = [http, endpoints = parts.endpoints] {
    return game::fetch_version_manifest(core::Freshness::max_age(kManifestMaxAge.count()), *http, endpoints);
  };
  options.fetch_runtime_index = [http, urls = parts.java_urls]() -> core::Status {
    auto index = game::java::fetch_runtime_index(*http, urls);
    if (!index) return core::fail(std::move(index).error());
    return {};
  };
  options.java_display_path = [](const core::Paths& paths, const std::string& java) {
    return game::java::stable_java_path(paths, java).string();
  };
  if (!options.content_manifest) {
    options.content_manifest = core::security::content_manifest_state(options.paths.root);
    core::security::register_content_manifest_source(options.content_manifest);
  }
}

std::shared_ptr<const TemplateServices> template_services_new(std::shared_ptr<game::Game> game,
                                                              GameServiceParts parts) {
  auto held = std::make_shared<HeldInstall>(std::move(parts));
  const GameServiceParts& p = held->parts;

  game::InstallServices& install = held->install;
  install.http = &p.http;
  install.downloader = p.downloader.get();
  install.endpoints = p.endpoints;
  install.loaders = game::LoaderSources::from(p.http, p.endpoints);
  install.java_urls = p.java_urls;
  install.probes = p.probes.get();
  install.local = game::local_sources();

  auto s = std::make_shared<TemplateServices>();
  s->game = game;
  s->install = std::shared_ptr<const game::InstallServices>(held, &held->install);
  s->content = content::InstallServices{content::modrinth_client_new(p.http.client, p.endpoints), p.downloader,
                                        &p.endpoints};
  s->prelaunch.game = game;
  s->prelaunch.probes = p.probes.get();
  s->prelaunch.upstream.http = std::make_shared<const core::Http>(p.http);
  s->prelaunch.upstream.endpoints = p.endpoints;
  s->prelaunch.upstream.java = p.java_urls;
  // Asked at each preparation, so a newer cached manifest counts.
  s->optimized = [game]() -> content::PackDefinition {
    return content::optimized_pack_definition(manifest_of(*game).get());
  };
  return s;
}

}  // namespace varu::dev
