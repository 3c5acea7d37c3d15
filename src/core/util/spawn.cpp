/*
 * Starts child processes through posix_spawn, with their streams, folder, signals and priority set
 * before the program runs. The request is copied into texts whose pointers the call needs, then
 * turned into file actions and attributes, which are released on the one path after the spawn.
 * Helpers put a signal into words and copy the environment without chosen names.
 */
#include "core/util/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <string.h>
#include <sys/resource.h>

#include <algorithm>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "core/ignore.h"

// This has to stand at global scope to name the C library's variable; inside the namespace it
// would declare another one.
extern char** environ;

namespace varu::core {
namespace {

// The pointers lead into the given strings, which must outlive them and stay unchanged. The
// closing null is how the system finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// A negative descriptor stands for "/dev/null", so the child doesn't inherit the launcher's stream
// in its place.
void stream_onto(posix_spawn_file_actions_t& actions, int fd, int target, int null_mode) {
  if (fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, fd, target);
  else
    posix_spawn_file_actions_addopen(&actions, target, "/dev/null", null_mode, 0);
}

}  // namespace

std::expected<pid_t, std::error_code> spawn_process(const SpawnSpec& spec) {
  // The first argument is also the program to run, so an empty list has nothing to start.
  if (spec.argv.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  std::vector<std::string> argv_texts = spec.argv;
  std::vector<std::string> env_texts = spec.env;
  auto argv = pointers(argv_texts);
  auto envp = pointers(env_texts);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  stream_onto(actions, spec.stdin_fd, 0, O_RDONLY);
  stream_onto(actions, spec.stdout_fd, 1, O_WRONLY);
  stream_onto(actions, spec.stderr_fd, 2, O_WRONLY);
  const std::string dir = spec.work_dir.string();
  // The child changes folder before it runs the program, so a relative program path is looked up
  // from there.
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A blocked or ignored signal stays so across exec. An empty mask and default handling keep the
  // launcher's own settings from leaving the child deaf to a stop request.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (spec.own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means a new group numbered by the child's own pid, so a signal to that group misses
    // the launcher.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  int rc = 0;
  const auto spawn = [&] {
    // Both calls return the error code instead of setting errno, so it is kept in rc. The search
    // uses this process's PATH, not the one in spec.env.
    rc = spec.search_path ? ::posix_spawnp(&pid, argv_texts.front().c_str(), &actions, &attr, argv.data(), envp.data())
                          : ::posix_spawn(&pid, argv_texts.front().c_str(), &actions, &attr, argv.data(), envp.data());
  };
  if (spec.lower_priority) {
    // The nice value is per thread on Linux and a spawned child takes the
    // spawning thread's: a short-lived thread lowers its own and spawns, so
    // the launcher's threads keep theirs.
    std::thread([&] {
      // The order matters, as the child takes the nice value at the moment it is spawned. The join
      // makes pid and rc ready to read and keeps the captured locals alive.
      lower_child_priority();
      spawn();
    }).join();
  } else {
    spawn();
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::generic_category()));
  return pid;
}

std::string signal_text(int signal, bool core_dumped) {
  // An unknown number has no abbreviation and gives null. Signal 9 reads "signal: 9 (SIGKILL)".
  const char* abbrev = ::sigabbrev_np(signal);
  std::string out = abbrev ? fmt::format("signal: {} (SIG{})", signal, abbrev) : fmt::format("signal: {}", signal);
  if (core_dumped) out += " (core dumped)";
  return out;
}

std::vector<std::string> environment_without(const std::vector<std::string>& remove) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    // An entry without "=" counts as a name in full. Names must match exactly, so removing "PATH"
    // leaves "PATHEXT=..." in place.
    const std::string_view name = entry.substr(0, entry.find('='));
    if (std::find(remove.begin(), remove.end(), name) == remove.end()) out.emplace_back(entry);
  }
  return out;
}

void lower_child_priority() noexcept {
  // Process 0 means the caller, on Linux the calling thread alone, and 19 is the weakest priority.
  // Failure is accepted, so a spawn goes ahead either way.
  ignore(::setpriority(PRIO_PROCESS, 0, 19), "a child at its parent's priority runs all the same");
}

}  // namespace varu::core
