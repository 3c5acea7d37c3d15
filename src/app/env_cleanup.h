// Removes a foreign AppImage's traces from the environment. An AppImage that
// starts us (a file manager, a launcher bundled as AppImage) leaves APPDIR
// and path lists pointing into its mount; those must not reach our children
// or our own library loading. Nothing changes when APPDIR is unset or when
// our own executable lies inside APPDIR (we are that AppImage).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varu::app {

// One change: the variable's new value, or nothing to remove it.
struct EnvChange {
  std::string name;
  std::optional<std::string> value;
  bool operator==(const EnvChange&) const = default;
};

using EnvSnapshot = std::vector<std::pair<std::string, std::string>>;

// True when `path` is `dir` or lies below it, whole components compared
// ("/ab/bin" is not inside "/a").
bool path_inside(std::string_view path, std::string_view dir);

// The changes for an environment `env` seen by an executable at `exe`.
std::vector<EnvChange> appimage_env_changes(const EnvSnapshot& env, std::string_view exe);

// The process environment as name-value pairs, in its order.
EnvSnapshot process_env();

// Applies `changes` to `env` in order: a value replaces the variable's (or
// is added at the end), nothing removes it.
void apply_env_changes(EnvSnapshot& env, const std::vector<EnvChange>& changes);

// Applies them to the process environment (single-threaded start only).
void clean_appimage_env();

}  // namespace varu::app
