// One installer processor as a child process: no shell, a working folder,
// the launcher's environment less chosen variables, standard input from the
// null device, standard output and error appended to one open log file.
// Waits without a time limit until it exits or the token is cancelled, when
// it is killed (SIGKILL) and reaped.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/async/cancel_token.h"

namespace varu::game::forge {

struct ProcessSpec {
  std::filesystem::path program;
  std::vector<std::string> args;  // without the program name
  std::filesystem::path work_dir;
  std::vector<std::string> env_remove;
  int output_fd = -1;  // duplicated onto standard output and error (-1: the null device)
};

struct ProcessEnd {
  bool cancelled = false;  // killed because the token was cancelled
  int wait_status = 0;     // as waitpid gives it

  bool success() const { return !cancelled && wait_status == 0; }
};

// A failure to start (the program missing, no working folder), or, with
// `started` set, a failing wait.
struct ProcessFailure {
  std::error_code code;
  bool started = false;
};

std::expected<ProcessEnd, ProcessFailure> run_process(const ProcessSpec& spec, const core::async::CancelToken& cancel);

}  // namespace varu::game::forge
