// The stored form of a version JSON: compact UTF-8 JSON, keys in each
// record's fixed order, absent optional keys left out (never `null`), maps in
// ascending byte order of their keys. Reading the output back with
// parse_version_json gives an equal record.
#pragma once

#include <string>

#include "core/error.h"
#include "game/meta/version_json.h"

namespace varu::game {

// The bytes of the stored copy, or `Json` {context "version"} when a text is
// not valid UTF-8 (records made by the readers always are). Writes no file.
core::Result<std::string> write_version_json(const VersionJson& version);

// Writers of the sub-records: each appends its record at the end of `out`.
// They fail only on a text that is not valid UTF-8.
core::Status write_arguments(std::string& out, const Arguments& arguments);
core::Status write_artifact(std::string& out, const Artifact& artifact);

}  // namespace varu::game
