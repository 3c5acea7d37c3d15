// Verified unpacking of LZMA ("alone" format) files: each entry is
// decompressed in memory, checked for size and SHA-1, written to a temporary
// sibling with its permission bits and renamed over its destination.
//
// Blocks; callers run it on threads of their own, never on the runtime's
// workers. Entries whose final names differ only in their extension share a
// temporary name: don't unpack them in calls that run at the same time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "core/error.h"

namespace varu::game::java {

struct UnpackEntry {
  std::filesystem::path compressed;
  std::filesystem::path dest;
  std::string sha1;  // hex, either case
  std::uint64_t size = 0;
  bool executable = false;  // 0755 instead of 0644
};

// `dest` with the text after the last "." of its name replaced by
// "varu-part", or ".varu-part" appended when the name has no such dot.
std::filesystem::path unpack_temp_path(const std::filesystem::path& dest);

// Unpacks the entries in order; the first failure ends the call.
core::Status unpack_lzma_files(std::span<const UnpackEntry> entries);

}  // namespace varu::game::java
