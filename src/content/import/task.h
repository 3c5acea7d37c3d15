// The import task: for each chosen record, in order, a new instance is made,
// its icon copied, and a task of its own started that copies the game
// folder, rebuilds the record of the Modrinth modpack it follows and
// installs its game. A failed copy removes the instance and counts as not
// imported; a failed game install keeps it. The failures end the task in
// one `import_failed` error.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "content/content/install.h"
#include "content/import/copy.h"
#include "content/import/instance_record.h"
#include "content/import/reader_rules.h"
#include "core/error.h"
#include "core/task.h"
#include "game/instance/instance_config.h"
#include "game/state/game.h"

namespace varu::content {

// What only the application holds.
struct ImportTaskServices {
  std::shared_ptr<game::Game> game;
  // Installs the instance's game and loader, the last step of each job.
  std::function<core::Status(const game::InstanceTaskRun&)> install_game;
  // Modrinth and the downloads, for the modpack record of an instance that
  // came from a Modrinth modpack; none: the record is left to the first update.
  std::shared_ptr<const InstallServices> modpacks;
  MountFreeBytes free_bytes = mount_free_bytes();
};

// The records and configs to import, the ImportKind names to report as used
// (sorted, each once), and the task's title.
struct ImportPlan {
  std::vector<ImportedInstance> records;
  std::vector<game::InstanceConfig> configs;
  std::vector<std::string> sources;
  core::Phrase title;
};
// Reads every key again and builds its config; the first key or config
// that fails is the error, before anything is made.
core::Result<ImportPlan> plan_import(const std::vector<std::string>& keys, const ImportContext& context);

// The body of the import task (blocking).
core::Status run_import_task(const ImportTaskServices& services, const ImportPlan& plan, const core::TaskHandle& task);

}  // namespace varu::content
