// The record of the files an install placed, beside its install stamp: for
// each file its size, modification time and inode as they were once the
// install's downloads had all ended, under a key that names the plan they
// came from. A re-install with the same key looks the files up again with
// `statx` relative to their folders (opened once each, in parallel) and, when
// every one is as recorded, knows the full check would find them all in place
// without building a single download item. Anything else (a missing,
// unreadable or other record, one file changed, gone or replaced) sends the
// install down its full check.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace varu::game {

// What the install's download batches held, as its stamp counts them, and
// whether the install read its asset index after the downloads (to lay the
// assets out under their names).
struct PlacedTotals {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  bool needs_asset_index = false;
  bool operator==(const PlacedTotals&) const = default;
};

// Looks up each of `paths` (absolute) and writes the record of their sizes,
// modification times and inodes, with `key` and `totals`, atomically to
// `record`. Fails when a file can't be looked up or the record can't be
// written. Blocking.
core::Status record_placed_files(const std::filesystem::path& record, std::string_view key,
                                 std::vector<std::string> paths, PlacedTotals totals);

// The totals of the record when it holds `key` and every file it lists is
// still a regular file of the recorded size, modification time and inode;
// nothing otherwise. Blocking.
std::optional<PlacedTotals> placed_files_unchanged(const std::filesystem::path& record, std::string_view key);

// Whether a record exists at all (a cheap test before gathering its key).
bool placed_record_exists(const std::filesystem::path& record);

}  // namespace varu::game
