#include "tests/support/desktop_session.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace varu::testing {
namespace {

bool on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string p = path;
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    if (::access((p.substr(start, end - start) + "/" + tool).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Runs in the session's keeper: the child of the test that starts the
// session. It dies with the test (PR_SET_PDEATHSIG) as a signal it catches,
// takes over the session's orphans (a subreaper), and once the session's
// command ends, or the test is gone, ends what is left of the session with
// SIGTERM (SIGKILL after `grace`): Xvfb and dbus-daemon then remove their
// lock files and sockets. The session's folder, where xvfb-run makes its
// own, goes with it when the test is gone. Exits with the command's status.
[[noreturn]] void keep_session(pid_t test, const std::string& home, const std::vector<std::string>& args) {
  sigset_t caught;
  sigemptyset(&caught);
  sigaddset(&caught, SIGTERM);
  sigaddset(&caught, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &caught, nullptr);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  bool test_gone = ::getppid() != test;

  const pid_t session = ::fork();
  if (session < 0) ::_exit(127);
  if (session == 0) {
    ::setpgid(0, 0);
    ::sigprocmask(SIG_UNBLOCK, &caught, nullptr);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    std::perror("exec xvfb-run");
    ::_exit(127);
  }
  ::setpgid(session, session);

  int session_status = 127 << 8;
  bool session_ended = false, told = false;
  const timespec grace{10, 0};
  for (;;) {
    if (test_gone && !told) {
      ::kill(-session, SIGTERM);
      told = true;
    }
    // Reaps every child that has ended, the session's orphans too.
    int status = 0;
    pid_t pid;
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
      if (pid == session) {
        session_status = status;
        session_ended = true;
      }
    }
    if (pid < 0) break;  // no child left
    if (session_ended && !told) {
      ::kill(-session, SIGTERM);
      told = true;
    }
    const int sig = told ? ::sigtimedwait(&caught, nullptr, &grace) : ::sigwaitinfo(&caught, nullptr);
    if (sig == SIGTERM) test_gone = true;
    if (sig < 0 && told) {
      // What ignores SIGTERM past the grace time.
      ::kill(-session, SIGKILL);
      while (::waitpid(-1, &status, WNOHANG) > 0) {
      }
      break;
    }
  }
  if (test_gone) {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  ::_exit(WIFEXITED(session_status) ? WEXITSTATUS(session_status) : 1);
}

}  // namespace

DesktopSession ensure_desktop_session() {
  if (const char* inside = std::getenv("VARU_DESKTOP_SESSION"); inside && std::string(inside) == "1") {
    // Tells the parent the session came up and the test ran.
    if (const char* marker = std::getenv("VARU_DESKTOP_MARKER")) std::fclose(std::fopen(marker, "w"));
    return std::getenv("DISPLAY") ? DesktopSession::Inside : DesktopSession::Unavailable;
  }
  if (!on_path("xvfb-run") || !on_path("dbus-run-session")) return DesktopSession::Unavailable;

  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  std::string home = (std::filesystem::temp_directory_path() / "varu-desktop-XXXXXX").string();
  if (!::mkdtemp(home.data())) return DesktopSession::Unavailable;

  // xvfb-run makes its folder in the session's, and the test in the
  // session gets the temporary folder it had.
  const char* tmpdir = std::getenv("TMPDIR");
  std::vector<std::string> args = {"xvfb-run", "-a", "-s", "-screen 0 1600x1200x24", "env"};
  args.push_back(tmpdir ? std::string("TMPDIR=") + tmpdir : std::string("-uTMPDIR"));
  // /proc/self/exe would name xvfb-run after the exec: resolve it first.
  std::error_code ec;
  for (std::string a : {std::string("dbus-run-session"), std::string("--"),
                        std::filesystem::read_symlink("/proc/self/exe", ec).string(), filter})
    args.push_back(std::move(a));

  const pid_t test = ::getpid();
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return DesktopSession::Unavailable;
  if (pid == 0) {
    ::setenv("VARU_DESKTOP_SESSION", "1", 1);
    ::setenv("VARU_DESKTOP_MARKER", (home + "/.started").c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    for (auto [var, sub] : {std::pair{"XDG_CONFIG_HOME", "/config"}, std::pair{"XDG_DATA_HOME", "/data"},
                            std::pair{"XDG_CACHE_HOME", "/cache"}, std::pair{"XDG_STATE_HOME", "/state"}}) {
      std::filesystem::create_directories(home + sub);
      ::setenv(var, (home + sub).c_str(), 1);
    }
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("GTK_THEME");
    ::setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus to start
    ::setenv("GTEST_BRIEF", "1", 1);
    ::setenv("TMPDIR", home.c_str(), 1);
    keep_session(test, home, args);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  const bool started = std::filesystem::exists(home + "/.started", ec);
  std::filesystem::remove_all(home, ec);
  // No display or bus could be made: skip rather than fail.
  if (!started) return DesktopSession::Unavailable;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? DesktopSession::ChildPassed : DesktopSession::ChildFailed;
}

}  // namespace varu::testing
