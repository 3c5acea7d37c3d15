#include "content/retarget/managed.h"

#include <algorithm>
#include <system_error>

#include "core/log.h"
#include "game/instance/managed_record.h"

namespace varu::content {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "varu_content::content::retarget";

core::Status remove_file(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return core::fail(core::CoreError::io(path, ec));
  return {};
}

}  // namespace

std::set<std::string> retarget_restore_managed(const fs::path& meta_dir) {
  const auto record = game::managed_record_read(meta_dir / game::kManagedRecordFile);
  if (!record) {
    core::log::warn(kTarget, "managed mods left in place, their record can't be read: {}", record.error().to_string());
    return {};
  }
  std::set<std::string> names;
  for (const auto& [_, entry] : record->mods) {
    if (entry.file.empty()) continue;
    names.insert(entry.file);
    names.insert(entry.file + ".disabled");
  }
  return names;
}

core::Status managed_pack_remove(const fs::path& mods_dir, const fs::path& meta_dir, bool with_pack_state) {
  for (const std::string& name : retarget_restore_managed(meta_dir)) VARU_TRY_VOID(remove_file(mods_dir / name));
  VARU_TRY_VOID(remove_file(meta_dir / game::kManagedRecordFile));
  VARU_TRY_VOID(remove_file(meta_dir / "managed-pack.json"));
  if (with_pack_state) VARU_TRY_VOID(remove_file(meta_dir / "pack.json"));
  return {};
}

bool retarget_version_match(const std::vector<ScannedMod>& mods, std::vector<FileRef>& turned_on,
                            const VersionChange& change) {
  const auto file = std::find_if(mods.begin(), mods.end(), [&](const ScannedMod& m) {
    return !m.enabled && m.modrinth && m.modrinth->project_id == change.project_id;
  });
  if (file == mods.end()) return true;
  if (std::none_of(turned_on.begin(), turned_on.end(), [&](const FileRef& f) { return f.file == file->name; }))
    turned_on.push_back({file->name, file->label});
  return file->modrinth->version_id != change.version_id;
}

}  // namespace varu::content
