// What the readers of this folder share and no one else uses: file texts
// with the failure as the user reads it, folder names, the root above a
// picked instance folder and the order of a launcher's records.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/import/instance_record.h"
#include "core/error.h"

namespace varu::content::internal {

// A file's bytes, or the failure's text.
core::TextResult<std::string> read_file_text(const std::filesystem::path& path);
// The same, refusing a text that isn't UTF-8.
core::TextResult<std::string> read_utf8_file(const std::filesystem::path& path);

// The last component as text (ill-formed UTF-8 replaced); a trailing
// separator is passed over; empty without one.
std::string folder_name_of(const std::filesystem::path& dir);

// The folder without a trailing separator.
std::filesystem::path without_trailing_separator(const std::filesystem::path& dir);

// The grandparent of an instance folder picked on its own (the launcher
// folder above its instances folder), or the folder itself near the top.
std::filesystem::path root_above_instance(const std::filesystem::path& instance_dir);

// Whether the path is a folder, or a regular file (links followed); false
// when its metadata can't be read.
bool is_dir(const std::filesystem::path& path);
bool is_file(const std::filesystem::path& path);

// True when `path` lies inside `folder`, compared component by component
// (so <root>-old is not inside <root>).
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// An RFC 3339 time (the lenient reading) as whole seconds since 1970,
// rounded down; none when it doesn't parse.
std::optional<std::int64_t> rfc3339_unix_seconds(std::string_view text);

// Played records first, newest first, then the others; ties keep their
// order.
void sort_played_first(std::vector<ImportedInstance>& records);

// Played records first, newest first, then the others; ties by name, byte
// by byte. Stable.
void sort_played_then_by_name(std::vector<ImportedInstance>& records);

}  // namespace varu::content::internal
