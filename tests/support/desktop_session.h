// Desktop tests need a display and a session bus of their own. The first
// call in a test runs that one test again in a child process under
// `xvfb-run -a dbus-run-session`, with HOME and the XDG folders in a
// temporary folder, the bus's socket in it too; the parent then passes or
// fails with the child. Inside the child the test goes on. A keeper outside the test's process tree
// (keeper.h) ends the session when the test is gone, killed at a timeout with
// all below it too: Xvfb's and the bus's files and the session's folder go.
// When the session can't be made (tools or display missing) the test is skipped.
#pragma once

namespace varu::testing {

enum class DesktopSession { Inside, ChildPassed, ChildFailed, Unavailable };

DesktopSession ensure_desktop_session();

}  // namespace varu::testing

#define VARU_REQUIRE_DESKTOP()                                                         \
  do {                                                                                 \
    switch (::varu::testing::ensure_desktop_session()) {                               \
      case ::varu::testing::DesktopSession::Inside: break;                             \
      case ::varu::testing::DesktopSession::ChildPassed: return;                       \
      case ::varu::testing::DesktopSession::ChildFailed:                               \
        FAIL() << "the test failed in its desktop session (output above)";             \
      case ::varu::testing::DesktopSession::Unavailable:                               \
        GTEST_SKIP() << "no display or session bus could be made";         \
    }                                                                                  \
  } while (0)
