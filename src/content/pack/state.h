// The pack state file: which pack an instance follows, which of its mods the
// pack put there (and which pack mods need each one), and which pack mods the
// player removed. Stored as "pack.json" (the optimized pack) or
// "managed-pack.json" (the managed mods' dependencies) in the instance's
// ".varu" folder. No lock of its own: callers keep two writers apart.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "core/error.h"
#include "core/json/document.h"

namespace varu::content {

inline constexpr std::string_view kPackStateFile = "pack.json";
inline constexpr std::string_view kManagedPackStateFile = "managed-pack.json";

struct Owned {
  // Empty for a mod the pack's set lists; else the pack's mods that need it.
  std::set<std::string> required_by;
  bool operator==(const Owned&) const = default;
};

struct PackState {
  std::string pack;                    // the pack last applied; empty when none is known
  std::map<std::string, Owned> owned;  // by Modrinth project id
  std::set<std::string> declined;      // pack mods the player removed
  bool operator==(const PackState&) const = default;
};

// A missing file is the empty state. Every key optional, others ignored, a
// key given twice refused, repeated strings of a set collapse. Errors: `Io`
// (path and system error), `Json` (context: the path) for text that isn't a
// record, empty text included.
core::Result<PackState> pack_state_read(const std::filesystem::path& path);

// Writes the whole record atomically; a failed write leaves the old file.
core::Status pack_state_write(const std::filesystem::path& path, const PackState& state);

}  // namespace varu::content
