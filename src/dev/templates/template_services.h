// The dev host's game services: what test clients, their templates and the
// deploy of a workspace's client mods install and launch with. One handle,
// made once from the dev host's game state and shared with its Java
// service: the game state itself, the install's metadata, loaders, Java
// sources and downloads, Modrinth and the content downloads, the install
// check's upstream sources and the optimized pack definition in effect.
#pragma once

#include <functional>
#include <memory>

#include "content/content/install.h"
#include "content/content/pack_definition.h"
#include "core/download/batch.h"
#include "core/endpoints.h"
#include "core/http/factories.h"
#include "game/install/pipeline.h"
#include "game/java/probe.h"
#include "game/java/runtime_sources.h"
#include "game/prelaunch/prelaunch_check.h"
#include "game/state/game.h"

namespace varu::dev {

// What a template preparation works with.
struct TemplateServices {
  std::shared_ptr<game::Game> game;
  std::shared_ptr<const game::InstallServices> install;
  content::InstallServices content;
  game::PrelaunchContext prelaunch;  // its probes (else the install's) check the installed Java
  // The optimized pack definition in effect.
  std::function<content::PackDefinition()> optimized;
};

// What the handle is made from: the process's HTTP context, downloads,
// endpoints table, Java sources and Java probe cache.
struct GameServiceParts {
  core::Http http;
  std::shared_ptr<const core::Downloader> downloader;
  core::Endpoints endpoints = core::Endpoints::process();
  game::java::JavaSourceUrls java_urls = game::java::JavaSourceUrls::defaults();
  std::shared_ptr<game::java::ProbeCache> probes;
};

// Fills the game state's options with what installs and content need: the
// metadata fetches through `parts`' HTTP context, the content side's view
// of an instance's mods, and the cached signed content manifest of the data
// folder (which also becomes the process's content manifest, unless one is
// registered already).
void wire_dev_game_options(game::GameOptions& options, const GameServiceParts& parts);

// The handle over `game`: every pointer it holds lives as long as the
// handle. The optimized definition is the content manifest's when the
// process holds a current one, else the built-in one.
std::shared_ptr<const TemplateServices> template_services_new(std::shared_ptr<game::Game> game,
                                                              GameServiceParts parts);

}  // namespace varu::dev
