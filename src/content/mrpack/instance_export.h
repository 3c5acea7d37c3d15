// Exporting one instance as a `.mrpack` for the front end: its loader
// version completed for this export when the record has none, the `.mrpack`
// extension ensured, and the export run as a task of kind "export" that the
// front end can follow and cancel. Blocking.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "content/modrinth/client.h"
#include "content/mrpack/export.h"
#include "core/error.h"
#include "core/task.h"
#include "game/loaders/loader_sources.h"
#include "game/state/game.h"

namespace varu::content {

struct InstanceExportServices {
  std::shared_ptr<game::Game> game;
  std::shared_ptr<ModrinthClient> client;
  game::LoaderSources loaders;
  std::shared_ptr<core::TaskList> tasks;  // none: an unlisted task
};

// `path` when its file name's extension is "mrpack" in any case, else the
// path with ".mrpack" appended (a leading dot starts no extension).
std::filesystem::path export_destination(std::string_view path);

// Loads the instance (`instance_not_found` before any task), completes a
// missing loader version (the first stable one of the loader's list, else
// the first, else none; `instance.json` is left as it is), then runs the
// export under a task titled "Exporting {name}" and ends it done, cancelled
// or failed with the export's result.
core::Result<ExportedPack> run_instance_export(const InstanceExportServices& services, std::string_view instance_id,
                                               const ExportSpec& spec, std::string_view path);

}  // namespace varu::content
