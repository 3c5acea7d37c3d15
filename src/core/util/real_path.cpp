/*
 * Resolves paths through the file system and compares them part by part, so that a link can be
 * judged by where it ends up. The link walk grows one path from the root, checks each part without
 * following it, and passes a link's resolved target to the prefix comparison.
 */
#include "core/util/real_path.h"

#include <algorithm>
#include <system_error>

namespace varu::core {

namespace fs = std::filesystem;

fs::path canonical_or_given(const fs::path& path) {
  if (path.native().find('\0') != fs::path::string_type::npos) return path;
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  return ec ? path : canonical;
}

bool path_begins_with(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator's empty part
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

std::optional<std::string> first_link_out(const fs::path& root, const fs::path& relative,
                                          std::span<const fs::path> within) {
  fs::path at = root;
  std::string prefix;
  for (const fs::path& part : relative) {
    if (part.empty()) continue;  // a trailing separator
    // This path keeps its links unresolved: with "inside" linking to "real", the next step
    // examines "inside/nested-out", which the system finds within "real".
    at /= part;
    prefix += (prefix.empty() ? "" : "/") + part.string();
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(at, ec);
    if (ec || !fs::exists(st)) return std::nullopt;
    if (!fs::is_symlink(st)) continue;
    const fs::path resolved = fs::canonical(at, ec);
    // A link that exists but has no reachable end counts as leading out.
    if (ec) return prefix;
    if (std::ranges::none_of(within, [&](const fs::path& folder) { return path_begins_with(resolved, folder); }))
      return prefix;
  }
  return std::nullopt;
}

}  // namespace varu::core
