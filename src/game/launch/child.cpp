#include "game/launch/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "core/async/cancel_token.h"
#include "core/ignore.h"
#include "core/util/spawn.h"

extern char** environ;

namespace varu::game::launch {
Child::Child(pid_t pid, bool own_group)
    : pid_(pid), own_group_(own_group), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}

Child::~Child() = default;

std::optional<int> Child::reap_if_ended(const std::function<void()>& on_gone) {
  if (status_) return status_;
  siginfo_t info{};
  // Look without reaping first, so `on_gone` runs while the pid is still ours.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno == ECHILD) {
      status_ = 0;  // someone else reaped it; nothing more to learn
      if (on_gone) on_gone();
    }
    return status_;
  }
  if (info.si_pid == 0) return std::nullopt;
  if (on_gone) on_gone();
  int st = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &st, 0)) < 0 && errno == EINTR) {
  }
  status_ = r == pid_ ? st : 0;
  return status_;
}

std::optional<int> Child::try_wait(const std::function<void()>& on_gone) { return reap_if_ended(on_gone); }

core::Result<int> Child::wait(const core::async::CancelToken* cancel, const std::function<void()>& on_gone) {
  for (;;) {
    if (auto st = reap_if_ended(on_gone)) return *st;
    if (cancel && cancel->is_cancelled()) return core::fail(core::CoreError::cancelled());
    if (pidfd_) {
      pollfd fd{pidfd_.get(), POLLIN, 0};
      int r = ::poll(&fd, 1, cancel ? 50 : 1000);
      if (r < 0 && errno != EINTR) return core::fail(core::CoreError::io_errno("waitpid", errno));
    } else {
      ::usleep(10'000);
    }
  }
}

void Child::wait_for(std::chrono::milliseconds timeout) const {
  if (status_) return;
  if (pidfd_) {
    pollfd fd{pidfd_.get(), POLLIN, 0};
    core::ignore(::poll(&fd, 1, static_cast<int>(timeout.count())), "an exit, a signal or the timeout all end the wait");
  } else {
    ::usleep(static_cast<useconds_t>(std::chrono::duration_cast<std::chrono::microseconds>(timeout).count()));
  }
}

void Child::kill(int sig) {
  if (!status_) ::kill(pid_, sig);
}

std::expected<std::unique_ptr<Child>, std::error_code> start_child(const ChildSpec& spec) {
  core::SpawnSpec spawn{.argv = spec.argv, .search_path = true, .work_dir = spec.work_dir,
                        .stdout_fd = spec.output_fd, .stderr_fd = spec.output_fd, .own_group = spec.own_group};
  spawn.env.reserve(spec.env.size());
  for (const auto& [name, value] : spec.env) spawn.env.push_back(name + "=" + value);
  auto pid = core::spawn_process(spawn);
  if (!pid) return std::unexpected(pid.error());
  return std::make_unique<Child>(*pid, spec.own_group);
}

core::EnvPairs process_environment() {
  core::EnvPairs env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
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
  std::erase_if(env, [&](const auto& pair) { return pair.first == name; });
}

std::optional<std::string> get_env(const core::EnvPairs& env, std::string_view name) {
  for (const auto& [n, v] : env)
    if (n == name) return v;
  return std::nullopt;
}

core::Result<base::UniqueFd> open_log_file(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos)
    return core::fail(core::CoreError::io_other(path, "file name contained an unexpected NUL byte"));
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return core::fail(core::CoreError::io(path.parent_path(), ec));
  }
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return core::fail(core::CoreError::io_errno(path, errno));
  return fd;
}

std::string describe_ending(int wait_status) {
  if (WIFSIGNALED(wait_status)) return core::signal_text(WTERMSIG(wait_status), WCOREDUMP(wait_status));
  return fmt::format("exit code {}", WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 0);
}

std::optional<int> exit_code_of(int wait_status) {
  if ((wait_status & 0x7f) == 0) return (wait_status >> 8) & 0xff;
  return std::nullopt;
}

std::optional<int> signal_of(int wait_status) {
  int sig = wait_status & 0x7f;
  if (sig >= 1 && sig <= 126) return sig;
  return std::nullopt;
}

}  // namespace varu::game::launch
