// Reading an instance's content target straight from its `instance.json`:
// only the game version and the loader, the other members neither read nor
// checked, so content work can run on any instance folder (test-client
// templates, client-mod deployment, the security marks). Kept apart from
// the full instance record reader, which checks every member and would
// refuse records this one reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "content/content/target.h"
#include "core/error.h"
#include "core/json/document.h"
#include "core/util/paths.h"

namespace varu::content {

// The "loader" member: a plain name, or {"kind": name, "version": text or
// null}.
struct LoaderJson {
  std::string kind;
  std::optional<std::string> version;
  bool operator==(const LoaderJson&) const = default;
};

// The target of instance `id` from its `instance.json`, read on the blocking
// pool: "gameVersion" required, "loader" optional, other keys skipped, a
// repeated key refused. The loader name is read loosely (any case, trimmed;
// empty and "minecraft" are vanilla); the object form's "version" counts
// only when not blank. Errors: `NotFound` "The instance "{id}"" when the
// file is missing, `Io` on it when unreadable, `Json` with its path when it
// doesn't fit, `InvalidData` {path, "unknown loader "{}""}.
core::Result<ContentTarget> instance_json_read(const core::Paths& paths, std::string_view id);

// The same from the record's text; `path` names it in errors.
core::Result<ContentTarget> instance_json_target(const core::Paths& paths, std::string_view id,
                                                 std::string_view text, const std::filesystem::path& path);

}  // namespace varu::content
