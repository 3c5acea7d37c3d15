// The read-only file access the front end gets through the asset scheme:
// a list of path patterns (see glob.h, path mode). A path is allowed only
// when it is absolute, has no "." or ".." segments, and both its own text
// and the real path it resolves to (symbolic links followed) match a
// pattern, so a link can't lead out of the scope.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varu::desktop {

class AssetScope {
 public:
  AssetScope() = default;
  // Patterns may start with a variable such as "$APPDATA/"; `expand` below
  // replaces it.
  explicit AssetScope(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {}

  // Replaces "$NAME" at the start of every pattern by `value`.
  void expand(const std::string& name, const std::filesystem::path& value);

  bool allows(const std::filesystem::path& path) const { return resolve(path).has_value(); }
  // The real path of an allowed file, or nothing.
  std::optional<std::filesystem::path> resolve(const std::filesystem::path& path) const;
  const std::vector<std::string>& patterns() const { return patterns_; }

 private:
  bool matches(const std::string& text) const;
  std::vector<std::string> patterns_;
};

}  // namespace varu::desktop
