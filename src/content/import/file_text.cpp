/*
 * Turns read failures into text and unreadable metadata into false, takes launcher paths apart and
 * orders records. The path helpers work on the text of a path without asking the disk, apart from
 * the two that test for a folder or a file. Both sorts are stable and change the list in place.
 */
#include "content/import/file_text.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "content/util/timestamp.h"
#include "core/util/fs.h"
#include "core/util/time.h"
#include "core/util/utf8.h"

namespace varu::content::internal {

namespace fs = std::filesystem;

namespace {

// The text of a read failure: the system's words for an I/O error, the
// whole error otherwise.
std::string read_failure_text(const core::CoreError& error) {
  if (const auto source = error.source()) return source->text;
  return error.to_string();
}

}  // namespace

core::TextResult<std::string> read_file_text(const fs::path& path) {
  auto bytes = core::read_whole_file(path);
  if (!bytes) return std::unexpected(read_failure_text(bytes.error()));
  return std::move(*bytes);
}

core::TextResult<std::string> read_utf8_file(const fs::path& path) {
  auto text = read_file_text(path);
  // A read failure skips this check and passes on with its own text.
  if (text && !core::utf8_valid(*text)) return std::unexpected("the file is not valid UTF-8");
  return text;
}

fs::path without_trailing_separator(const fs::path& dir) {
  // "/a/b/" has no file name, so its parent "/a/b" is returned. "/" is its own parent and stays as
  // it is.
  return dir.has_filename() || !dir.has_parent_path() || dir.parent_path() == dir ? dir : dir.parent_path();
}

std::string folder_name_of(const fs::path& dir) {
  return core::utf8_lossy(without_trailing_separator(dir).filename().string());
}

fs::path root_above_instance(const fs::path& picked) {
  const fs::path dir = without_trailing_separator(picked);
  const fs::path parent = dir.parent_path();
  // "/r/instances/A" gives "/r". For "/A" the parent is the root, which has nothing above it, so
  // "/A" itself is returned.
  const bool has_grandparent =
      dir.has_parent_path() && parent != dir && parent.has_parent_path() && parent.parent_path() != parent;
  return has_grandparent ? parent.parent_path() : dir;
}

bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool lies_inside(const fs::path& path, const fs::path& folder) {
  const fs::path p = path.lexically_normal();
  auto pi = p.begin();
  // Links are not followed, and a folder counts as lying inside itself.
  for (const fs::path& part : folder.lexically_normal()) {
    if (part.empty()) continue;  // a trailing separator of the folder
    if (pi == p.end() || *pi != part) return false;
    ++pi;
  }
  return true;
}

std::optional<std::int64_t> rfc3339_unix_seconds(std::string_view text) {
  const auto t = parse_rfc3339(text);
  if (!t) return std::nullopt;
  const std::int64_t ms = core::unix_ms_of(*t);
  // Plain division rounds towards zero, so times before 1970 are rounded away from it: -1 ms gives
  // -1, not 0.
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

void sort_played_first(std::vector<ImportedInstance>& records) {
  std::ranges::stable_sort(records, [](const ImportedInstance& a, const ImportedInstance& b) {
    if (a.last_played.has_value() != b.last_played.has_value()) return a.last_played.has_value();
    return a.last_played.has_value() && *a.last_played > *b.last_played;
  });
}

void sort_played_then_by_name(std::vector<ImportedInstance>& records) {
  std::ranges::stable_sort(records, [](const ImportedInstance& a, const ImportedInstance& b) {
    if (a.last_played.has_value() != b.last_played.has_value()) return a.last_played.has_value();
    // Past the line above, both times are set or both are empty. Two empty ones are equal, so
    // neither is dereferenced here.
    if (a.last_played != b.last_played) return *a.last_played > *b.last_played;
    return a.name < b.name;
  });
}

}  // namespace varu::content::internal
