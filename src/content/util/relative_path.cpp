/*
 * Turns a relative path from outside into checked names, joins them under a root, and proves that
 * the folder for a file stays inside that root. The split and the join work on text alone, so a
 * link inside the root can still lead out; ensure_within covers that by resolving links on disk
 * before and after it makes folders.
 */
#include "content/util/relative_path.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>

#include "content/util/file_names.h"
#include "core/util/real_path.h"

namespace varu::content {

namespace fs = std::filesystem;

core::Result<std::vector<std::string>> split_relative_path(std::string_view path) {
  const auto unsafe = [&](std::string_view reason) {
    return core::fail(core::CoreError::invalid_input(fmt::format("Unsafe path \"{}\" ({}).", path, reason)));
  };
  if (path.empty()) return unsafe("empty");
  if (path.front() == '/' || path.front() == '\\') return unsafe("absolute");
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find_first_of("/\\", start);
    const std::string_view part =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // The check gives a reason when it refuses the name and nothing when the name passes.
    if (auto reason = content_file_name_ok(part)) return unsafe(*reason);
    parts.emplace_back(part);
    if (end == std::string_view::npos) break;
    // For "mods/" start becomes 5, the length of the text: substr still accepts it and gives an
    // empty part, which is refused.
    start = end + 1;
  }
  return parts;
}

core::Result<fs::path> join_relative(const fs::path& root, std::string_view relative) {
  const std::vector<std::string> parts = VARU_TRY(split_relative_path(relative));
  std::string out = root.string();
  for (const std::string& part : parts) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += part;
  }
  return fs::path(std::move(out));
}

namespace {

// Where `path` lies once its folders exist: its deepest part that exists
// (a link counts, dangling or not) with every link resolved, and the names
// below it that don't exist yet, in normal form. Makes nothing.
core::Result<fs::path> resolved_once_made(const fs::path& path) {
  std::error_code ec;
  fs::path existing = fs::absolute(path, ec);
  VARU_TRY_VOID(with_path_error(ec, path));
  fs::path missing;
  struct stat st;
  // lstat sees a dangling link as existing, so the walk stops there and canonical fails on it,
  // instead of the link passing for a folder yet to be made.
  while (::lstat(existing.c_str(), &st) != 0 && errno == ENOENT && existing.has_relative_path()) {
    missing = existing.filename() / missing;
    existing = existing.parent_path();
  }
  const fs::path resolved = fs::canonical(existing, ec);
  VARU_TRY_VOID(with_path_error(ec, existing));
  // Missing names can't be resolved on disk, so ".." among them is folded as text: /r with
  // new/../../x below it leads to /x, outside /r.
  return missing.empty() ? resolved : (resolved / missing).lexically_normal();
}

}  // namespace

core::Status ensure_within(const fs::path& root, const fs::path& target) {
  const fs::path parent = target.parent_path();
  // The parent of "/" is "/" itself, not empty, hence the second test.
  if (parent.empty() || target == target.root_path())
    return core::fail(core::CoreError::invalid_input(fmt::format("No parent for {}.", target.string())));
  const auto leaves = [&](const fs::path& resolved_root) {
    return core::fail(core::CoreError::invalid_input(
        fmt::format("Unsafe path {} (leaves {}).", target.string(), resolved_root.string())));
  };
  // Checked before any folder is made, so that a path through a link out
  // makes nothing where the link leads; then again once made.
  if (const fs::path resolved_root = VARU_TRY(resolved_once_made(root));
      !core::path_begins_with(VARU_TRY(resolved_once_made(parent)), resolved_root))
    return leaves(resolved_root);
  std::error_code ec;
  fs::create_directories(parent, ec);
  VARU_TRY_VOID(with_path_error(ec, parent));
  // canonical needs the whole path to exist, which holds for a fresh root only now that the
  // folders are made.
  const fs::path resolved_root = fs::canonical(root, ec);
  VARU_TRY_VOID(with_path_error(ec, root));
  const fs::path resolved_parent = fs::canonical(parent, ec);
  VARU_TRY_VOID(with_path_error(ec, parent));
  if (!core::path_begins_with(resolved_parent, resolved_root)) return leaves(resolved_root);
  return {};
}

core::Status with_path_error(std::error_code ec, const fs::path& path) {
  if (ec) return core::fail(core::CoreError::io(path, ec));
  return {};
}

}  // namespace varu::content
