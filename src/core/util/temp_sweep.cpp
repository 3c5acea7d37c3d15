#include "core/util/temp_sweep.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/util/paths.h"
#include "core/util/proc.h"

namespace varu::core {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "varu_core::fs";

std::optional<pid_t> decimal_pid(std::string_view digits) {
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  long long v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v <= 0 || v > 0x7fffffff) return std::nullopt;
  return static_cast<pid_t>(v);
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// "{x}-{pid}" with a non-empty x: the pid.
std::optional<pid_t> trailing_pid(std::string_view rest) {
  const std::size_t dash = rest.rfind('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  return decimal_pid(rest.substr(dash + 1));
}

}  // namespace

std::optional<pid_t> temp_name_owner(std::string_view name) {
  if (name.starts_with(".tmp-")) return trailing_pid(name.substr(5));
  if (name.starts_with(".old-")) return trailing_pid(name.substr(5));
  if (name.starts_with(".varu-")) {
    // ".varu-{tag}-{pid}-{n}"
    std::string_view rest = name.substr(6);
    const std::size_t last = rest.rfind('-');
    if (last == std::string_view::npos || !all_digits(rest.substr(last + 1))) return std::nullopt;
    return trailing_pid(rest.substr(0, last));
  }
  if (name.starts_with('.') && name.ends_with(".tmp") && name.size() > 5) {
    // ".{file}.{pid}-{n}.tmp"
    std::string_view rest = name.substr(1, name.size() - 5);
    const std::size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view stamp = rest.substr(dot + 1);
    const std::size_t dash = stamp.find('-');
    if (dash == std::string_view::npos || !all_digits(stamp.substr(dash + 1))) return std::nullopt;
    return decimal_pid(stamp.substr(0, dash));
  }
  return std::nullopt;
}

std::size_t sweep_stale_temp_files(const fs::path& folder) {
  std::size_t removed = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return 0;
  std::vector<fs::path> stale;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    const auto owner = temp_name_owner(name);
    if (owner && !proc::process_alive(*owner)) stale.push_back(it->path());
  }
  for (const auto& path : stale) {
    std::error_code rm;
    fs::remove_all(path, rm);  // a link is removed itself, never followed
    if (rm) {
      log::warn(kTarget, "couldn't remove the stale temporary {}: {}", path.string(), rm.message());
      continue;
    }
    ++removed;
  }
  if (removed > 0) log::info(kTarget, "removed {} stale temporary names in {}", removed, folder.string());
  return removed;
}

std::size_t sweep_stale_temp_tree(const fs::path& folder) {
  // The folders first, then the sweep: nothing is removed under a walk.
  std::vector<fs::path> folders{folder};
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_symlink(type_ec) || !it->is_directory(type_ec)) continue;
    // A temporary folder goes whole with its parent's sweep.
    if (temp_name_owner(it->path().filename().string())) {
      it.disable_recursion_pending();
      continue;
    }
    folders.push_back(it->path());
  }
  std::size_t removed = 0;
  for (const auto& f : folders) removed += sweep_stale_temp_files(f);
  return removed;
}

std::size_t sweep_data_folder_temps(const Paths& paths) { return sweep_stale_temp_tree(paths.root); }

std::size_t sweep_stale_temp_files_once(const fs::path& folder) {
  // Never destroyed: background tasks of the process-wide runtime may still
  // scan folders while the process exits and its statics are torn down.
  struct Swept {
    std::mutex mutex;
    std::set<fs::path> folders;
  };
  static Swept* swept = new Swept();
  {
    std::lock_guard lock(swept->mutex);
    if (!swept->folders.insert(folder).second) return 0;
  }
  return sweep_stale_temp_files(folder);
}

}  // namespace varu::core
