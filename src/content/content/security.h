// What the security rules see of an instance's mods: one mark per turned-on
// mod file, with the ids its declarations give, its SHA-1 and its Modrinth
// project. The game side asks through its mods provider, which the
// application fills with `security_marks`.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content/content/store.h"
#include "content/content/target.h"
#include "core/error.h"
#include "core/util/paths.h"

namespace varu::game {
class ModsProvider;
}  // namespace varu::game

namespace varu::content {

struct SecurityMark {
  std::string name;  // in the mods folder
  std::vector<std::pair<std::string, std::optional<std::string>>> mods;  // declared id, version
  std::optional<std::string> sha1;
  std::optional<std::string> modrinth;  // project id
  bool operator==(const SecurityMark&) const = default;
};

// The marks of instance `id`: its target from `instance.json`, then the step
// above under its content lock. None when the mods can't be known, with the
// warning "security rules: {id}'s mods unknown: {error}" (no record, or one
// that can't be read) or "... mods unreadable: {error}" (the step failed).
// Must not be called while holding a content lock.
std::optional<std::vector<SecurityMark>> security_marks(const core::Paths& paths, std::string_view id,
                                                        bool want_hashes);

// The game side's mods provider over `security_marks` of the data folder:
// the marks made in place on the calling thread.
std::shared_ptr<game::ModsProvider> security_mods_provider(core::Paths paths);

}  // namespace varu::content
