/*
 * Decides what a client template should contain and whether a stored one can be reused.
 * choose_optimized_set picks the mod set for a version, record_is_current compares a record with
 * what is wanted now, and make_template_setup works out what to add and what to drop relative to
 * the record kept.
 */
#include "dev/templates/template_plan.h"

#include <algorithm>

#include "content/content/mcrange.h"
#include "core/util/slug.h"

namespace varu::dev {

std::string template_instance_base(std::string_view key) { return "dev-clients-" + core::slug_from_name(key); }

std::optional<content::PackSet> choose_optimized_set(const content::PackDefinition& definition,
                                                     std::string_view minecraft) {
  const content::PackSet* set = content::pack_set_for_version(definition, minecraft);
  if (set == nullptr) return std::nullopt;
  // A copy, because the set belongs to the caller's definition, which has to stay unchanged.
  content::PackSet chosen = *set;
  std::erase_if(chosen.mods, [](const content::PackMod& m) { return m.slug == "dynamic-fps"; });
  return chosen;
}

// A required client mod is kept even when no set was chosen. Otherwise a match on either the
// project id or the slug is enough.
bool keeps_dropped_project(std::string_view project_id, std::string_view slug,
                           const std::optional<content::PackSet>& chosen) {
  if (std::find(kRequiredClientMods.begin(), kRequiredClientMods.end(), slug) != kRequiredClientMods.end()) {
    return true;
  }
  if (!chosen) return false;
  return std::any_of(chosen->mods.begin(), chosen->mods.end(),
                     [&](const content::PackMod& m) { return m.project_id == project_id || m.slug == slug; });
}

bool record_is_current(const TemplateRecord& record, std::string_view steward_sha1, std::uint32_t optimized,
                       const std::vector<std::string>& modrinth, const std::vector<ModFile>& jars) {
  if (record.steward_sha1 != steward_sha1) return false;
  if (record.optimized != optimized) return false;
  // Vector equality includes order: sodium, lithium doesn't match lithium, sodium, so reordering
  // the entries makes a record stale.
  if (record.modrinth != modrinth) return false;
  if (record.jars != jars) return false;
  // A record from before that mod was left out of the set is never reused.
  return std::none_of(record.mods.begin(), record.mods.end(),
                      [](const ModFile& m) { return m.file.starts_with("dynamic-fps"); });
}

TemplateSetup make_template_setup(std::string instance_id, std::string minecraft,
                                  const std::filesystem::path& steward_jar, const WorkspaceClientMods* mods,
                                  const std::vector<ModFile>& current_jars, const TemplateRecord* kept) {
  TemplateSetup setup{.instance_id = std::move(instance_id), .minecraft = std::move(minecraft),
                      .steward_jar = steward_jar};
  if (mods != nullptr) {
    setup.add_modrinth = mods->modrinth;
    setup.copy_jars = mods->jar_paths;
  }
  if (kept == nullptr) return setup;
  for (const std::string& project : kept->modrinth) {
    // With sodium and lithium kept and just sodium wanted, lithium is dropped. Null mods leave the
    // wanted list empty, so each kept project is dropped.
    if (std::find(setup.add_modrinth.begin(), setup.add_modrinth.end(), project) == setup.add_modrinth.end()) {
      setup.drop_modrinth.push_back(project);
    }
  }
  for (const ModFile& jar : kept->jars) {
    // Compares names, not SHA-1: a jar rebuilt under its old name isn't dropped, whereas going
    // from mine-1.0.jar to mine-1.1.jar drops the first. With an empty current_jars each kept jar
    // is dropped.
    const bool still = std::any_of(current_jars.begin(), current_jars.end(),
                                   [&](const ModFile& now) { return now.file == jar.file; });
    if (!still) setup.drop_jars.push_back(jar.file);
  }
  return setup;
}

}  // namespace varu::dev
