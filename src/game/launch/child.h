// Starting a launch's own processes (the game, the hooks): no shell, an
// explicit argument list whose first word is looked up on PATH when it holds
// no slash, a working folder, an explicit environment, standard input from
// the null device and standard output and error into one log descriptor,
// and optionally a process group of its own. Every descriptor the launcher
// opens is close-on-exec, so nothing else leaks into the child.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/unique_fd.h"
#include "core/error.h"
#include "core/sys.h"

namespace varu::core::async {
class CancelToken;
}

namespace varu::game::launch {

struct ChildSpec {
  std::vector<std::string> argv;  // the program first
  std::filesystem::path work_dir;
  core::EnvPairs env;             // the whole environment of the child
  int output_fd = -1;             // standard output and error; -1: the null device
  bool own_group = false;         // a process group whose id is the child's pid
};

// A started child. It is reaped exactly once, by `wait` or `try_wait`;
// `on_gone`, when given, runs after its end has been seen and before it is
// reaped (while the pid can't yet be reused).
class Child {
 public:
  Child(pid_t pid, bool own_group);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool own_group() const { return own_group_; }

  // Blocks until the child has ended and gives its raw wait status. With a
  // token, gives `Cancelled` (leaving the child running) once it fires.
  core::Result<int> wait(const core::async::CancelToken* cancel = nullptr,
                         const std::function<void()>& on_gone = {});
  // Waits up to `timeout` for the child to end, without reaping it.
  void wait_for(std::chrono::milliseconds timeout) const;
  // The raw wait status when the child has ended, without blocking.
  std::optional<int> try_wait(const std::function<void()>& on_gone = {});
  // The status once reaped.
  std::optional<int> status() const { return status_; }
  // Sends `sig` unless the child has been reaped.
  void kill(int sig);

 private:
  std::optional<int> reap_if_ended(const std::function<void()>& on_gone);

  pid_t pid_;
  bool own_group_;
  base::UniqueFd pidfd_;
  std::optional<int> status_;
};

// Starts the child; the error is the system's (ENOENT for a missing
// program, EACCES for one that can't be run, ...).
std::expected<std::unique_ptr<Child>, std::error_code> start_child(const ChildSpec& spec);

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

// "exit code N", or "signal: N (SIGNAME)" with " (core dumped)" when a
// core was written.
std::string describe_ending(int wait_status);

// The wait status's exit code of a normal exit, and the signal that ended
// the process otherwise.
std::optional<int> exit_code_of(int wait_status);
std::optional<int> signal_of(int wait_status);

}  // namespace varu::game::launch
