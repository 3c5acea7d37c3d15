// Checks on zip archives (installers, jars, processor outputs) and the one
// way an archive reader's failure becomes a CoreError.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.h"

typedef struct zip_error zip_error_t;

namespace varu::game {

// True when the path's last component is a normal file name whose extension
// (after its last dot, that dot not being the name's first character) is
// "zip" or "jar" in any ASCII letter case.
bool is_zip_or_jar(const std::filesystem::path& path);

// True when the file opens read-only as a zip archive with at least one
// entry and every entry reads to its end (decompresses, checksum correct).
// Every error counts as false.
bool archive_intact(const std::filesystem::path& path);

// InvalidData with what: the path's display text, reason: the reader's
// message.
core::CoreError archive_error(const std::filesystem::path& path, std::string_view reason);
core::CoreError archive_error(const std::filesystem::path& path, zip_error_t* error);

}  // namespace varu::game
