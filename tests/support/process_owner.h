// Ends what a test started, however the test ends, where what it started
// outlives the process that started it by design (a dev host's servers
// outlive a signalled host and are nobody's child until the next host
// adopts them). Every process whose environment carries the owner's marker
// (`marker()`, passed to what the test starts and inherited below it) is
// killed once the test is gone: the owner forks a watcher out of the test's
// process tree (forked twice, in a session of its own, so neither ctest's
// timeout, which kills the test and everything below it, nor a SIGKILL of
// the test alone ends it) that waits on a pipe only the test holds. When
// the pipe closes, by the owner's end or the test's death, the watcher
// kills every marked process of this user until none is left, then exits.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

#include "base/unique_fd.h"

namespace varu::testing {

// The variable of the marker; its value is unique to one owner.
inline constexpr const char* kProcessOwnerVariable = "VARU_TEST_OWNER";

class ProcessOwner {
 public:
  // Starts the watcher; throws std::runtime_error when it can't.
  ProcessOwner();
  // Ends the marked processes still alive and waits for the watcher's end.
  ~ProcessOwner();
  ProcessOwner(const ProcessOwner&) = delete;
  ProcessOwner& operator=(const ProcessOwner&) = delete;

  // "VARU_TEST_OWNER=<value>", for the environment of what the test starts.
  const std::string& marker() const { return marker_; }
  // The watcher's pid.
  pid_t watcher() const { return watcher_; }

 private:
  std::string marker_;
  pid_t watcher_ = -1;
  base::UniqueFd life_;  // the write end of the watcher's pipe
  base::UniqueFd done_;  // the read end the watcher closes at its end
};

// The pids of this user's live processes whose environment holds `entry`
// ("NAME=value") exactly, this process left out.
std::vector<pid_t> processes_marked(const std::string& entry);

}  // namespace varu::testing
