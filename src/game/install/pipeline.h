// `install_game`: the one install of an instance's game. It settles the
// loader version, fetches and merges the version documents (running the
// Forge or NeoForge installer stage where needed), applies the security
// library swaps, chooses or plans the Java, downloads every file into the
// shared store, finishes the Java runtime, unpacks natives, runs the
// installer's processors, lays out named assets, and writes `version.json`
// and, last of all, `install.json`. Progress goes to the running task; log
// target varu_game::install. Blocking: run it on the blocking pool (the
// install task does).
#pragma once

#include <memory>
#include <string_view>

#include "core/download/batch.h"
#include "core/endpoints.h"
#include "core/error.h"
#include "core/http/factories.h"
#include "core/task.h"
#include "game/java/probe.h"
#include "game/java/runtime_sources.h"
#include "game/loaders/loader_sources.h"
#include "game/meta/local_sources.h"
#include "game/prelaunch/prepared_game.h"
#include "game/state/game.h"

namespace varu::game {

// What an install fetches with and from where.
struct InstallServices {
  const core::Http* http = nullptr;               // the metadata context (manifest, documents, profiles)
  const core::Downloader* downloader = nullptr;   // the store downloads
  core::Endpoints endpoints = core::Endpoints::process();  // metadata, libraries and asset bases
  LoaderSources loaders;
  java::JavaSourceUrls java_urls;
  java::ProbeCache* probes = nullptr;  // for a configured Java
  LocalSources local;                  // other launchers' folders
};

core::Result<PreparedGame> install_game(const std::shared_ptr<Game>& game, const InstallServices& services,
                                        const core::TaskHandle& task, std::string_view instance_id, bool repair);

// The launcher runtime a Java path lies in: the first folder below
// <data>/java, up to its first "@"; none for a Java elsewhere.
std::optional<std::string> java_runtime_name(const core::Paths& paths, const std::filesystem::path& java);

}  // namespace varu::game
