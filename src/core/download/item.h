// One wanted file of the download engine and the few values derived from it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/util/hash.h"

namespace varu::core {

// The digest the finished file must have; nothing means no hashing at all.
using ExpectedDigest = std::optional<Digest>;

struct DownloadItem {
  std::optional<std::uint64_t> size;  // every received byte count is checked against it
  std::vector<std::string> urls;      // tried in order; may be empty
  // The final path. Plain text rather than a std::filesystem::path: a batch
  // holds thousands of items and a path object splits itself into
  // components when built.
  std::string dest;
  std::vector<std::filesystem::path> local_sources;  // used only with a digest
  ExpectedDigest digest;
  bool executable = false;
  // Paths that also receive the finished file: whatever is there is removed
  // first, then the file is hard-linked there, or copied where a link fails.
  std::vector<std::filesystem::path> further_paths;
};

// The item with a SHA-1 digest from 40 hex digits, or the `InvalidInput` of
// `parse_hex_digest` (the item is dropped then).
Result<DownloadItem> download_expect_sha1(DownloadItem item, std::string_view hex);

// `dest` with ".part" appended to the whole name (lib.jar -> lib.jar.part).
std::filesystem::path download_temp_path(const std::filesystem::path& dest);

// The size is known and at least the threshold: a kept partial is resumed.
inline bool download_resumable(const DownloadItem& item, std::uint64_t threshold) {
  return item.size && *item.size >= threshold;
}

// A path as compared by the engine: component by component, "." parts and
// repeated separators make no difference. Plain text, so batches of
// thousands of items hash it cheaply.
std::string download_path_key(std::string_view path);
// The text is its own `download_path_key` (no "." part, no repeated or
// trailing separator), so a caller can use it as the key without a copy.
bool is_download_path_key(std::string_view text);

}  // namespace varu::core
