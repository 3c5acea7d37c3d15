// What the health check of an instance's mods reads: the mods folder's
// index brought in step with the disk, then one record per jar whose
// declarations for the instance's loader family could be read, split into
// the mods that load and the ones that are turned off.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "content/content/index.h"
#include "content/content/store.h"
#include "content/content/target.h"
#include "core/error.h"

namespace varu::content {

// One mod as the health check sees it.
struct HealthMod {
  std::string file;  // on disk, ".disabled" included
  std::string name;  // Modrinth title, else metadata name, else the file name
  std::optional<std::string> project_id;
  std::optional<std::string> version_id;
  DeclaredFor declared;
  std::vector<Dependency> incompatible;  // the link's incompatible records
  bool operator==(const HealthMod&) const = default;
};

struct HealthSnapshot {
  std::vector<HealthMod> loading;    // by file name, byte order
  std::vector<HealthMod> turned_off;  // by file name, byte order
};

// Blocking, under the lock `guard` holds (released when it returns): loads
// `content.json`, refreshes the mods folder's entries and saves the index
// when that changed it, then takes every listed jar whose entry holds
// current declarations of the target's family with at least one mod. A
// turned-off file named in `turned_on` (with ".disabled") loads. Errors:
// the refresh's and the save's; nothing is returned then.
core::Result<HealthSnapshot> health_snapshot(const ContentTarget& target, const std::vector<std::string>& turned_on,
                                             ContentLockGuard guard);

}  // namespace varu::content
