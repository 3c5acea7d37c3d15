/*
 * Turns a parameter's name into its sorted, distinct values. `list_param_values` syncs the
 * registry, picks the workspace and runs `param_values_of` as a blocking job. That function leaves
 * parameters without a command to `param_values`; for the others it runs the command and merges
 * the printed lines with the declared values. One deadline covers both reading the output and
 * waiting for the command to end, and the exit status is not looked at.
 */
#include "dev/workspace/param_listing.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <algorithm>
#include <set>

#include "base/unique_fd.h"
#include "core/async/runtime.h"
#include "core/ignore.h"
#include "core/util/child_process.h"
#include "core/util/utf8.h"
#include "dev/manager/registry_sync.h"
#include "dev/manifest/manifest_load.h"
#include "dev/process/spawn.h"
#include "dev/process/step_runner.h"
#include "dev/workspace/workspace_registry.h"
#include "dev/workspace/workspace_sources.h"
#include "dev/workspace/workspace_state.h"

namespace varu::dev {

namespace {

// Text of nothing but blanks gives an empty view; the early return is needed because `substr`
// throws on `npos`. For " b \r" both searches end at index 1, so the length is 1 - 1 + 1 and "b"
// remains.
std::string_view trim_blanks(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\r\n\f\v";
  const auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

core::CoreError listing_failed(std::string_view name, std::string detail) {
  return core::CoreError::area("dev_action_failed", fmt::format("Listing {}'s values failed.", name), {},
                               std::move(detail));
}

// The command's whole standard output, read until it ends, within the
// limit and the size bound; standard error goes to the null device.
core::Result<std::string> command_output(const LoadedWorkspace& workspace, std::string_view name,
                                         const std::vector<std::string>& command, std::chrono::milliseconds limit) {
  std::vector<std::string> argv = command;
  // `front()` needs at least one word, which `param_values_of` checks before it calls this.
  argv.front() = resolve_workspace_path(argv.front(), workspace.folder);
  auto out = base::make_pipe(O_CLOEXEC);
  if (!out) return core::fail(listing_failed(name, std::generic_category().message(out.error())));
  auto child = core::ChildProcess::start({.argv = argv,
                                          .search_path = true,
                                          .env = merged_environment({}),
                                          .work_dir = workspace.folder,
                                          .stdout_fd = out->write.get()});
  // Our copy of the write end must go before the loop: as long as it is open, the pipe never
  // reports its end and each listing would run into the deadline.
  out->write.reset();
  if (!child) return core::fail(listing_failed(name, fmt::format("{}: {}", argv.front(), child.error().message())));

  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto remaining_ms = [&] {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // A negative timeout would make `poll` wait without end, so the time left is cut off at 0. The
    // upper bound keeps the value within an int; a longer limit just takes several turns of the
    // loop.
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
  };
  // Waiting after the kill reaps the child, so a failed listing leaves no zombie process.
  auto give_up = [&](core::CoreError error) -> core::Result<std::string> {
    child->kill(SIGKILL);
    core::ignore(child->wait(), "the child was killed");
    return core::fail(std::move(error));
  };
  std::string text;
  char buffer[8192];
  for (;;) {
    // Checked on each turn, not only when `poll` times out, so a command that prints without pause
    // is stopped as well.
    if (std::chrono::steady_clock::now() >= deadline) {
      return give_up(core::CoreError::area("dev_action_failed", fmt::format("Listing {}'s values took over 30 s.", name)));
    }
    pollfd p{out->read.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, remaining_ms());
    if (ready < 0 && errno != EINTR) return give_up(listing_failed(name, std::generic_category().message(errno)));
    // A timeout or an interrupting signal goes back to the deadline check instead of to a read
    // that could block.
    if (ready <= 0) continue;
    const ssize_t n = ::read(out->read.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(listing_failed(name, std::generic_category().message(errno)));
    }
    // The end comes only when each holder of the write end has closed it, including processes the
    // command has started and left running with it.
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // Exactly 16 MiB still passes; the check follows each read, so the text can exceed the limit
    // by one buffer at most.
    if (text.size() > kValueCommandOutputLimit) return give_up(listing_failed(name, "its output passed 16 MiB"));
  }
  // The output has ended; the command still gets what is left of its limit.
  while (!child->try_wait()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return give_up(core::CoreError::area("dev_action_failed", fmt::format("Listing {}'s values took over 30 s.", name)));
    }
    child->wait_for(std::chrono::milliseconds(remaining_ms()));
  }
  return text;
}

}  // namespace

core::Result<std::vector<std::string>> param_values_of(const LoadedWorkspace& workspace, std::string_view name,
                                                       std::chrono::milliseconds limit) {
  const auto& params = workspace.manifest.params;
  const auto it = params.find(std::string(name));
  if (it == params.end()) {
    return core::fail(core::CoreError::area(
        "dev_unknown_param", fmt::format("The workspace {} declares no parameter \"{}\".", workspace.id, name)));
  }
  const ParamSpec& param = it->second;
  if (!param.values_from_command) return param_values(workspace, std::string(name));
  if (param.values_from_command->empty()) {
    return core::fail(manifest_invalid(fmt::format("params.{}.values_from.command is empty", name)));
  }
  const std::string text = VARU_TRY(command_output(workspace, name, *param.values_from_command, limit));
  // The set does the sorting and drops duplicates between the declared values and the printed
  // ones.
  std::set<std::string> values(param.values.begin(), param.values.end());
  // `rest` and the lines are views into this string, so it has to outlive the loop.
  const std::string decoded = core::utf8_lossy(text);
  std::string_view rest = decoded;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    // Without a final newline `nl` is `npos`, and `substr` takes all that remains, so the last
    // line counts too.
    const std::string_view line = trim_blanks(rest.substr(0, nl));
    if (!line.empty()) values.emplace(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return std::vector<std::string>(values.begin(), values.end());
}

core::Result<std::vector<std::string>> list_param_values(DevManager& manager,
                                                         const std::optional<std::string>& workspace_id,
                                                         std::string_view name) {
  sync_servers(manager, false);
  const WorkspaceHandle workspace = VARU_TRY(pick_workspace(manager, workspace_id));
  // The job holds its own workspace handle and a copy of the name, so it depends on nothing the
  // caller owns.
  auto job = core::async::spawn_blocking([workspace, name = std::string(name)] {
    return param_values_of(*workspace, name, StepLimits{}.value_command);
  });
  auto values = job.join(core::async::Until::forever());
  // Two results are nested here: the outer one fails when the job ended without an answer, the
  // inner one carries the listing's own error and is returned unchanged.
  if (!values) return core::fail(core::CoreError::io_other("blocking task", "the job ended without a result"));
  return std::move(*values);
}

}  // namespace varu::dev
