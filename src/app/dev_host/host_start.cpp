/*
 * Prepares and launches the dev host process. `spawn_host_process` derives the data folder and the
 * log path from the dev folder, opens the three standard streams, builds the environment from a
 * snapshot of ours and hands all of it to a detached start. The environment is edited as a list of
 * name and value pairs, so this process's own variables stay as they are. `host_log_tail` reads
 * back the log that the host writes.
 */
#include "app/dev_host/host_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/unique_fd.h"
#include "core/log.h"
#include "core/sys.h"
#include "core/util/child_process.h"
#include "core/util/fs.h"
#include "core/util/split.h"
#include "core/util/utf8.h"
#include "dev/process/server_files.h"
#include "dev/process/spawn.h"

namespace varu::app {

namespace fs = std::filesystem;

namespace {

void set_env(EnvSnapshot& env, std::string name, std::string value) {
  apply_env_changes(env, {EnvChange{std::move(name), std::move(value)}});
}

}  // namespace

HostLaunch dev_host_launch(fs::path exe) { return HostLaunch{std::move(exe), {"--dev-host"}}; }

// "/data/dev" gives "/data". A bare "dev" has an empty parent and "/" is its own parent, so both
// come back unchanged.
fs::path host_base_folder(const fs::path& dev_folder) {
  const fs::path parent = dev_folder.parent_path();
  return parent.empty() || parent == dev_folder ? dev_folder : parent;
}

fs::path host_log_path(const fs::path& dev_folder) { return host_base_folder(dev_folder) / "logs" / "dev-host.log"; }

// The whole file is checked as UTF-8, so one invalid byte anywhere gives an empty tail, even when
// it lies before the wanted lines.
std::string host_log_tail(const fs::path& log, std::size_t count) {
  auto text = core::read_whole_file(log);
  if (!text || !core::utf8_valid(*text)) return {};
  auto lines = core::split_lines(*text);
  // The sizes are unsigned, so a short log must not reach the subtraction. With 25 lines and a
  // count of 20, `from` is 5 and the sixth line comes first.
  const std::size_t from = lines.size() > count ? lines.size() - count : 0;
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (i > from) out += '\n';
    out += line;
  }
  return out;
}

// The changes are worked out from `own`, not from `child`, which may already hold edits.
void apply_env_fixes(EnvSnapshot& child, const EnvSnapshot& own, std::string_view exe) {
  apply_env_changes(child, appimage_env_changes(own, exe));
}

EnvSnapshot host_environment(const EnvSnapshot& own, const fs::path& base, std::string_view exe) {
  EnvSnapshot env = own;
  set_env(env, "VARU_LAUNCHER_HOME", base.string());
  // Only the name counts: a VARU_LOG that is set but empty still keeps the default filter out.
  const bool has_filter = std::ranges::any_of(own, [](const auto& p) { return p.first == "VARU_LOG"; });
  if (!has_filter) set_env(env, "VARU_LOG", std::string(core::log::kDevHostDefaultFilter));
  apply_env_fixes(env, own, exe);
  core::display_server_env(env);
  return env;
}

core::Status spawn_host_process(const fs::path& dev_folder, const HostLaunch& launch) {
  const fs::path base = host_base_folder(dev_folder);
  const fs::path log = host_log_path(dev_folder);
  std::error_code ec;
  fs::create_directories(log.parent_path(), ec);  // a failure shows when the log is opened
  // Must come before the open: a descriptor follows its file through a rename, so the host would
  // otherwise write into the ".prev" file.
  core::log::rotate_log(log, fs::path(log.string() + ".prev"));

  base::UniqueFd out(::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (out.get() < 0) return core::fail(core::CoreError::io_errno(log, errno));
  // The duplicate shares the open file with `out`, so both streams append to one log. The minimum
  // of 3 keeps it clear of the standard descriptors.
  base::UniqueFd err(::fcntl(out.get(), F_DUPFD_CLOEXEC, 3));
  if (err.get() < 0) return core::fail(core::CoreError::io_errno(log, errno));
  base::UniqueFd in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return core::fail(core::CoreError::io_errno("/dev/null", errno));

  // This is our own executable, not `launch.program`. When it is unknown the empty string counts
  // as outside any AppImage, so the traces are removed.
  const std::string exe = core::current_exe_path().value_or(fs::path()).string();
  std::vector<std::string> argv = {launch.program.string()};
  argv.insert(argv.end(), launch.args.begin(), launch.args.end());
  std::vector<std::string> env;
  for (const auto& [name, value] : host_environment(process_env(), base, exe)) env.push_back(name + "=" + value);

  auto pid = dev::start_detached(dev::DetachedStart{.program = launch.program,
                                                    .argv = std::move(argv),
                                                    .env = std::move(env),
                                                    .work_dir = base,
                                                    .stdin_fd = in.get(),
                                                    .stdout_fd = out.get(),
                                                    .stderr_fd = err.get(),
                                                    .ignore_setsid_failure = true});
  if (!pid) {
    return core::fail(core::CoreError::area("dev_host_failed", "The dev host couldn't be started.", {},
                                            fmt::format("{}: {}", launch.program.string(), std::strerror(pid.error()))));
  }
  // Without a wait by its parent, a host that ends while the application runs would stay a zombie.
  core::ChildProcess(*pid).reap_in_background();
  return {};
}

}  // namespace varu::app
