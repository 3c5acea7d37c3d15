/*
 * Starts a launch's child process and prepares what it's given: an environment and a log
 * descriptor. An environment is an ordered list of pairs that callers edit by name, and
 * `start_child` joins it into NAME=value strings. A log has to be opened before the start, since
 * the spec carries just its descriptor number.
 */
#include "game/launch/child.h"

#include <fcntl.h>

#include <cerrno>

#include "core/util/spawn.h"

extern char** environ;

namespace varu::game::launch {

std::expected<std::unique_ptr<core::ChildProcess>, std::error_code> start_child(const ChildSpec& spec) {
  core::SpawnSpec spawn{.argv = spec.argv, .search_path = true, .work_dir = spec.work_dir,
                        .stdout_fd = spec.output_fd, .stderr_fd = spec.output_fd, .own_group = spec.own_group};
  spawn.env.reserve(spec.env.size());
  for (const auto& [name, value] : spec.env) spawn.env.push_back(name + "=" + value);
  auto child = core::ChildProcess::start(spawn);
  if (!child) return std::unexpected(child.error());
  return std::make_unique<core::ChildProcess>(std::move(*child));
}

core::EnvPairs process_environment() {
  core::EnvPairs env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    // Splits at the first "=", so "A=b=c" gives the name "A" and the value "b=c".
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return env;
}

void set_env(core::EnvPairs& env, std::string_view name, std::string value) {
  for (auto& [n, v] : env) {
    if (n == name) {
      v = std::move(value);
      return;
    }
  }
  env.emplace_back(std::string(name), std::move(value));
}

void remove_env(core::EnvPairs& env, std::string_view name) {
  // Erases every pair of that name, while `set_env` and `get_env` stop at the first.
  std::erase_if(env, [&](const auto& pair) { return pair.first == name; });
}

std::optional<std::string> get_env(const core::EnvPairs& env, std::string_view name) {
  for (const auto& [n, v] : env)
    if (n == name) return v;
  return std::nullopt;
}

core::Result<base::UniqueFd> open_log_file(const std::filesystem::path& path) {
  // The system call below reads the name up to its first NUL and would open a different, shorter
  // path.
  if (path.native().find('\0') != std::string::npos)
    return core::fail(core::CoreError::io_other(path, "file name contained an unexpected NUL byte"));
  // A bare file name has an empty parent, which must not reach `create_directories`.
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return core::fail(core::CoreError::io(path.parent_path(), ec));
  }
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return core::fail(core::CoreError::io_errno(path, errno));
  return fd;
}

}  // namespace varu::game::launch
