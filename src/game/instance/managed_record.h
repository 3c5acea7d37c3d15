// The managed mods record, "managed-mods.json" in an instance's ".varu"
// folder: which managed mod the launcher keeps in the mods folder under which
// file, version and SHA-1, and which wanted managed mod was left alone
// because a jar of the player's already provides it. Only the managed mods
// sync writes it; the launch asks `managed_record_current` whether a sync is
// needed, and a retarget reads the file names it must clear.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json/document.h"
#include "game/state/managed_mods.h"

namespace varu::game {

inline constexpr std::string_view kManagedRecordFile = "managed-mods.json";

struct ManagedInstalled {
  std::string version;
  std::string file;  // without ".disabled"
  std::string sha1;
  std::uint64_t size = 0;
  std::vector<std::string> dependencies;  // Modrinth project ids, ascending
  bool operator==(const ManagedInstalled&) const = default;
};

struct ManagedRecord {
  std::map<std::string, ManagedInstalled> mods;  // by managed mod id
  std::map<std::string, std::string> foreign;    // managed mod id -> the player's file providing it
  bool operator==(const ManagedRecord&) const = default;
};

// The `mods` object.
core::json::ReadStatus managed_mods_read(const core::json::Value& value, std::map<std::string, ManagedInstalled>& mods);

// A missing file is the empty record. Errors: `Io` (path and system error),
// `Json` (context: the path) for text that isn't the record.
core::Result<ManagedRecord> managed_record_read(const std::filesystem::path& path);

// Two spaces of indent, `mods` always, `foreign` only when not empty, no
// newline at the end.
std::string managed_record_text(const ManagedRecord& record);
core::Status managed_record_write(const std::filesystem::path& path, const ManagedRecord& record);

// The Modrinth ids of all the mod's dependencies, sorted ascending.
std::vector<std::string> managed_dependency_ids(const ManagedMod& mod);

// Whether the record reflects `wanted` with every recorded file still in
// `mods_dir` (a turned-off file counts). A foreign entry whose file is gone
// doesn't satisfy its mod. Checks existence only; never fails.
bool managed_record_current(const ManagedRecord& record, const std::vector<ManagedMod>& wanted,
                            const std::filesystem::path& mods_dir);

}  // namespace varu::game
