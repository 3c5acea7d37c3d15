// Reading a recipe that came back from the share service, written by
// another computer or by hand: `decode_share_spec` checks it against the
// limits of the format and normalises it (trimmed, bounded names, safe file
// names of the right kind, lowercase SHA-1s, bounded configuration files),
// so that everything downstream can rely on it. The first rule broken gives
// `share_invalid` "This link is damaged." with a short detail; a newer
// format gives `share_too_new`. Details quote texts as JSON strings.
//
// Configuration files follow one rule on both sides of a link,
// `is_shareable_config_path`: "options.txt", or a path below "config/"
// (not "config/steward/…") or "defaultconfigs/" whose components are safe
// file names, without a backslash and not ending in a program's extension.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "content/share/spec.h"
#include "core/error.h"

namespace varu::content {

core::Result<Spec> decode_share_spec(Spec spec);

// `share_invalid` with the detail.
core::CoreError err_share_invalid(std::string detail);

// The name is at least 4 bytes and ends (without ASCII case) in ".jar" for
// a mod, ".zip" for the other kinds.
bool file_fits_kind(SpecContentKind kind, std::string_view file_name);

bool is_shareable_config_path(std::string_view path);

}  // namespace varu::content
