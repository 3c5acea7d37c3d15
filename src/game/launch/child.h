// Starting a launch's own processes (the game, the hooks): no shell, an
// explicit argument list whose first word is looked up on PATH when it holds
// no slash, a working folder, an explicit environment, standard input from
// the null device and standard output and error into one log descriptor,
// and optionally a process group of its own. Every descriptor the launcher
// opens is close-on-exec, so nothing else leaks into the child.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/unique_fd.h"
#include "core/error.h"
#include "core/sys.h"
#include "core/util/child_process.h"

namespace varu::game::launch {

struct ChildSpec {
  std::vector<std::string> argv;  // the program first
  std::filesystem::path work_dir;
  core::EnvPairs env;             // the whole environment of the child
  int output_fd = -1;             // standard output and error; -1: the null device
  bool own_group = false;         // a process group whose id is the child's pid
};

// Starts the child; the error is the system's (ENOENT for a missing
// program, EACCES for one that can't be run, ...).
std::expected<std::unique_ptr<core::ChildProcess>, std::error_code> start_child(const ChildSpec& spec);

// The launcher's own environment as pairs, in order.
core::EnvPairs process_environment();
// Sets `name` (replacing its value in place, or appending), or removes it.
void set_env(core::EnvPairs& env, std::string_view name, std::string value);
void remove_env(core::EnvPairs& env, std::string_view name);
std::optional<std::string> get_env(const core::EnvPairs& env, std::string_view name);

// Opens `path` for a child's output: parent folders created, the file
// created or truncated (mode 0666 before the umask), close-on-exec. `Io`
// errors name the folder or the file.
core::Result<base::UniqueFd> open_log_file(const std::filesystem::path& path);

}  // namespace varu::game::launch
