// Checks on zip archives (installers, jars, processor outputs) and the one
// way an archive reader's failure becomes a CoreError.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.h"

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "core/util/extract_folder.h"

typedef struct zip_error zip_error_t;
typedef struct zip zip_t;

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

// The most bytes one zip entry may inflate to when it is unpacked: 1 MiB, or
// 100 times its compressed size when that is more. Real files stay far below
// that ratio; a bomb of zeros inflates a thousand times.
std::uint64_t inflate_limit(std::uint64_t compressed_size);

// Unpacks entry `index` of `zip` into the file `rel` of `out` (mode `mode`
// when given; `name` is the entry as stored, for messages). The entry may
// inflate to neither more than its declared size nor more than its
// `inflate_limit`: one declaring more is refused before it is read, one
// inflating more is refused at that point. An entry that can't be opened is
// `InvalidData` {archive, reader's text}.
core::Status unpack_zip_entry(zip_t* zip, std::uint64_t index, core::ExtractFolder& out,
                              const std::filesystem::path& rel, std::optional<mode_t> mode, std::string_view name);

}  // namespace varu::game
