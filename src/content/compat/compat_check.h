// The compatibility check of a proposed change to an instance's mods,
// before anything changes on disk: install or update projects, update every
// linked mod, turn a file on, or repair what is broken now. It opens the
// instance, links its files to Modrinth (which may save `content.json`),
// reads its mods, and runs the install, turn-on or health checks and the
// resolver. Nothing else is written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/compat/check_answer.h"
#include "content/content/install.h"
#include "content/content/open_target.h"
#include "core/json/document.h"
#include "core/json/record.h"

namespace varu::content {

struct ChangeRequest {
  enum class Kind : std::uint8_t { Install, Update, UpdateAll, Enable, Repair };
  Kind kind = Kind::Repair;
  std::string project_id;                 // install: an id or a slug
  std::optional<std::string> version_id;  // install
  std::vector<std::string> files;         // update: file names in `mods`
  std::string file;                       // enable: one file name in `mods`
  bool operator==(const ChangeRequest&) const = default;
};

// {"kind": "install", "projectId", "versionId"?} | {"kind": "update",
// "files"} | {"kind": "updateAll"} | {"kind": "enable", "file"} |
// {"kind": "repair"}; other keys are ignored, a repeated key is refused
// and a null "versionId" is none.
core::json::Read<ChangeRequest> change_request_read(const core::json::Value& v);

// The answer for instance `instance_id`: unchecked (nothing read) when
// `content_kind` isn't "mod" or the instance has no loader; otherwise the
// check of the change, with turned-off copies of what it would install
// turned on instead. Errors: those of the services it awaits, unchanged.
core::Result<CheckAnswer> compat_check(const InstallServices& services, game::Game& game,
                                       game::java::ProbeCache& probes, std::string_view instance_id,
                                       std::string_view content_kind, const ChangeRequest& change,
                                       const Cancel& cancel = {});

}  // namespace varu::content
