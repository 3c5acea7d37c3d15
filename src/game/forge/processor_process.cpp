/*
 * Runs one program to its end and sorts the outcome into an exit, a cancellation or a failure.
 * Both output streams share one descriptor.
 */
#include "game/forge/processor_process.h"

#include <signal.h>

#include "core/util/child_process.h"
#include "core/util/spawn.h"

namespace varu::game::forge {

std::expected<ProcessEnd, ProcessFailure> run_process(const ProcessSpec& spec, const core::async::CancelToken& cancel) {
  core::SpawnSpec spawn{.argv = {spec.program.string()}, .env = core::environment_without(spec.env_remove),
                        .work_dir = spec.work_dir, .stdout_fd = spec.output_fd, .stderr_fd = spec.output_fd};
  spawn.argv.insert(spawn.argv.end(), spec.args.begin(), spec.args.end());
  auto child = core::ChildProcess::start(spawn);
  if (!child) return std::unexpected(ProcessFailure{child.error(), false});
  auto status = child->wait(&cancel);
  if (status) return ProcessEnd{false, *status};
  if (status.error().is_cancelled()) {
    // The cancelled wait leaves the child running. The second wait takes no token, since a
    // cancelled one could end it before the child is reaped.
    child->kill(SIGKILL);
    auto killed = child->wait();
    // If that wait fails the status is 0, but `success()` stays false because the cancelled flag
    // is set.
    return ProcessEnd{true, killed.value_or(0)};
  }
  const auto* io = status.error().get<core::IoError>();
  return std::unexpected(ProcessFailure{io ? io->source.code : std::make_error_code(std::errc::io_error), true});
}

}  // namespace varu::game::forge
