// Runs a Java executable (or any program) as a short-lived child with a time
// limit: no shell, standard input from the null device, standard error (and
// optionally standard output) captured, chosen variables removed from the
// inherited environment, optionally in another working folder and at nice
// 19. The child is killed with SIGKILL when the limit
// passes or the run is cancelled, and reaped in the background.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <expected>

namespace varu::core::async {
class CancelToken;
}

namespace varu::game::java {

struct ChildSpec {
  std::filesystem::path program;
  std::vector<std::string> args;  // without the program name
  std::vector<std::string> env_remove;
  std::chrono::milliseconds limit{5000};
  bool capture_stdout = false;  // otherwise standard output goes to the null device
  std::filesystem::path work_dir;  // empty: the launcher's own
  bool lower_priority = false;     // the child runs at nice 19
};

struct ChildOutcome {
  enum class End { Exited, Signalled, TimedOut, Cancelled };
  End end = End::Exited;
  int code = 0;  // exit code, or the signal number
  int wait_status = 0;  // as waitpid gave it, once the child has ended
  std::string out;
  std::string err;

  bool success() const { return end == End::Exited && code == 0; }
};

// Starts the child and waits until it has exited and its captured outputs
// have reached their end, or until the limit (counted from just after the
// start). A failure to start or wait is the system error.
std::expected<ChildOutcome, std::error_code> run_child(const ChildSpec& spec,
                                                       const core::async::CancelToken* cancel = nullptr);

}  // namespace varu::game::java
