/*
 * Gathers facts about the Linux machine and session: memory, usable CPUs, display devices, system
 * name, display sockets and tools on PATH. File locations and environment lookups come from a
 * `SysRoots`, so callers can point the same code at another tree. `probe_system_info` and
 * `system_summary` each come in two forms, which differ in where total memory comes from: without
 * roots it is read once and remembered, with roots it is read on each call. A source that can't be
 * read becomes an empty optional, which later steps turn into a fallback value or leave out.
 */
#include "core/sys.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "base/ascii.h"
#include "base/ascii_digits.h"
#include "core/util/fs.h"
#include "core/util/proc.h"
#include "core/util/real_path.h"
#include "core/util/usage_text.h"
#include "core/util/utf8.h"

namespace varu::core {

const std::string_view kLauncherVersion = VARU_LAUNCHER_VERSION;

namespace fs = std::filesystem;

namespace {

// An empty file gives an empty string, not nullopt: inserting no characters sets the fail bit on
// `s`, which isn't checked. Callers can thus tell an unopened file from an empty one.
std::optional<std::string> read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(s).str();
}


std::string_view trim(std::string_view s) { return base::trim_ascii_space(s); }

// Calls `fn(line)` for each "\n"-separated line until it returns true.
template <class F>
void for_each_line(std::string_view text, F&& fn) {
  // "a\nb" gives "a" and "b", and text that ends in "\n" gives one last empty line. On the last
  // piece `cut` is npos, so `substr` takes all that is left.
  while (true) {
    std::size_t cut = text.find('\n');
    if (fn(text.substr(0, cut))) return;
    if (cut == std::string_view::npos) return;
    text.remove_prefix(cut + 1);
  }
}

std::optional<std::uint64_t> meminfo_mb(const fs::path& file, std::string_view field) {
  auto text = read_text(file);
  if (!text) return std::nullopt;
  auto kb = proc::figure(*text, field);
  if (!kb) return std::nullopt;
  // Converts kB to MB by dividing by 1024 and rounding down, so 2047 kB gives 1.
  return *kb >> 10;
}

// The "device" folders of the display-class "cardN" entries of `drm`, in
// the folder's own order.
std::vector<fs::path> display_devices(const fs::path& drm) {
  std::vector<fs::path> out;
  for (const fs::path& card : folder_paths(drm)) {
    std::string name = card.filename().string();
    // The digits test keeps "card0" but drops connector entries such as "card0-HDMI-A-1", which
    // also begin with "card".
    if (!name.starts_with("card") || !base::is_ascii_digits(std::string_view(name).substr(4))) continue;
    fs::path device = card / "device";
    auto cls = read_text(device / "class");
    if (!cls || !trim(*cls).starts_with("0x03")) continue;
    out.push_back(device);
  }
  return out;
}

// Set only inside `call_once`, which also orders the write before the reads of other threads. A
// failed first read is remembered too, so the total then stays unknown for the life of the
// process.
std::optional<std::uint64_t> remembered_total;
std::once_flag remembered_total_once;

SystemInfo system_info_with(std::optional<std::uint64_t> total, const SysRoots& roots) {
  SystemInfo info;
  info.total_memory_mb = total.value_or(0);
  info.free_memory_mb = available_memory_mb(roots).value_or(0);
  // Takes the optional and not the 0 reported above: an unknown total recommends 4096, whereas 0
  // would be clamped to 2048.
  info.recommended_memory_mb = recommended_memory_mb(total);
  info.cpu_threads = cpu_count();
  info.can_choose_gpu = count_display_devices(roots.drm) >= 2;
  info.has_gamemode = find_on_path("gamemoderun", roots);
  info.has_mangohud = find_on_path("mangohud", roots);
  return info;
}

SystemSummary summary_with(std::string_view language, std::optional<std::uint64_t> total, const SysRoots& roots) {
  SystemSummary s;
  s.launcher_version = std::string(kLauncherVersion);
  s.os = "linux";
  s.arch = "x86_64";
  // A value that isn't a tag becomes "en". The settings default "system" is such a value, since
  // its first piece is longer than three letters.
  s.language = is_language_tag(language) ? std::string(language) : std::string("en");
  if (auto release = os_release(roots)) s.os_version = usage_text_clean(*release);
  s.gpu_vendor = gpu_vendor(roots.drm);
  s.ram_gb = ram_bucket_gb(total);
  return s;
}

}  // namespace

std::uint32_t cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the CPUs this process may run on, so a process confined to 4 of 16 gets 4. The call
  // fails if the kernel's mask is larger than `cpu_set_t`; then the hardware count is used, and 1
  // if that is unknown.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::uint32_t>(n);
  }
  unsigned hc = std::thread::hardware_concurrency();
  return hc > 0 ? hc : 1;
}

std::optional<std::string> SysRoots::getenv(std::string_view name) const {
  // A supplied lookup answers for each name by itself, without falling back to the process
  // environment.
  if (env) return env(name);
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  std::string value(v);
  // A value that isn't valid UTF-8 is treated as unset.
  if (!utf8_valid(value)) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> system_memory_mb() {
  std::call_once(remembered_total_once, [] { remembered_total = meminfo_mb(SysRoots{}.meminfo, "MemTotal:"); });
  return remembered_total;
}

std::optional<std::uint64_t> total_memory_mb(const SysRoots& roots) { return meminfo_mb(roots.meminfo, "MemTotal:"); }

std::optional<std::uint64_t> available_memory_mb(const SysRoots& roots) {
  return meminfo_mb(roots.meminfo, "MemAvailable:");
}

std::uint32_t recommended_memory_mb(std::optional<std::uint64_t> total_mb) {
  if (!total_mb) return 4096;
  // Clamping comes before rounding. Both limits are multiples of 512, so rounding down can't leave
  // the range: 12000 / 4 = 3000 becomes 5 * 512 = 2560.
  std::uint64_t mb = std::clamp<std::uint64_t>(*total_mb / 4, 2048, 6144);
  return static_cast<std::uint32_t>(mb / 512 * 512);
}

std::uint32_t ram_bucket_gb(std::optional<std::uint64_t> total_mb) {
  // Each limit lies midway between two sizes, so a machine that reports a little under its nominal
  // size still gets the right bucket: 15900 MB gives 16. An unknown total counts as 8192 and gives
  // 8.
  std::uint64_t mb = total_mb.value_or(8192);
  if (mb < 6144) return 4;
  if (mb < 12288) return 8;
  if (mb < 24576) return 16;
  if (mb < 49152) return 32;
  return 64;
}

std::optional<std::string> os_release_value(std::string_view text, std::string_view key) {
  std::optional<std::string> out;
  for_each_line(text, [&](std::string_view line) {
    // Requiring "=" right after the key keeps "VERSION" from matching a "VERSION_ID=" line. The
    // second `substr` gives an empty view when the line ends with the key, so nothing is read past
    // the end.
    if (!line.starts_with(key) || line.substr(key.size()).substr(0, 1) != "=") return false;
    std::string_view v = trim(line.substr(key.size() + 1));
    while (!v.empty() && v.front() == '"') v.remove_prefix(1);
    while (!v.empty() && v.back() == '"') v.remove_suffix(1);
    out = std::string(v);
    return true;
  });
  return out;
}

std::optional<std::string> os_release(const SysRoots& roots) {
  auto text = read_text(roots.os_release);
  // The fallback is tried only when the first file can't be read, not when it lacks a name.
  if (!text) text = read_text(roots.os_release_fallback);
  if (!text) return std::nullopt;
  auto name = os_release_value(*text, "NAME");
  if (!name || name->empty()) return std::nullopt;
  auto version = os_release_value(*text, "VERSION_ID");
  if (version && !version->empty()) return fmt::format("{} {}", *name, *version);
  return name;
}

std::size_t count_display_devices(const fs::path& drm) {
  std::set<fs::path> distinct;
  for (const fs::path& device : display_devices(drm)) {
    // Two card entries may link to one device. Resolving the links first makes the set count it
    // once.
    distinct.insert(canonical_or_given(device));
  }
  return distinct.size();
}

std::optional<std::string> gpu_vendor(const fs::path& drm) {
  static constexpr std::pair<std::string_view, std::string_view> kVendors[] = {
      {"0x10de", "nvidia"}, {"0x1002", "amd"}, {"0x8086", "intel"}};
  // The lowest rank wins whatever the folder's order: an Intel card0 beside an NVIDIA card1 gives
  // "nvidia". An unreadable or unlisted vendor id ranks 3, and nullopt is left for having no
  // display device at all.
  std::optional<std::size_t> best;  // rank; 3 is "other"
  for (const fs::path& device : display_devices(drm)) {
    std::size_t rank = 3;
    if (auto id = read_text(device / "vendor")) {
      for (std::size_t i = 0; i < std::size(kVendors); ++i)
        if (trim(*id) == kVendors[i].first) rank = i;
    }
    if (!best || rank < *best) best = rank;
  }
  if (!best) return std::nullopt;
  return std::string(*best < 3 ? kVendors[*best].second : "other");
}

std::optional<std::string> lowest_numbered_entry(const fs::path& folder, std::string_view prefix) {
  std::vector<std::string> kept;
  for (const fs::path& entry : folder_paths(folder)) {
    std::string name = entry.filename().native();
    if (!utf8_valid(name)) continue;
    // Requiring digits after the prefix drops neighbours such as "wayland-0.lock".
    if (name.starts_with(prefix) && base::is_ascii_digits(std::string_view(name).substr(prefix.size())))
      kept.push_back(name);
  }
  if (kept.empty()) return std::nullopt;
  // Compare the numbers as digit strings so that no length overflows.
  auto number = [&](const std::string& n) {
    std::string_view d = std::string_view(n).substr(prefix.size());
    while (d.size() > 1 && d.front() == '0') d.remove_prefix(1);
    return d;
  };
  // With leading zeros gone, the shorter string is the smaller number, so 9 comes before 10. Equal
  // numbers such as "X1" and "X01" are settled by the full name, so the result doesn't depend on
  // folder order.
  return *std::min_element(kept.begin(), kept.end(), [&](const std::string& a, const std::string& b) {
    auto x = number(a), y = number(b);
    if (x.size() != y.size()) return x.size() < y.size();
    if (x != y) return x < y;
    return a < b;
  });
}

EnvPairs display_session_env(const SysRoots& roots) {
  EnvPairs out;
  std::optional<fs::path> runtime;
  // A runtime folder that is already set is used for the search below but not returned, since the
  // result holds only what the environment lacks.
  if (auto dir = roots.getenv("XDG_RUNTIME_DIR")) {
    runtime = fs::path(*dir);
  } else {
    struct stat st {};
    // The owner of the process's own proc entry supplies the user id for the folder name, for
    // example 1000 under the run folder.
    if (::stat(roots.proc_self.c_str(), &st) == 0) {
      fs::path candidate = roots.run_user / std::to_string(st.st_uid);
      std::error_code ec;
      if (fs::is_directory(candidate, ec)) {
        out.emplace_back("XDG_RUNTIME_DIR", candidate.string());
        runtime = candidate;
      }
    }
  }
  // The socket name is relative to the runtime folder, so without one there is nowhere to search.
  if (!roots.getenv("WAYLAND_DISPLAY") && runtime) {
    if (auto socket = lowest_numbered_entry(*runtime, "wayland-")) out.emplace_back("WAYLAND_DISPLAY", *socket);
  }
  if (!roots.getenv("DISPLAY")) {
    if (auto socket = lowest_numbered_entry(roots.x11_sockets, "X"))
      out.emplace_back("DISPLAY", fmt::format(":{}", socket->substr(1)));
  }
  return out;
}

void display_server_env(EnvPairs& env, const SysRoots& roots) {
  for (auto& [name, value] : display_session_env(roots)) {
    // A name already in `env` has its value replaced in place, so no second entry is added for it.
    auto it = std::find_if(env.begin(), env.end(), [&](const auto& p) { return p.first == name; });
    if (it != env.end())
      it->second = std::move(value);
    else
      env.emplace_back(std::move(name), std::move(value));
  }
}

bool find_on_path(std::string_view name, const SysRoots& roots) {
  auto path = roots.getenv("PATH");
  if (!path) return false;
  std::string_view rest = *path;
  while (true) {
    std::size_t cut = rest.find(':');
    std::string_view piece = rest.substr(0, cut);
    // Empty pieces, as in "/usr/bin::/bin", are skipped and not taken as the current folder.
    if (!piece.empty()) {
      fs::path candidate = fs::path(std::string(piece)) / std::string(name);
      struct stat st {};
      // `stat` follows links, so a link to a program counts. Folders carry execute bits too, hence
      // the regular-file test. Any one of the three execute bits is enough, even if it isn't the
      // one that applies to this user.
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0) return true;
    }
    if (cut == std::string_view::npos) return false;
    rest.remove_prefix(cut + 1);
  }
}

SystemInfo probe_system_info() { return system_info_with(system_memory_mb(), SysRoots{}); }

SystemInfo probe_system_info(const SysRoots& roots) { return system_info_with(total_memory_mb(roots), roots); }

SystemSummary system_summary(std::string_view language) {
  return summary_with(language, system_memory_mb(), SysRoots{});
}

SystemSummary system_summary(std::string_view language, const SysRoots& roots) {
  return summary_with(language, total_memory_mb(roots), roots);
}

bool is_language_tag(std::string_view text) {
  std::vector<std::string_view> pieces;
  while (true) {
    std::size_t cut = text.find('-');
    pieces.push_back(text.substr(0, cut));
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + 1);
  }
  // "en", "pt-BR" and "zh-Hant-TW" pass. "en-" leaves an empty second piece and fails on length,
  // as does an empty text, which still yields one empty piece, so `pieces[0]` exists.
  if (pieces.size() > 3) return false;
  const std::string_view first = pieces[0];
  if (first.size() < 2 || first.size() > 3) return false;
  if (!std::all_of(first.begin(), first.end(), base::is_ascii_lower)) return false;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    std::string_view p = pieces[i];
    if (p.size() < 2 || p.size() > 8) return false;
    if (!std::all_of(p.begin(), p.end(), base::is_ascii_alnum)) return false;
  }
  return true;
}

std::optional<fs::path> current_exe_path(const SysRoots& roots) {
  std::error_code ec;
  fs::path reported = fs::read_symlink(roots.proc_self_exe, ec);
  if (ec) return std::nullopt;
  // Linux adds this suffix to the link's text once the running file has been unlinked, as when it
  // is replaced. Cutting it gives the path the program was started from. Without the suffix the
  // path is returned with its bytes unchanged.
  static constexpr std::string_view kDeleted = " (deleted)";
  std::string text = utf8_lossy(reported.native());
  if (text.ends_with(kDeleted)) return fs::path(text.substr(0, text.size() - kDeleted.size()));
  return reported;
}

void to_json(nlohmann::ordered_json& j, const SystemInfo& info) {
  j = nlohmann::ordered_json{
      {"totalMemoryMb", info.total_memory_mb}, {"freeMemoryMb", info.free_memory_mb},
      {"recommendedMemoryMb", info.recommended_memory_mb}, {"cpuThreads", info.cpu_threads},
      {"canChooseGpu", info.can_choose_gpu}, {"hasGamemode", info.has_gamemode},
      {"hasMangohud", info.has_mangohud},
  };
}

void to_json(nlohmann::ordered_json& j, const SystemSummary& s) {
  j = nlohmann::ordered_json::object();
  j["launcherVersion"] = s.launcher_version;
  j["os"] = s.os;
  j["arch"] = s.arch;
  j["language"] = s.language;
  // Unknown optional values are left out rather than written as null, so a reader must allow for
  // the missing keys.
  if (s.os_version) j["osVersion"] = *s.os_version;
  if (s.gpu_vendor) j["gpuVendor"] = *s.gpu_vendor;
  j["ramGb"] = s.ram_gb;
}

}  // namespace varu::core
