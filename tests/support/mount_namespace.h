// A test that mounts does it in a private mount namespace of its own, never
// the host's: `VARU_IN_PRIVATE_MOUNT_NAMESPACE()` at the test's top runs the
// test again in a child process under `unshare --mount --propagation
// private` and takes the child's outcome (passed; skipped, with its words;
// failed, with its output) as its own. The kernel tears the namespace down
// with its last process, so a test killed by a timeout leaves no mount in
// the host's table, whatever its destructors got to do.
#pragma once

#include <string>

namespace varu::testing {

// Whether this process runs in the private mount namespace its test's
// parent made for it (a namespace other than the parent's).
bool in_private_mount_namespace();

// In the child: true, the test goes on. Else runs the current test in the
// child (for `seconds` at most: below ctest's timeout, so that the child's
// output is reported), reports its outcome, and gives false: the test
// returns. A machine that refuses a mount namespace skips the test, saying so.
bool run_in_private_mount_namespace(int seconds = 100);

}  // namespace varu::testing

#define VARU_IN_PRIVATE_MOUNT_NAMESPACE() \
  if (!::varu::testing::run_in_private_mount_namespace()) return
