// The decisions of a template's preparation that need no service: whether
// a stored record is still current, what an earlier preparation put in that
// the workspace no longer wants, the optimized mod set for the version, and
// the inputs of the set-up job.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/content/pack_definition.h"
#include "dev/templates/template_record.h"

namespace varu::dev {

// Installed into every template, and never taken out by a removal.
inline constexpr std::array<std::string_view, 2> kRequiredClientMods = {"fabric-api", "fabric-language-kotlin"};

// The client mods of the target server's workspace.
struct WorkspaceClientMods {
  std::string workspace_id;
  std::string workspace_name;
  std::vector<std::filesystem::path> jar_paths;  // in the manifest's order
  std::vector<std::string> modrinth;             // as written, in order
};

// The set-up job's inputs.
struct TemplateSetup {
  std::string instance_id;
  std::string minecraft;
  std::vector<std::string> drop_modrinth;
  std::vector<std::string> add_modrinth;
  std::filesystem::path steward_jar;
  std::vector<std::filesystem::path> copy_jars;
  std::vector<std::string> drop_jars;  // file names in the mods folder
};

// "dev-clients-{slug of the key}": the id a new template instance is made
// from (instance creation makes it unique).
std::string template_instance_base(std::string_view key);

// The first set of the definition for `minecraft`, without "dynamic-fps";
// none when no set fits.
std::optional<content::PackSet> choose_optimized_set(const content::PackDefinition& definition,
                                                     std::string_view minecraft);

// True when a dropped Modrinth project stays: a required client mod (by the
// slug Modrinth gives back) or a mod of the chosen set (by id or slug).
bool keeps_dropped_project(std::string_view project_id, std::string_view slug,
                           const std::optional<content::PackSet>& chosen);

// The reuse test, in order: the Steward jar's SHA-1, the optimized revision,
// the Modrinth list and the workspace jars (each position for position), and
// no recorded mod whose file starts with "dynamic-fps".
bool record_is_current(const TemplateRecord& record, std::string_view steward_sha1, std::uint32_t optimized,
                       const std::vector<std::string>& modrinth, const std::vector<ModFile>& jars);

// The set-up job's inputs: the record kept (none for a new template) gives
// the stale lists, the Modrinth projects it lists that `mods` no longer
// does and the file names of its jars that no current jar has.
TemplateSetup make_template_setup(std::string instance_id, std::string minecraft,
                                  const std::filesystem::path& steward_jar, const WorkspaceClientMods* mods,
                                  const std::vector<ModFile>& current_jars, const TemplateRecord* kept);

}  // namespace varu::dev
