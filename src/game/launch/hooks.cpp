/*
 * Puts configured commands around a game launch: words placed in front of the game command, and a
 * command run once the game has exited. post_exit_hook copies what the latter needs out of the
 * launch environment, and run_post_exit later builds a child from it, starts it and leaves the
 * waiting to a background task. Its failures end in the log, not with the caller.
 */
#include "game/launch/hooks.h"

#include <unistd.h>

#include "core/async/runtime.h"
#include "core/log.h"
#include "core/util/child_process.h"
#include "core/util/utf8.h"

namespace varu::game::launch {
namespace {
constexpr std::string_view kTarget = "varu_game::launch::hooks";
}

// Joins without quoting, so the words "a b" and "c" read the same as "a", "b" and "c": fit for a
// log line, not for running.
std::string command_text(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out.push_back(' ');
    out += w;
  }
  return out;
}

command::GameCommand wrap_command(command::GameCommand command, const std::vector<std::string>& words) {
  if (words.empty()) return command;
  std::vector<std::string> args(words.begin() + 1, words.end());
  // Must come before the program is overwritten below. With the words wrap and -v, java -Xmx1G
  // becomes wrap -v java -Xmx1G.
  args.push_back(core::utf8_lossy(command.program.native()));
  args.insert(args.end(), command.args.begin(), command.args.end());
  command.program = words.front();
  command.args = std::move(args);
  return command;
}

std::optional<PostExitHook> post_exit_hook(const LaunchEnvironment& env, const std::filesystem::path& log_path) {
  if (env.post_exit.empty()) return std::nullopt;
  return PostExitHook{env.post_exit, env.variables, env.hook_work_dir, log_path};
}

namespace hooks {

core::Result<HookCommand> hook_command(const std::vector<std::string>& words, const core::EnvPairs& variables,
                                       const std::filesystem::path& work_dir, const std::filesystem::path& log_path) {
  HookCommand hook{.spec = {}, .log = VARU_TRY(open_log_file(log_path))};
  ChildSpec& spec = hook.spec;
  spec.argv = words;
  spec.work_dir = work_dir;
  spec.env = process_environment();
  for (const auto& [name, value] : variables) set_env(spec.env, name, value);
  // Only borrowed: hook.log owns the descriptor and must stay open until the child has been
  // started.
  spec.output_fd = hook.log.get();
  spec.own_group = false;
  return hook;
}

void run_post_exit(const PostExitHook& hook) {
  auto spec = hooks::hook_command(hook.words, hook.variables, hook.work_dir, hook.log_path);
  if (!spec) {
    core::log::warn(kTarget, "post-exit command not started: {}", spec.error().to_string());
    return;
  }
  auto child = start_child(spec->spec);
  // The started child has its own copy of the descriptor, so the launcher needn't keep the log
  // open while the command runs.
  spec->log.reset();
  if (!child) {
    core::log::warn(kTarget, "post-exit command not started ({}): {}", hook.words.front(), child.error().message());
    return;
  }
  // The task outlives this call, so it shares ownership of the child and takes its own copy of the
  // text.
  std::shared_ptr<core::ChildProcess> running(std::move(*child));
  std::string text = command_text(hook.words);
  core::async::spawn_blocking([running, text] {
    auto status = running->wait();
    if (!status) {
      core::log::warn(kTarget, "post-exit command: {}", status.error().to_string());
    } else if (*status == 0) {
      core::log::info(kTarget, "post-exit command done: {}", text);
    } else {
      core::log::warn(kTarget, "post-exit command ended with {}: {}", core::exit_status_text(*status), text);
    }
  }).detach();  // ends with the post-exit command
}

}  // namespace hooks
}  // namespace varu::game::launch
