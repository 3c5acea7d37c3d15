/*
 * Turns variable patterns into concrete ones, then tests a request twice against them: as written
 * and after links are followed. expand() must run before resolve() for a variable pattern to
 * count, since matches() passes over patterns that still start with "$".
 */
#include "desktop/asset_scope.h"

#include "desktop/glob.h"

namespace varu::desktop {

void AssetScope::expand(const std::string& name, const std::filesystem::path& value) {
  const std::string var = "$" + name;
  std::string base = value.string();
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // The real path too, so a folder reached through a link still matches
  // once allows() has resolved the request.
  std::error_code ec;
  std::string real = std::filesystem::weakly_canonical(value, ec).string();
  if (ec) real = base;
  std::vector<std::string> out;
  for (const auto& p : patterns_) {
    // The name must end at a slash or at the pattern's end, so expanding "APP" leaves "$APPDATA/x"
    // as it is.
    if (!p.starts_with(var) || (p.size() != var.size() && p[var.size()] != '/')) {
      out.push_back(p);
      continue;
    }
    out.push_back(base + p.substr(var.size()));
    if (real != base) out.push_back(real + p.substr(var.size()));
  }
  patterns_ = std::move(out);
}

bool AssetScope::matches(const std::string& text) const {
  for (const auto& p : patterns_)
    if (!p.starts_with('$') && glob_match(p, text, GlobMode::Path)) return true;
  return false;
}

std::optional<std::filesystem::path> AssetScope::resolve(const std::filesystem::path& path) const {
  if (!path.is_absolute()) return std::nullopt;
  // relative_path() drops the root. A trailing slash gives an empty last part, so "/data/a/" is
  // refused.
  for (const auto& part : path.relative_path())
    if (part == "." || part == ".." || part.empty()) return std::nullopt;
  if (!matches(path.string())) return std::nullopt;
  std::error_code ec;
  auto real = std::filesystem::canonical(path, ec);
  if (ec || !std::filesystem::is_regular_file(real, ec) || !matches(real.string())) return std::nullopt;
  return real;
}

}  // namespace varu::desktop
