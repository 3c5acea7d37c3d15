/*
 * Decides from metadata alone whether an install's files are in place. The sized files come first
 * and stop at the first mismatch, then the optional parts, each skipped when the list doesn't ask
 * for it. The async form runs the same check as a blocking job.
 */
#include "game/install/install_files_check.h"

#include "core/async/run_blocking.h"
#include "game/install_checks.h"
#include "game/processed_record.h"

namespace varu::game {

namespace {

std::optional<std::uint64_t> regular_size(const std::filesystem::path& p) {
  std::error_code ec;
  auto status = std::filesystem::status(p, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return std::nullopt;
  auto size = std::filesystem::file_size(p, ec);
  if (ec) return std::nullopt;
  return size;
}

bool present(const std::filesystem::path& p) { return regular_size(p).has_value(); }

}  // namespace

bool check_install_files(const InstallChecklist& list) {
  // One more than the sizes, because further_size pairs with the file after them: sizes {4} and
  // further_size 3 check two files, the second against 3 bytes.
  const std::size_t sized = list.sizes.size() + 1;
  for (std::size_t i = 0; i < list.files.size() && i < sized; ++i) {
    auto size = regular_size(list.files[i]);
    if (!size) return false;
    const auto& want = i < list.sizes.size() ? list.sizes[i] : list.further_size;
    if (want && *want != *size) return false;
  }
  bool ok = true;
  if (list.natives_dir && !present(*list.natives_dir / ".varu-natives")) ok = false;
  if (list.check_extra_file && !present(list.extra_file)) ok = false;
  if (list.processed_record) {
    const auto& [paths, version_id] = *list.processed_record;
    auto record = read_processed_record(paths, version_id);
    if (!record || !library_file_matches(paths, record->files, false)) ok = false;
  }
  if (!ok) return false;
  // Looked at only once everything else has passed.
  return list.last_file ? present(*list.last_file) : true;
}

core::Result<bool> check_install_files_async(InstallChecklist list) {
  // The job owns the list, so it doesn't depend on the caller's copy staying alive.
  return core::async::run_blocking([list = std::move(list)]() -> core::Result<bool> { return check_install_files(list); });
}

}  // namespace varu::game
