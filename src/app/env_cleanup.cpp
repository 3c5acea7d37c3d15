/*
 * Finds and removes what an AppImage's runtime left in the environment when our executable isn't
 * part of that AppImage. `appimage_env_changes` only computes a list of changes from a snapshot;
 * the list is then applied either to another snapshot, with `apply_env_changes`, or to this
 * process, with `clean_appimage_env`. APPDIR decides everything: without it nothing changes.
 */
#include "app/env_cleanup.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>

#include "core/util/split.h"

extern char** environ;

namespace varu::app {

namespace {

constexpr std::array<std::string_view, 4> kAppImageVars = {"APPDIR", "APPIMAGE", "ARGV0", "OWD"};

// Splits by text alone, without touching the file system: "/a//./b/" gives "a" and "b". The views
// point into `path`, which must outlive them.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    const auto end = path.find('/', i);
    const auto piece = path.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    if (!piece.empty() && piece != ".") out.push_back(piece);
    if (end == std::string_view::npos) break;
    i = end;
  }
  return out;
}

}  // namespace

// Compares whole components, so "/tmp/.mount_xy" isn't inside "/tmp/.mount_x". A folder counts as
// inside itself; an absolute and a relative path never match.
bool path_inside(std::string_view path, std::string_view dir) {
  if (path.empty() || dir.empty()) return false;
  if ((path.front() == '/') != (dir.front() == '/')) return false;
  const auto p = components(path);
  const auto d = components(dir);
  if (d.size() > p.size()) return false;
  for (std::size_t i = 0; i < d.size(); ++i)
    if (p[i] != d[i]) return false;
  return true;
}

std::vector<EnvChange> appimage_env_changes(const EnvSnapshot& env, std::string_view exe) {
  std::string appdir;
  for (const auto& [name, value] : env)
    if (name == "APPDIR") appdir = value;
  // An empty `exe` is inside nothing, so an unknown executable leads to cleaning.
  if (appdir.empty() || path_inside(exe, appdir)) return {};

  std::vector<EnvChange> changes;
  for (const auto& [name, value] : env) {
    bool foreign = false;
    for (auto v : kAppImageVars) foreign = foreign || name == v;
    if (foreign) {
      changes.push_back({name, std::nullopt});
      continue;
    }
    const auto entries = core::split(value, ':');
    bool touched = false;
    for (auto e : entries) touched = touched || path_inside(e, appdir);
    // Values without an entry in the mount stay exactly as they are, empty entries included.
    if (!touched) continue;
    std::string kept;
    for (auto e : entries) {
      // Once a value is rewritten its empty entries go too: "/tmp/.mount_x/usr/bin::/usr/bin"
      // becomes "/usr/bin".
      if (e.empty() || path_inside(e, appdir)) continue;
      if (!kept.empty()) kept += ':';
      kept += e;
    }
    // A list with nothing left is removed, not set to an empty string.
    changes.push_back({name, kept.empty() ? std::nullopt : std::optional(kept)});
  }
  return changes;
}

EnvSnapshot process_env() {
  EnvSnapshot env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    // The first equals sign ends the name, so "A=b=c" gives "A" and "b=c".
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return env;
}

// A change without a value removes the variable; one with a value replaces it in place or appends
// it.
void apply_env_changes(EnvSnapshot& env, const std::vector<EnvChange>& changes) {
  for (const auto& change : changes) {
    auto it = std::find_if(env.begin(), env.end(), [&](const auto& p) { return p.first == change.name; });
    if (!change.value) {
      if (it != env.end()) env.erase(it);
    } else if (it != env.end()) {
      it->second = *change.value;
    } else {
      env.emplace_back(change.name, *change.value);
    }
  }
}

// Changes the environment of the whole process, which `setenv` doesn't guard against other threads
// reading it, so it belongs before any are started.
void clean_appimage_env() {
  const char* appdir = std::getenv("APPDIR");
  if (!appdir || !*appdir) return;
  // The copy keeps the names and values valid while the loop below alters the real environment.
  const EnvSnapshot env = process_env();
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  for (const auto& change : appimage_env_changes(env, ec ? std::string() : exe.string())) {
    if (change.value)
      ::setenv(change.name.c_str(), change.value->c_str(), 1);
    else
      ::unsetenv(change.name.c_str());
  }
}

}  // namespace varu::app
