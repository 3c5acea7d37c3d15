/*
 * Finds the record behind an instance key by reading its source again. The key is split into kind,
 * source root and folder key; the root is read with the reader of that kind, and the record with
 * the same kind and folder is taken. If that finds nothing, the root and then the instance's
 * folder are read as single instances. Commands are stripped last, whichever way the record was
 * found, and records_for_keys repeats this for each key.
 */
#include "content/import/reread.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "content/import/curseforge.h"
#include "content/import/detect.h"
#include "content/import/file_text.h"
#include "content/import/mmc.h"
#include "content/import/modrinth_app.h"
#include "content/import/official.h"
#include "content/import/reader_rules.h"

namespace varu::content {

namespace fs = std::filesystem;

namespace {

using internal::is_file;

// Folder shares the official launcher's reader, and the three MultiMC kinds share one that is told
// which of them it reads. The return after the switch covers a value that is none of the listed
// kinds.
std::optional<ImportSource> read_root(ImportKind kind, const fs::path& root, const ImportContext& context) {
  switch (kind) {
    case ImportKind::Official:
    case ImportKind::Folder: return read_official_launcher(root, "", context);
    case ImportKind::ModrinthApp: return read_modrinth_app(root, "");
    case ImportKind::CurseForge: return read_curseforge_root(root, "");
    case ImportKind::Prism:
    case ImportKind::MultiMc:
    case ImportKind::PolyMc: return read_mmc_root(root, kind, "");
  }
  return std::nullopt;
}

// The first record of `source` of this kind whose folder key is `folder`
// (compared as paths).
std::optional<ImportedInstance> find_instance_in_source(ImportKind kind, std::string_view folder,
                                                        const ImportSource& source) {
  // Paths compare by their elements, so `a//b` equals `a/b`. Links and `..` aren't resolved, so
  // another spelling of the same folder doesn't match.
  const fs::path wanted{std::string(folder)};
  for (const ImportedInstance& r : source.instances)
    if (r.kind == kind && fs::path(r.folder_key) == wanted) return r;
  return std::nullopt;
}

}  // namespace

// A key that doesn't split, or whose kind name is unknown, ends here before any folder is read.
std::optional<ImportedInstance> import_instance_by_kind(std::string_view key, const ImportContext& context) {
  const auto parts = split_instance_key(key);
  if (!parts) return std::nullopt;
  const auto kind = import_kind_from_name(parts->kind);
  if (!kind) return std::nullopt;
  const fs::path root{std::string(parts->source_root)};
  std::optional<ImportedInstance> found;
  if (auto source = read_root(*kind, root, context)) found = find_instance_in_source(*kind, parts->folder_key, *source);
  // An instance folder picked on its own: its record names the folder two
  // levels up as its root, so the instance's own folder is looked at too.
  const fs::path folder{std::string(parts->folder_key)};
  // For an instance in x/y/C the key's root is x. When reading x as a launcher finds nothing, x is
  // tried as an instance folder and then C itself. The first match ends the loop.
  for (const fs::path& dir : {root, folder}) {
    if (found) break;
    std::optional<ImportSource> alone;
    // The file found in the folder, not the key's kind, picks the reader. The result must still
    // match the key's kind and folder, so a folder holding some other instance doesn't answer for
    // this key.
    if (is_file(dir / "instance.cfg") || is_file(dir / "mmc-pack.json")) {
      alone = read_mmc_instance_folder(dir);
    } else if (is_file(dir / "minecraftinstance.json")) {
      alone = read_curseforge_instance_folder(dir);
    }
    if (alone) found = find_instance_in_source(*kind, parts->folder_key, *alone);
  }
  // The decision rests on the root named in the key, also when the record came from the instance's
  // own folder.
  if (found && !is_known_launcher_folder(root)) strip_commands(*found);
  return found;
}

core::Result<std::vector<ImportedInstance>> records_for_keys(const std::vector<std::string>& keys,
                                                             const ImportContext& context) {
  std::vector<ImportedInstance> out;
  out.reserve(keys.size());
  for (const std::string& key : keys) {
    auto record = import_instance_by_kind(key, context);
    // The records gathered so far are dropped with the error: the caller gets one for each key or
    // none at all.
    if (!record)
      return std::unexpected(core::CoreError::area("import_source_not_found", "This instance isn't there any more."));
    out.push_back(std::move(*record));
  }
  return out;
}

}  // namespace varu::content
