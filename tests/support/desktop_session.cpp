#include "tests/support/desktop_session.h"

#include <sys/wait.h>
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
    std::vector<std::string> args = {"xvfb-run", "-a", "-s", "-screen 0 1600x1200x24", "dbus-run-session", "--",
                                     "/proc/self/exe", filter};
    // /proc/self/exe would name xvfb-run after the exec: resolve it first.
    std::error_code ec;
    args[6] = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    std::perror("exec xvfb-run");
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  std::error_code ec;
  const bool started = std::filesystem::exists(home + "/.started", ec);
  std::filesystem::remove_all(home, ec);
  // No display or bus could be made: skip rather than fail.
  if (!started) return DesktopSession::Unavailable;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? DesktopSession::ChildPassed : DesktopSession::ChildFailed;
}

}  // namespace varu::testing
