#include "tests/support/launcher_process.h"

#include <fcntl.h>
#include <signal.h>

#include <string>
#include <string_view>

#include "app/startup/automation.h"
#include "base/unique_fd.h"
#include "core/ignore.h"
#include "tests/support/run_scratch.h"

extern char** environ;

namespace varu::testing {

LauncherProcess::~LauncherProcess() {
  if (!child_) return;
  child_->kill(SIGKILL);
  core::ignore(child_->wait(), "the child is killed: only its reaping matters");
}

void LauncherProcess::kill(int sig) {
  if (child_) child_->kill(sig);
}

std::optional<int> LauncherProcess::wait_exit(std::chrono::milliseconds limit) {
  if (!child_) return std::nullopt;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto status = child_->try_wait()) return status;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) return std::nullopt;
    child_->wait_for(left);
  }
}

LauncherProcess start_launcher_process(const std::filesystem::path& exe, const std::vector<std::string>& args,
                                       const std::vector<std::string>& env, const std::filesystem::path& output) {
  core::SpawnSpec spec;
  spec.argv.push_back(exe.string());
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  // The sanitizers' reports come unsymbolized (module and offset): the leak
  // check at the launcher's exit would otherwise symbolize every suppressed
  // leak of GTK and WebKit, which first unpacks the compressed debug data of
  // the whole executable and its libraries, holding the exit for tens of
  // seconds (more on a loaded machine) and taking a gigabyte or more.
  bool asan_options = false;
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    if (v.starts_with("VARU_") && !v.starts_with(std::string(kRunScratchVariable) + "=")) continue;
    if (v.starts_with("ASAN_OPTIONS=")) {
      asan_options = true;
      spec.env.push_back(std::string(v) + ":symbolize=0");
      continue;
    }
    spec.env.emplace_back(v);
  }
  if (!asan_options) spec.env.emplace_back("ASAN_OPTIONS=symbolize=0");
  spec.env.emplace_back(std::string(app::kTestLifelineVariable) + "=1");
  spec.env.insert(spec.env.end(), env.begin(), env.end());
  const base::UniqueFd out(::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  // Both ends are close-on-exec: the child's standard input is the only
  // copy of the read end it gets, and no other child gets the write end.
  auto lifeline = base::make_pipe();
  if (!out || !lifeline) return {};
  spec.stdout_fd = spec.stderr_fd = out.get();
  spec.stdin_fd = lifeline->read.get();
  auto child = core::ChildProcess::start(spec);
  if (!child) return {};
  return LauncherProcess(std::move(*child), std::move(lifeline->write));
}

}  // namespace varu::testing
