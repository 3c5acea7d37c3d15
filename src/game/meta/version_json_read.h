// Readers of version JSON documents. Both accept the same keys, types and
// defaults: keys matched exactly, unknown keys ignored with their values,
// `null` as absent where a field is optional, integers range-checked. From
// text a known key given twice makes the document invalid (inside a launch
// argument it only makes that argument opaque).
#pragma once

#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.h"
#include "core/json/document.h"
#include "game/meta/version_json.h"

namespace varu::game {

// Reads a whole document from UTF-8 JSON text; any failure is `Json` with
// `context` (the stored copy uses "version.json", fetched documents their URL).
core::Result<VersionJson> parse_version_json(std::string_view text, std::string_view context);

// Reads a document from a value the caller already parsed; the caller wraps
// the reader's error into an error of its own.
core::json::Read<VersionJson> version_json_from_value(const nlohmann::ordered_json& value);

// A whole library list from a parsed value (an installer profile's `libraries`).
core::json::Read<std::vector<Library>> library_from_value(const nlohmann::ordered_json& value);

// Reads one argument list from a JSON array value: the fixed lists the
// launcher builds itself, and installer profiles.
core::json::Read<std::vector<Argument>> arguments_from_value(const nlohmann::ordered_json& value);

// Typed readers over the core reader's views, for other records that embed
// these (an installer profile's version document, a runtime manifest).
core::json::Read<VersionJson> read_version_json(const core::json::Value& v);
core::json::Read<std::vector<Library>> read_libraries(const core::json::Value& v);

}  // namespace varu::game
