/*
 * Prepares the files, environment and argument list of a server process, then forks and execs it
 * in a session of its own. The child reports a failure before or at the exec through a pipe, and
 * the parent blocks on that pipe until it carries an error number or closes. A caller thus learns
 * of a failed start as a return value, with the child already reaped. The wrapped start is the
 * same path with `/bin/sh` as the program.
 */
#include "dev/process/spawn.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>

#include "base/unique_fd.h"
#include "core/ignore.h"
#include "core/util/child_process.h"

extern char** environ;

namespace varu::dev {

namespace fs = std::filesystem;

int prepare_detached_child(bool ignore_setsid_failure) noexcept {
  if (::setsid() < 0 && !ignore_setsid_failure) return errno;
  // Marks the descriptors rather than closing them: the report pipe and the work folder's
  // descriptor are still needed until the exec. The loop below does the same one by one when the
  // system call fails.
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    long limit = ::sysconf(_SC_OPEN_MAX);
    // Keeps the loop bounded: a limit of 1048576 becomes 65536, and an unknown or unlimited one
    // (-1) becomes 1024.
    if (limit > 65536) limit = 65536;
    if (limit <= 0) limit = 1024;
    for (int fd = 3; fd < limit; ++fd) {
      const int flags = ::fcntl(fd, F_GETFD);
      if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
  }
  return 0;
}

core::Result<base::UniqueFd> open_console_file(const fs::path& path) {
  std::error_code ec;
  // The rename replaces an older ".prev", so one earlier output is kept; its failure doesn't stop
  // the open.
  if (fs::exists(path, ec)) fs::rename(path, fs::path(path.string() + ".prev"), ec);
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return core::fail(core::CoreError::io_errno(path, errno));
  return fd;
}

core::Result<base::UniqueFd> make_stdin_fifo(const fs::path& path) {
  std::error_code ec;
  // A file left from an earlier run would make `mkfifo` fail with EEXIST.
  fs::remove(path, ec);
  const std::string& text = path.native();
  if (text.find('\0') != std::string::npos) {
    return core::fail(core::CoreError::invalid_input(fmt::format("Invalid path {}.", text)));
  }
  if (::mkfifo(text.c_str(), 0600) != 0) return core::fail(core::CoreError::io_errno(path, errno));
  // On Linux, opening a FIFO for both directions doesn't wait for another party, and while this
  // descriptor is open a reader sees no end of file when other writers leave.
  base::UniqueFd fd(::open(text.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd) return core::fail(core::CoreError::io_errno(path, errno));
  return fd;
}

core::CoreError start_failed_error(const fs::path& program, int error_number) {
  return core::CoreError::area("dev_start_failed", "The server couldn't be started.", {},
                               fmt::format("{}: {}", program.string(), std::strerror(error_number)));
}

// `at` maps a name to its place in the list, so a pair overwrites in place and a later pair wins:
// A=1, B=2 with B=3, C=4, C=5 gives A=1, B=3, C=5.
std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::string> env;
  std::map<std::string, std::size_t, std::less<>> at;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    std::string name(entry.substr(0, eq));
    at[name] = env.size();
    env.emplace_back(entry);
  }
  for (const auto& [name, value] : pairs) {
    std::string entry = name + "=" + value;
    if (auto it = at.find(name); it != at.end()) {
      env[it->second] = std::move(entry);
    } else {
      at[name] = env.size();
      env.push_back(std::move(entry));
    }
  }
  return env;
}

std::vector<std::string> wrapper_argv(const WrappedStart& start) {
  std::vector<std::string> argv = {"/bin/sh", "-c", std::string(kExitWrapperScript), start.exit_file.string(),
                                   start.program.string()};
  argv.insert(argv.end(), start.args.begin(), start.args.end());
  return argv;
}

namespace {

// Puts `fd` at `target` without close-on-exec.
int place_descriptor(int fd, int target) noexcept {
  // `dup2` onto the same number does nothing and would leave close-on-exec set, so the flag is
  // cleared by hand; otherwise the copy `dup2` makes has it cleared.
  if (fd == target) {
    const int flags = ::fcntl(fd, F_GETFD);
    return flags < 0 ? -1 : ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
  }
  return ::dup2(fd, target) < 0 ? -1 : 0;
}

// Ends with `_exit`, so the exit handlers and buffered output copied from the parent don't run or
// get written twice.
[[noreturn]] void child_fails(int report, int error_number) noexcept {
  while (::write(report, &error_number, sizeof error_number) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

}  // namespace

std::expected<pid_t, int> start_detached(const DetachedStart& start) {
  // Everything the child needs is made before the fork: it allocates nothing.
  std::vector<char*> argv;
  // The pointers refer to the strings in `start`, which must stay unchanged until the exec;
  // `execve` doesn't write through them.
  for (const auto& a : start.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : start.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::string program = start.program.string();
  const std::string work_dir = start.work_dir.string();
  const bool ignore_setsid_failure = start.ignore_setsid_failure;
  const int work_dir_fd = start.work_dir_fd;

  auto report_pipe = base::make_pipe();
  if (!report_pipe) return std::unexpected(report_pipe.error());
  const int report[2] = {report_pipe->read.get(), report_pipe->write.get()};
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(errno);
  if (pid == 0) {
    // The three standard descriptors first: prepare marks every one from 3 up.
    if (place_descriptor(start.stdin_fd, 0) != 0 || place_descriptor(start.stdout_fd, 1) != 0 ||
        place_descriptor(start.stderr_fd, 2) != 0) {
      child_fails(report[1], errno);
    }
    if (const int e = prepare_detached_child(ignore_setsid_failure); e != 0) child_fails(report[1], e);
    if (work_dir_fd >= 0) {
      if (::fchdir(work_dir_fd) != 0) child_fails(report[1], errno);
    } else if (!work_dir.empty() && ::chdir(work_dir.c_str()) != 0) {
      child_fails(report[1], errno);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    child_fails(report[1], errno);
  }
  // The parent's own write end must go first, or the read below would never see the pipe close
  // after a successful exec.
  report_pipe->write.reset();
  int child_error = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  report_pipe->read.reset();
  // A whole number means the child failed before running its program, for example ENOENT; 0 bytes
  // mean the exec closed the pipe.
  if (n == static_cast<ssize_t>(sizeof child_error)) {
    core::ignore(core::ChildProcess(pid).wait(), "reaps a child that never ran its program: its error is the answer");
    return std::unexpected(child_error);
  }
  return pid;
}

// Success means that the shell runs, not the server program: a missing program still gives a pid
// here, and the wrapper records the shell's status 127 in the exit file.
core::Result<pid_t> start_wrapped(const WrappedStart& start) {
  auto pid = start_detached(DetachedStart{.program = "/bin/sh",
                                          .argv = wrapper_argv(start),
                                          .env = start.env,
                                          .work_dir = start.work_dir,
                                          .work_dir_fd = start.work_dir_fd,
                                          .stdin_fd = start.stdin_fd,
                                          .stdout_fd = start.stdout_fd,
                                          .stderr_fd = start.stderr_fd});
  if (!pid) return core::fail(start_failed_error(start.program, pid.error()));
  return *pid;
}

}  // namespace varu::dev
