// Rules a workspace manifest's texts follow: the name rule of action names,
// profile names and workspace ids, the id made from a folder's name, the
// `{name}` placeholders of a text and the checks of a glob pattern.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace varu::dev {

// 1 to 64 bytes of ASCII letters, digits, "-", "." and "_", not beginning
// with ".".
bool valid_manifest_name(std::string_view name);

// An id from a folder's name: letters lowered, digits kept, every run of
// other characters one "-" (none at the ends); "workspace" when nothing is
// left.
std::string workspace_slug(std::string_view name);

// The names of a text's placeholders in order: "{name}" (to the end of the
// text without a "}"); "{{" is no placeholder.
std::vector<std::string> template_placeholders(std::string_view text);

// The text with each placeholder replaced by its value (never rendered
// again), "{{" and "}}" as "{" and "}"; a name without a value is
// `invalid_input` "No value for {name}.".
core::Result<std::string> render_template(std::string_view text, const std::map<std::string, std::string>& values);

// None, or "{label} "{pattern}": {fault}" for a pattern that doesn't compile.
std::optional<std::string> check_glob(std::string_view label, std::string_view pattern);

// None, or "{label} "{pattern}" must be a path inside {folder}" for a pattern
// that is absolute or has a ".." part: what it matches could be outside the
// folder it is read from.
std::optional<std::string> check_glob_inside(std::string_view label, std::string_view pattern, std::string_view folder);

}  // namespace varu::dev
