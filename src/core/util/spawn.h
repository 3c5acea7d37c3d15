// Starting a child program the one way the launcher does: no shell, an
// explicit argument list, an explicit environment, standard input, output
// and error onto the descriptors given (the null device for -1), optionally another working folder, a process group of
// its own or the lowest priority. The child starts with default signal
// dispositions and an empty signal mask. Every descriptor the launcher opens
// is close-on-exec, so nothing else leaks into it. Waiting for and reaping
// the child is the caller's.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace varu::core {

struct SpawnSpec {
  std::vector<std::string> argv;  // the program first
  bool search_path = false;       // a first word without a slash is looked up on PATH
  std::vector<std::string> env;   // "NAME=value", the child's whole environment
  std::filesystem::path work_dir;  // empty: the launcher's
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  bool own_group = false;       // a process group whose id is the child's pid
  bool lower_priority = false;  // nice 19, set on a short-lived thread that spawns
};

// The child's pid, or the error that kept it from starting (the program
// missing, the working folder missing, an empty `argv`).
std::expected<pid_t, std::error_code> spawn_process(const SpawnSpec& spec);

// For a child between fork and exec, or a thread about to spawn one: sets
// the calling thread's nice value to 19. One system call, async-signal-safe;
// a refusal is ignored.
void lower_child_priority() noexcept;

// How a child's end by a signal reads in logs and messages:
// "signal: 9 (SIGKILL)" ("signal: 77" for a number without a name), then
// " (core dumped)" when it left a core.
std::string signal_text(int signal, bool core_dumped = false);

// The launcher's own environment without the variables named in `remove`.
std::vector<std::string> environment_without(const std::vector<std::string>& remove);

}  // namespace varu::core
