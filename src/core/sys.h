// Questions the launcher asks the Linux machine it runs on: memory, display
// adapters, the distribution, the display session a child process needs,
// tools on PATH and its own executable. Every probe reads files and
// environment variables only and never fails: what can't be found out is
// none, false, zero or the stated default.
//
// `SysRoots` names every file and folder the probes read and the environment
// they see; the defaults are the real system, tests point them at fixtures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varu::core {

struct SysRoots {
  std::filesystem::path meminfo = "/proc/meminfo";
  std::filesystem::path os_release = "/etc/os-release";
  std::filesystem::path os_release_fallback = "/usr/lib/os-release";
  std::filesystem::path drm = "/sys/class/drm";
  std::filesystem::path proc_self = "/proc/self";
  std::filesystem::path proc_self_exe = "/proc/self/exe";
  std::filesystem::path run_user = "/run/user";
  std::filesystem::path x11_sockets = "/tmp/.X11-unix";
  // The value of an environment variable when it is set as valid UTF-8 text;
  // empty: the process environment.
  std::function<std::optional<std::string>(std::string_view)> env;

  std::optional<std::string> getenv(std::string_view name) const;
};

// What the system-information screen shows.
struct SystemInfo {
  std::uint64_t total_memory_mb = 0;  // 0 when unknown
  std::uint64_t free_memory_mb = 0;   // 0 when unknown
  std::uint32_t recommended_memory_mb = 4096;
  std::uint32_t cpu_threads = 1;
  bool can_choose_gpu = false;
  bool has_gamemode = false;
  bool has_mangohud = false;
  bool operator==(const SystemInfo&) const = default;
};

// The machine facts sent with usage data and feedback.
struct SystemSummary {
  std::string launcher_version;
  std::string os;
  std::string arch;
  std::string language;
  std::optional<std::string> os_version;
  std::optional<std::string> gpu_vendor;
  std::uint32_t ram_gb = 8;
  bool operator==(const SystemSummary&) const = default;
};

// (name, value) pairs for a child's environment, in order.
using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// The launcher's version: the project version of the build.
extern const std::string_view kLauncherVersion;

// The CPUs this process may run on (its affinity mask), else the machine's
// count; at least 1.
std::uint32_t cpu_count();

// Total memory in MiB from "/proc/meminfo", read once per process.
std::optional<std::uint64_t> system_memory_mb();
// Available memory in MiB, read at each call.
std::optional<std::uint64_t> available_memory_mb(const SysRoots& roots = {});
// MemTotal in MiB from `roots.meminfo`, read now.
std::optional<std::uint64_t> total_memory_mb(const SysRoots& roots);

// A quarter of the total, kept within 2048..6144 and rounded down to 512;
// 4096 when the total is unknown.
std::uint32_t recommended_memory_mb(std::optional<std::uint64_t> total_mb);
// The usage-data bucket of the total memory: 4, 8, 16, 32 or 64 (GiB).
std::uint32_t ram_bucket_gb(std::optional<std::uint64_t> total_mb);

// "NAME VERSION_ID" (or NAME alone) of the os-release file.
std::optional<std::string> os_release(const SysRoots& roots = {});
// The value of `key` on its first "key=" line, trimmed and unquoted.
std::optional<std::string> os_release_value(std::string_view text, std::string_view key);

// Distinct display-class adapters among the "cardN" entries of `drm`.
std::size_t count_display_devices(const std::filesystem::path& drm);
// "nvidia", "amd", "intel" or "other": the first-ranked vendor of the display
// adapters; nothing when there is none.
std::optional<std::string> gpu_vendor(const std::filesystem::path& drm);

// The name "<prefix><digits>" in `folder` with the smallest number.
std::optional<std::string> lowest_numbered_entry(const std::filesystem::path& folder, std::string_view prefix);

// XDG_RUNTIME_DIR, WAYLAND_DISPLAY and DISPLAY values a child started outside
// a display session would lack (only those not already set).
EnvPairs display_session_env(const SysRoots& roots = {});
// Adds (or replaces) the pairs of `display_session_env` in `env`.
void display_server_env(EnvPairs& env, const SysRoots& roots = {});

// True when some PATH entry holds `name` as a regular file with an execute bit.
bool find_on_path(std::string_view name, const SysRoots& roots = {});

// The current machine's facts; the default form uses the remembered total.
SystemInfo probe_system_info();
SystemInfo probe_system_info(const SysRoots& roots);
SystemSummary system_summary(std::string_view language);
SystemSummary system_summary(std::string_view language, const SysRoots& roots);

// "en", "pt-BR", "zh-hant-TW": 2-3 lowercase letters, then up to two pieces
// of 2-8 ASCII letters or digits.
bool is_language_tag(std::string_view text);

// The running executable, without a " (deleted)" ending.
std::optional<std::filesystem::path> current_exe_path(const SysRoots& roots = {});

// The JSON objects under the keys the front end and usage data use.
void to_json(nlohmann::ordered_json& j, const SystemInfo& info);
void to_json(nlohmann::ordered_json& j, const SystemSummary& summary);

}  // namespace varu::core
