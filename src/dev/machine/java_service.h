// The dev host's Java service: which `java` runs Java of major version N for
// a dev server, from the launcher's own Java store, which it fills when the
// runtime is missing. A lookup that finds an installed runtime is quiet;
// anything more shows as a task of kind "java" ("Preparing Java 21", then
// checking, downloading and unpacking).
//
// Each preparation is independent: two callers asking for the same major at
// once each run their own (the store's per-runtime lock keeps their installs
// apart). Everything here blocks: call it on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/download/batch.h"
#include "core/error.h"
#include "core/http/factories.h"
#include "core/task.h"
#include "game/java/discovery.h"
#include "game/java/probe.h"
#include "game/java/runtime_sources.h"
#include "game/state/game.h"

namespace varu::dev {

// What a preparation works with: the game state (the Java store and the
// launcher settings), the HTTP and download context, the Java sources, the
// process's probe cache and where Java installed on the computer is looked
// for (the real machine unless a test says otherwise).
struct JavaStoreContext {
  std::shared_ptr<game::Game> game;
  core::Http http;
  std::shared_ptr<const core::Downloader> downloader;
  game::java::JavaSourceUrls urls;
  std::shared_ptr<game::java::ProbeCache> probes;
  game::java::JavaSearchRoots search = {};
};

class JavaService {
 public:
  JavaService(JavaStoreContext context, std::shared_ptr<core::TaskList> tasks)
      : context_(std::move(context)), tasks_(std::move(tasks)) {}

  // The `java` executable of Java `major` or newer: an installed one at once,
  // else prepared under a task (an override that runs but is older falls
  // back to the store; one that doesn't run fails).
  core::Result<std::filesystem::path> prepare(std::uint32_t major) const;

 private:
  JavaStoreContext context_;
  std::shared_ptr<core::TaskList> tasks_;
};

std::shared_ptr<JavaService> java_service_new(JavaStoreContext context, std::shared_ptr<core::TaskList> tasks);

// Mojang's runtime component of a major: jre-legacy (8), java-runtime-alpha
// (16), -gamma (17), -delta (21), -epsilon (25), else "java-{major}".
std::string java_runtime_component(std::uint32_t major);

// An installed `java` for the major: the settings' override (mapped to its
// runtime's current install) when its cached probe shows Java `major` or
// newer, else the current install of the component, else of the store's
// Adoptium runtime. An override that doesn't run gives none, so that the
// preparation fails on it rather than quietly passing it over.
std::optional<std::filesystem::path> find_installed_java(const game::Game& game, game::java::ProbeCache& probes,
                                                         std::uint32_t major);

struct InstalledJava {
  std::uint32_t major = 0;
  std::filesystem::path java;
};

// The oldest installed Java newer than `major`: the settings' overrides of
// higher majors (as their probes show them), the store's runtimes of higher
// majors and the Javas installed on the computer (`java_list` under
// `search`); of two of one major, the first in that order. Never used
// unasked: a preparation that can't get `major` offers it.
std::optional<InstalledJava> find_newer_java(const game::Game& game, game::java::ProbeCache& probes,
                                             std::uint32_t major, const game::java::JavaSearchRoots& search = {});

// A preparation's network failure as `dev_java_unavailable` ("The server
// needs Java 21: none is installed and the download isn't available."),
// params {major, newer?, newerPath?} naming an installed newer Java when
// there is one, the cause in the detail; any other failure unchanged.
core::CoreError java_unavailable(const game::Game& game, game::java::ProbeCache& probes, std::uint32_t major,
                                 const core::CoreError& cause, const game::java::JavaSearchRoots& search = {});

}  // namespace varu::dev
