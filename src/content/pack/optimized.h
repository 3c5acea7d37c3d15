// Optimized instances: Fabric instances that follow the launcher's own
// performance pack ("varu-optimized"), marked by a `source` of that kind
// whose `version` is the pack revision last applied (0: never applied).
// Here: the pack's set for a game version, creating such an instance, the
// one for a catalogue game, its set-up task (install, then the pack), the
// set-up again before a launch, and the update to the current revision.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "content/content/install.h"
#include "content/content/pack_definition.h"
#include "content/pack/apply.h"
#include "core/error.h"
#include "core/json/document.h"
#include "core/task.h"
#include "game/install/pipeline.h"
#include "game/instance/instance_summary.h"
#include "game/java/probe.h"
#include "game/state/game.h"

namespace varu::content {

// What optimized instances are made, set up and updated with. The two
// install services are asked for when the work needs them (each handle
// keeps the downloader current then); a null game or handle fails the work
// as unavailable.
struct OptimizedServices {
  std::shared_ptr<game::Game> game;
  std::function<std::shared_ptr<const game::InstallServices>()> game_install;
  std::function<std::shared_ptr<const InstallServices>()> content_install;
  // The Java probes the update reads an installed game's Java with.
  std::shared_ptr<game::java::ProbeCache> probes;
  // Told of each instance made: its game version and loader name.
  std::function<void(std::string_view game_version, std::string_view loader)> created;
};

// "Varu Optimized isn't available for Minecraft {}." (`pack_unsupported`).
core::CoreError pack_unsupported(std::string_view minecraft);

// The answer of `pack_optimized` for `definition`: its name, revision,
// whether `game_version` (when given) has a set, and the mods of that set,
// else of the first set.
nlohmann::ordered_json pack_optimized_json(const PackDefinition& definition,
                                           const std::optional<std::string>& game_version);
// The same for the current definition.
nlohmann::ordered_json current_pack_optimized_json(const std::optional<std::string>& game_version);

// The argument of `instance_create_optimized`; every key optional.
struct OptimizedSpec {
  std::optional<std::string> game_version;
  std::optional<std::string> name;
  std::optional<std::string> loader_version;
  std::optional<std::string> icon;
};
core::json::Read<OptimizedSpec> read_optimized_spec(const core::json::Value& v);

struct CreatedOptimized {
  game::InstanceSummary instance;
  core::TaskRecord task;  // the set-up task as it stood
};

// {instance, task}.
nlohmann::ordered_json created_optimized_json(const CreatedOptimized& made);

// Creates an optimized instance and starts its set-up task. Nothing is
// written before the instance itself; a failure after that leaves the
// instance in place, never applied.
core::Result<CreatedOptimized> create_optimized_instance(const OptimizedServices& services, const OptimizedSpec& spec);

// The first optimized instance of game version `minecraft`, or a new one.
// Calls run one at a time, so two concurrent calls make one instance.
core::Result<game::InstanceSummary> instance_for_game(const OptimizedServices& services, std::string_view minecraft);

// Starts the set-up again for an optimized instance that never got its pack
// while no game of it runs and its version has a set; true when it did (or
// the instance's task already runs).
core::Result<bool> ensure_optimized_pack(const OptimizedServices& services, std::string_view instance_id);

// Starts the update of an optimized instance to the current revision, or
// hands back the instance's running task: `pack_not_managed` for an instance
// of another source, `pack_unsupported` when no set covers its version.
core::Result<core::TaskRecord> instance_pack_update(const OptimizedServices& services, std::string_view instance_id);

// What a pack run of `set` did: the record the run keeps, which
// `pack_outcome` answers ({gameVersion, installed, total (the set's mods),
// leftOut [{title, why}], summary}), and the phrase its task's last stage
// says ("9 of 11 mods installed; Sodium has no 1.21.4 version yet.").
struct PackRunOutcome {
  nlohmann::ordered_json record;
  core::Phrase summary;
};
PackRunOutcome pack_run_outcome(const PackSet& set, const PackReport& report, std::string_view minecraft);

// The outcome of the instance's last pack run, as the set-up or update left
// it in "pack-report.json" in its ".varu" folder: {gameVersion, installed,
// total (the set's mods), leftOut [{title, why}], summary (the phrase the
// task's last stage says, "packResult")}; null when no run left one
// (or the file can't be read).
core::Result<nlohmann::ordered_json> pack_outcome(const OptimizedServices& services, std::string_view instance_id);

}  // namespace varu::content
