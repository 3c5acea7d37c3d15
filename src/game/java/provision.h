// Which Java runtime of the launcher's store runs a game version, and how it
// gets there. `ensure_java_runtime` resolves: Mojang's index first, Adoptium
// when the index has nothing for this computer, the runtime in use when the
// index can't be fetched; it reuses an installed runtime whose marker proves
// it current, else answers a plan. It downloads nothing: the caller runs the
// plan's downloads in its own batch, then `finish_java_runtime` installs,
// checks and activates the runtime under the same "java:<name>" lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/http/factories.h"
#include "core/util/paths.h"
#include "game/java/adoptium.h"
#include "game/java/runtime_files.h"
#include "game/java/runtime_sources.h"
#include "game/meta/version_json.h"
#include "game/state/game.h"

namespace varu::game::java {

struct JavaReady {
  std::filesystem::path java;
  std::string arch;
  std::uint32_t major = 0;
};

struct MojangInstall {
  std::vector<core::DownloadItem> downloads;
  RuntimeUnpackJob job;
  std::string arch;
  std::uint32_t major = 0;
};

struct AdoptiumInstall {
  core::DownloadItem download;  // the archive: plan.url to plan.archive, plan.size bytes
  AdoptiumPlan plan;
  std::string arch;
  std::uint32_t major = 0;
};

using JavaProvision = std::variant<JavaReady, MojangInstall, AdoptiumInstall>;

struct JavaContext {
  core::Paths paths;
  const core::Http* http = nullptr;
  JavaSourceUrls urls;
  Game* game = nullptr;  // its per-key locks serialise the work on one runtime name
  std::string rule_os = std::string(kRuleOs);
};

// The resolving phase. A requirement without component is `jre-legacy`.
core::Result<JavaProvision> ensure_java_runtime(const JavaContext& ctx, const JavaVersionRef& requirement, bool repair);

// The finishing phase, after a plan's downloads are done: `Ready` as it is;
// otherwise, under the runtime's lock again, unpack or install the archive,
// run the start check on the new `bin/java`, then move the pointer.
core::Result<JavaReady> finish_java_runtime(const JavaContext& ctx, const JavaProvision& provision);

}  // namespace varu::game::java
