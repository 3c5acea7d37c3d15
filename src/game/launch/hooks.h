// The user's own commands around a launch: the pre-launch command (run and
// waited for by the launch), the wrapper (put in front of the game command)
// and the post-exit command (started after the game has ended and followed
// in the background). A hook is never run through a shell: its words come
// from `split_command_words`, so ";", "|", "$(...)" and quotes reach the
// program as plain words. Hooks get the launcher's environment (the Java
// option variables included) plus the instance variables and the user's
// entries, the game folder as working folder, standard input from nothing
// and their output in a log file truncated at each run.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "core/error.h"
#include "core/sys.h"
#include "game/launch/child.h"
#include "game/launch/command.h"
#include "game/launch/environment.h"

namespace varu::game::launch {

struct PostExitHook {
  std::vector<std::string> words;
  core::EnvPairs variables;
  std::filesystem::path work_dir;
  std::filesystem::path log_path;
};

// The hook's words joined with single spaces (for messages).
std::string command_text(const std::vector<std::string>& words);

// The game command with the wrapper words in front: the first word becomes
// the program, then the other words, the old program and the old arguments.
command::GameCommand wrap_command(command::GameCommand command, const std::vector<std::string>& words);

// None when the environment has no post-exit command.
std::optional<PostExitHook> post_exit_hook(const LaunchEnvironment& env, const std::filesystem::path& log_path);

namespace hooks {

// A hook process ready to start, with its log file open as `spec.output_fd`
// (the caller lets go of `log` once the child has started).
struct HookCommand {
  ChildSpec spec;
  base::UniqueFd log;
};

// `Io` when the log folder or file can't be prepared.
core::Result<HookCommand> hook_command(const std::vector<std::string>& words, const core::EnvPairs& variables,
                                       const std::filesystem::path& work_dir, const std::filesystem::path& log_path);

// Starts the post-exit command and returns at once; a background task waits
// for it and logs how it ended. Never fails: problems are logged.
void run_post_exit(const PostExitHook& hook);

}  // namespace hooks
}  // namespace varu::game::launch
