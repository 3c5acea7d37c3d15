// Starting a dev server's process so that it outlives the dev host: `/bin/sh`
// runs the program under a small wrapper that records its exit status in
// the run folder's `exit` file; the shell leads a session of its own; its
// standard input is the run folder's `stdin` FIFO and its output goes to
// `console.out` and `console.err`; no other descriptor of the host reaches it.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "core/error.h"

namespace varu::dev {

// The wrapper script given to `sh -c`, with the `exit` file's path as `$0`
// and the program and its arguments after it.
inline constexpr std::string_view kExitWrapperScript =
    R"(trap : TERM INT HUP; "$@"; code=$?; printf '%s\n' "$code" > "$0.tmp" && mv -f "$0.tmp" "$0")";

// The step between fork and exec: a new session (a failure fails the step
// unless `ignore_setsid_failure`), then every descriptor from 3 up marked
// close-on-exec. Raw system calls only; 0 or the error number.
int prepare_detached_child(bool ignore_setsid_failure = false) noexcept;

// Moves an existing file aside to "<path>.prev" and opens a new empty one
// for writing (close-on-exec); `Io` with the path.
core::Result<base::UniqueFd> open_console_file(const std::filesystem::path& path);

// A fresh FIFO (mode 0600) at the path, opened for reading and writing.
core::Result<base::UniqueFd> make_stdin_fifo(const std::filesystem::path& path);

// `dev_start_failed` "The server couldn't be started.", detail "{program}: {error}".
core::CoreError start_failed_error(const std::filesystem::path& program, int error_number);

// The host's environment with `pairs` set on top, in order ("NAME=value").
std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& pairs);

struct WrappedStart {
  std::filesystem::path exit_file;
  std::filesystem::path program;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::filesystem::path work_dir;
  // The folder the child enters by this descriptor (a held folder's, which
  // no rename of its path afterwards changes), in place of `work_dir`'s
  // path; -1: none.
  int work_dir_fd = -1;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// The shell's argument list of a start: "-c", the script, the exit file,
// the program, its arguments.
std::vector<std::string> wrapper_argv(const WrappedStart& start);

// A program started in a session of its own with the three standard
// descriptors given and no other descriptor of ours.
struct DetachedStart {
  std::filesystem::path program;
  std::vector<std::string> argv;  // the whole list, its first element included
  std::vector<std::string> env;   // "NAME=value"
  std::filesystem::path work_dir;  // empty: ours
  // The folder entered by descriptor (`fchdir`) before the exec, in place
  // of `work_dir`: kept open across the fork, closed by the exec; -1: none.
  int work_dir_fd = -1;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  // A failed `setsid` doesn't stop the start.
  bool ignore_setsid_failure = false;
};

// Forks and execs; returns when the exec has happened (the child's id) or
// failed (the error number of the failed fork, descriptor move, session,
// folder change or exec).
std::expected<pid_t, int> start_detached(const DetachedStart& start);

// Forks and execs `/bin/sh` with the wrapper; the child's id, or
// `dev_start_failed` (a failed fork, session, folder change or exec).
core::Result<pid_t> start_wrapped(const WrappedStart& start);

}  // namespace varu::dev
