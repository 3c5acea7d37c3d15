#include "game/java/prune.h"

#include <sys/stat.h>

#include <optional>
#include <string>

#include "core/log.h"
#include "core/util/fs.h"
#include "core/util/path_name.h"
#include "game/java/discovery.h"
#include "game/java/runtime_store.h"

namespace varu::game::java {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "varu_game::java::store";
constexpr std::chrono::seconds kAge{3600};

// Whole seconds since the path (not followed) was modified; none when unreadable or in the future.
std::optional<std::int64_t> age_of(const fs::path& p, bool follow) {
  struct stat st {};
  if ((follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st)) != 0) return std::nullopt;
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::int64_t age = now - st.st_mtim.tv_sec;
  if (age < 0) return std::nullopt;
  return age;
}

bool old_enough(const fs::path& p, std::chrono::seconds age) {
  auto a = age_of(p, false);
  if (!a || *a < age.count()) return false;
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(p, ec)) || !fs::is_directory(fs::symlink_status(p, ec))) return true;
  for (const fs::path& child : core::folder_paths(p)) {
    if (!old_enough(child, age)) return false;
  }
  return true;
}

void remove_entry(const fs::path& p, std::error_code& ec) {
  if (fs::is_directory(p, ec)) {
    fs::remove_all(p, ec);
  } else {
    fs::remove(p, ec);
  }
}

struct Candidate {
  fs::path path;
  std::optional<fs::path> former;
};

}  // namespace

std::vector<fs::path> java_processes_in_use(const fs::path& proc) {
  std::vector<fs::path> out;
  for (const fs::path& entry : core::folder_paths(proc)) {
    auto name = core::last_normal_name(entry);
    if (!name || name->empty() || name->find_first_not_of("0123456789") != std::string_view::npos) continue;
    std::error_code ec;
    fs::path exe = fs::read_symlink(entry / "exe", ec);
    if (!ec) out.push_back(std::move(exe));
  }
  return out;
}

bool runs_from(const fs::path& folder, const std::vector<fs::path>& executables) {
  std::error_code ec;
  fs::path canonical = fs::canonical(folder, ec);
  for (const fs::path& exe : executables) {
    if (path_below(folder, exe) || (!ec && path_below(canonical, exe))) return true;
  }
  return false;
}

namespace {

// True when the path and everything below it were last modified at least
// `age` ago (links not followed; an unreadable or future time gives false).
bool runtime_folder_times(const fs::path& path, std::chrono::seconds age) { return old_enough(path, age); }

}  // namespace

void prune_java_runtimes(const core::Paths& paths, const fs::path& proc) {
  const fs::path store = paths.java_root();
  std::error_code ec;
  if (!fs::is_directory(store, ec)) return;
  auto entries = core::folder_paths(store);
  auto in_use = java_processes_in_use(proc);
  std::vector<Candidate> candidates;

  for (const fs::path& e : entries) {
    auto file = core::last_normal_name(e);
    if (!file) continue;
    std::string n(*file);
    if (runs_from(e, in_use)) continue;
    bool due = false;
    if (n.starts_with(".removing-")) {
      candidates.push_back({e, std::nullopt});
      continue;
    }
    if (n.starts_with(".staging-") || n.starts_with(".old-")) {
      due = runtime_folder_times(e, kAge);
    } else {
      auto name = runtime_name_of(e);
      if (!name || n.starts_with('.') || !fs::is_directory(e, ec)) continue;
      auto age = age_of(e / kMarkerFile, true);
      if (!age || *age < kAge.count()) continue;
      auto current = current_runtime_dir(paths, *name);
      due = !current || *current != e;
    }
    if (!due) continue;
    fs::path removing = store / (".removing-" + n);
    std::error_code mv;
    fs::rename(e, removing, mv);
    if (mv) {
      core::log::debug(kTarget, "{} not removed: {}", core::path_display(e), mv.message());
      continue;
    }
    candidates.push_back({removing, e});
  }
  if (candidates.empty()) return;

  in_use = java_processes_in_use(proc);
  for (const Candidate& c : candidates) {
    if (runs_from(c.path, in_use)) {
      if (c.former) {
        std::error_code back;
        fs::rename(c.path, *c.former, back);
        if (back) {
          core::log::warn(kTarget, "{} is run from but couldn't get its name back: {}", core::path_display(c.path),
                          back.message());
        }
      }
      continue;
    }
    std::error_code rm;
    remove_entry(c.path, rm);
    if (rm) {
      core::log::debug(kTarget, "{} not removed: {}", core::path_display(c.path), rm.message());
    } else if (c.former) {
      core::log::info(kTarget, "removed {}: nothing runs from it", core::path_display(*c.former));
    }
  }
}

}  // namespace varu::game::java
