/*
 * Goes through a checklist by file metadata and stops at the first listed file that doesn't fit.
 * The natives marker, the extra file and the processed record are then looked at together, and the
 * last file only when all of these hold.
 */
#include "game/prelaunch/install_files.h"

#include <system_error>

#include "game/install_checks.h"
#include "game/prelaunch/natives.h"
#include "game/processed_record.h"

namespace varu::game {

namespace fs = std::filesystem;

namespace {

// A regular file (links followed) of `size` when one is given.
bool present(const fs::path& path, std::optional<std::uint64_t> size = std::nullopt) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::is_regular_file(status)) return false;
  if (!size) return true;
  const auto actual = fs::file_size(path, ec);
  // The file can vanish between the two look-ups, so an error here counts as not present.
  return !ec && actual == *size;
}

}  // namespace

bool check_install_files(const InstallChecklist& list) {
  const std::size_t n = std::min(list.files.size(), list.sizes.size());
  for (std::size_t i = 0; i < n; ++i)
    if (!present(list.files[i], list.sizes[i])) return false;

  bool ok = true;
  // The marker file stands for the whole folder; the natives themselves aren't looked at.
  if (list.natives_dir && !present(*list.natives_dir / kNativesMarker)) ok = false;
  if (list.extra_file && !present(*list.extra_file)) ok = false;
  if (list.processed) {
    const auto& [paths, version_id] = *list.processed;
    const auto record = read_processed_record(paths, version_id);
    if (!record || !library_file_matches(paths, record->files, false)) ok = false;
  }
  if (!ok) return false;
  return !list.last_file || present(*list.last_file);
}

}  // namespace varu::game
