// The record of the files an install placed, beside its install stamp: for
// each file its size, modification time and inode as they were once the
// install's downloads had all ended, under a key that names the plan they
// came from. A re-install looks the files up again with `statx` relative to
// their folders (opened once each, in parallel); under the same key, every
// file still as recorded is one the full check would find in place, so only
// the files that differ (a file changed, gone, truncated or replaced) need
// it, and none at all when every one is as recorded. A missing, unreadable
// or other record sends the install down its full check.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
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
// modification times and inodes, with `key` and `totals`, to `record` as a
// cache file (renamed into place, not flushed to the device: a crash leaves
// it whole, empty or missing, and an empty or missing one only sends the next
// install down its full check, as the store files it describes are not
// flushed either). Fails when a file can't be looked up or the record can't
// be written. Blocking.
core::Status record_placed_files(const std::filesystem::path& record, std::string_view key,
                                 std::vector<std::string> paths, PlacedTotals totals);

// What a record holds and how its files look now: the key it was written
// under, its totals, and every listed file that is no longer a regular file
// of the recorded size, modification time and inode (in the record's order).
struct PlacedCheck {
  std::string key;
  PlacedTotals totals;
  std::vector<std::string> differing;
};

// Reads the record and looks every file it lists up again; nothing when the
// record is missing, unreadable or not one. It needs no key, so it can run
// while the plan it is compared with is still being made. Blocking.
std::optional<PlacedCheck> check_placed_files(const std::filesystem::path& record);

struct PlacedLookupState;

// `check_placed_files` begun on the blocking pool, so that it runs while the
// plan it will be compared with is made. `finish` does what is left of it on
// the calling thread (it never waits for a pool thread that hasn't started)
// and gives its answer; call it once.
class PlacedFilesLookup {
 public:
  explicit PlacedFilesLookup(std::filesystem::path record);
  std::optional<PlacedCheck> finish();

 private:
  std::shared_ptr<PlacedLookupState> state_;
};

// Whether a record exists at all (a cheap test before gathering its key).
bool placed_record_exists(const std::filesystem::path& record);

}  // namespace varu::game
