/*
 * Works out where the launcher keeps its data and builds the paths below that root. data_root
 * takes VARU_LAUNCHER_HOME first, then a folder named after the application in the user data
 * folder, which itself falls back from XDG_DATA_HOME to the home folder. The Paths methods join
 * names onto `root`, passing ids through safe_path_segment so that each stays a single path
 * component. Only ensure_data_layout creates folders.
 */
#include "core/util/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fmt/format.h>
#include <vector>

#include "core/util/fs.h"
#include "core/util/home_folder.h"

namespace varu::core {
namespace fs = std::filesystem;

namespace {

// A variable set to an empty string counts as unset. The pointer belongs to the environment, so
// callers copy the text at once.
const char* env_value(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

}  // namespace

std::string home_folder() {
  if (const char* home = env_value("HOME")) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no size, hence the fallback.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // A user without an entry also returns 0, with `found` left null. The strings of `pw` lie in
  // `buf`, so the folder must be copied into the returned string before `buf` goes away.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return found->pw_dir;
  // Empty means unknown; user_data_folder passes it on and data_root turns it into an error.
  return {};
}

std::string user_data_folder() {
  // A relative value is ignored, since its meaning would change with the current folder.
  if (const char* xdg = env_value("XDG_DATA_HOME"); xdg && xdg[0] == '/') return xdg;
  const std::string home = home_folder();
  return home.empty() ? std::string() : (fs::path(home) / ".local/share").string();
}

Result<fs::path> data_root() {
  // Taken as the root itself, with no application folder added.
  if (const char* home = env_value("VARU_LAUNCHER_HOME")) return fs::path(home);
  const std::string base = user_data_folder();
  if (base.empty()) return fail(CoreError::not_found("The user data folder"));
  return fs::path(base) / std::string(kAppIdentifier);
}

std::string safe_path_segment(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return "_invalid";
  // The explicit length of 4 keeps the leading zero byte in the set; without it the literal would
  // end there and nothing would match.
  if (id.find_first_of(std::string_view("\0/\\:", 4)) != std::string_view::npos) return "_invalid";
  return std::string(id);
}

fs::path Paths::meta_dir() const { return root / "meta"; }
fs::path Paths::store_dir() const { return root / "store"; }
fs::path Paths::versions_dir() const { return store_dir() / "versions"; }
fs::path Paths::natives_dir() const { return store_dir() / "natives"; }
fs::path Paths::libraries_dir() const { return store_dir() / "libraries"; }
fs::path Paths::asset_indexes_dir() const { return store_dir() / "assets" / "indexes"; }
fs::path Paths::asset_objects_dir() const { return store_dir() / "assets" / "objects"; }
fs::path Paths::log_configs_dir() const { return store_dir() / "assets" / "log_configs"; }
fs::path Paths::java_root() const { return root / "java"; }
fs::path Paths::instances_dir() const { return root / "instances"; }
fs::path Paths::cache_dir() const { return root / "cache"; }
fs::path Paths::logs_dir() const { return root / "logs"; }
fs::path Paths::dev_dir() const { return root / "dev"; }
fs::path Paths::settings_path() const { return root / "settings.json"; }

fs::path Paths::version_dir(std::string_view version_id) const {
  return versions_dir() / safe_path_segment(version_id);
}

fs::path Paths::version_jar_path(std::string_view version_id) const {
  std::string id = safe_path_segment(version_id);
  return versions_dir() / id / fmt::format("{}.jar", id);
}

fs::path Paths::asset_index_path(std::string_view index_id) const {
  return asset_indexes_dir() / fmt::format("{}.json", safe_path_segment(index_id));
}

fs::path Paths::store_natives_dir(std::string_view version_id) const {
  return natives_dir() / safe_path_segment(version_id);
}

fs::path Paths::asset_object_path(std::string_view hash) const {
  std::string h = safe_path_segment(hash);
  // Two bytes, unless that would split a multi-byte character.
  bool cut = h.size() >= 2 && (h.size() == 2 || (static_cast<unsigned char>(h[2]) & 0xC0) != 0x80);
  // The prefix is a folder name of its own: ".." would leave the store.
  std::string prefix = safe_path_segment(cut ? h.substr(0, 2) : h);
  // "ab12cd" goes to ab/ab12cd, while a one-byte hash serves as its own folder name.
  return asset_objects_dir() / prefix / h;
}

fs::path Paths::instance_dir(std::string_view instance_id) const {
  return instances_dir() / safe_path_segment(instance_id);
}

fs::path Paths::java_dir(std::string_view runtime_name) const { return java_root() / safe_path_segment(runtime_name); }

// The relative path may have several levels, so it can't go through safe_path_segment, which would
// turn any "/" into "_invalid".
Result<fs::path> Paths::library_path(std::string_view relative) const {
  return checked_relative_path(libraries_dir(), relative);
}

fs::path instance_downloads_dir(const fs::path& instance_dir) { return instance_dir / "minecraft" / "downloads"; }

Status ensure_data_layout(const Paths& paths) {
  const fs::path tree[] = {
      paths.root,           paths.meta_dir(),        paths.libraries_dir(), paths.asset_indexes_dir(),
      paths.asset_objects_dir(), paths.log_configs_dir(), paths.versions_dir(), paths.natives_dir(),
      paths.java_root(),    paths.instances_dir(),   paths.cache_dir(),     paths.logs_dir(),
  };
  for (const fs::path& dir : tree) {
    std::error_code ec;
    // Folders that already exist are no error, so this can run again on a complete tree. The first
    // failure ends the loop and leaves the folders made so far.
    fs::create_directories(dir, ec);
    if (ec) return fail(CoreError::io(dir, ec));
  }
  return {};
}

}  // namespace varu::core
