#include "tests/support/desktop_session.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/keeper.h"
#include "tests/support/run_scratch.h"

namespace varu::testing {
namespace {

namespace fs = std::filesystem;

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

// The marker the test inside the session writes once it runs: its display
// and its bus's address, one a line.
constexpr const char* kMarker = ".started";

// Where the run's end finds the sessions whose keepers were killed too: a
// note in the run's folder naming the session's folder. None for a test
// program run by hand.
std::optional<fs::path> run_note(const fs::path& home) {
  const char* run = std::getenv(kRunScratchVariable);
  std::error_code ec;
  if (run == nullptr || *run == '\0' || !fs::is_directory(run, ec)) return std::nullopt;
  const fs::path notes = fs::path(run) / "desktop-sessions";
  fs::create_directories(notes, ec);
  const fs::path note = notes / home.filename();
  std::ofstream(note) << home.string() << "\n";
  return note;
}

// The X server of display `display` (":N" or ":N.S"), as its lock file
// names it; 0 when there is none.
pid_t x_server_of(const std::string& display) {
  if (!display.starts_with(":")) return 0;
  pid_t pid = 0;
  std::ifstream("/tmp/.X" + display.substr(1, display.find('.') - 1) + "-lock") >> pid;
  return pid;
}

// What a session left when its test is gone and its processes have ended:
// the X server's lock file and socket and the bus's socket when nothing
// holds them (the programs remove their own unless SIGKILL ended them), and
// the session's folder, where xvfb-run made its own. An X server still
// ending keeps its lock: the run's note then stays, naming the display and
// the server, for the run's end to remove the lock once the server is gone
// (a test program run by hand has no note, and its lock stays, as the X
// server's own next start takes over a stale one).
void tidy_session(const fs::path& home, const std::optional<fs::path>& note) {
  std::ifstream marker(home / kMarker);
  std::string display, bus;
  pid_t x_server = 0;
  std::getline(marker, display);
  std::getline(marker, bus);
  marker >> x_server;
  std::string number;
  if (display.starts_with(":")) number = display.substr(1, display.find('.') - 1);
  if (!number.empty()) remove_dead_display(number);
  if (const auto socket = bus_socket_path(bus)) remove_dead_socket(*socket);
  std::error_code ec;
  fs::remove_all(home, ec);
  if (!note) return;
  if (x_server > 0 && !number.empty() && x_server_of(display) == x_server)
    std::ofstream(*note) << home.string() << "\n:" << number << "\n" << x_server << "\n";
  else
    fs::remove(*note, ec);
}

// The session bus's configuration: the usual session bus's, listening on a
// socket at `socket`, a path chosen before the bus starts, so that what
// removes a killed session's files knows it even when the bus never got to
// say its address.
std::string bus_config(const fs::path& socket) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <keep_umask/>\n"
         "  <listen>unix:path=" +
         socket.string() +
         "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <standard_session_servicedirs/>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

}  // namespace

DesktopSession ensure_desktop_session() {
  if (const char* inside = std::getenv("VARU_DESKTOP_SESSION"); inside && std::string(inside) == "1") {
    // Tells the parent the session came up and the test ran, and its keeper
    // what to look for if the session is killed.
    if (const char* marker = std::getenv("VARU_DESKTOP_MARKER")) {
      const char* display = std::getenv("DISPLAY");
      const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
      std::ofstream(marker) << (display ? display : "") << "\n"
                            << (bus ? bus : "") << "\n"
                            << (display ? x_server_of(display) : 0) << "\n";
    }
    return std::getenv("DISPLAY") ? DesktopSession::Inside : DesktopSession::Unavailable;
  }
  if (!on_path("xvfb-run") || !on_path("dbus-run-session")) return DesktopSession::Unavailable;

  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  std::string made = (fs::temp_directory_path() / "varu-desktop-XXXXXX").string();
  if (!::mkdtemp(made.data())) return DesktopSession::Unavailable;
  const fs::path home = made;

  // xvfb-run makes its folder in the session's, and the test in the
  // session gets the temporary folder it had.
  const char* tmpdir = std::getenv("TMPDIR");
  KeeperPlan plan{.argv = {"xvfb-run", "-a", "-s", "-screen 0 1600x1200x24", "env"}, .whole_session = true};
  plan.argv.push_back(tmpdir ? std::string("TMPDIR=") + tmpdir : std::string("-uTMPDIR"));
  // The bus's socket goes in the session's folder, and with it.
  const fs::path config = home / "bus.conf";
  std::ofstream(config) << bus_config(home / "bus");
  // /proc/self/exe would name xvfb-run after the exec: resolve it first.
  std::error_code ec;
  for (std::string a : {std::string("dbus-run-session"), "--config-file=" + config.string(), std::string("--"),
                        fs::read_symlink("/proc/self/exe", ec).string(), filter})
    plan.argv.push_back(std::move(a));

  plan.env = environment_less({"VARU_DESKTOP_SESSION", "VARU_DESKTOP_MARKER", "HOME", "XDG_CONFIG_HOME",
                               "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "DBUS_SESSION_BUS_ADDRESS",
                               "WAYLAND_DISPLAY", "GTK_THEME", "NO_AT_BRIDGE", "GTEST_BRIEF", "TMPDIR"});
  plan.env.push_back("VARU_DESKTOP_SESSION=1");
  plan.env.push_back("VARU_DESKTOP_MARKER=" + (home / kMarker).string());
  plan.env.push_back("HOME=" + home.string());
  for (auto [var, sub] : {std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_DATA_HOME", "data"},
                          std::pair{"XDG_CACHE_HOME", "cache"}, std::pair{"XDG_STATE_HOME", "state"}}) {
    fs::create_directories(home / sub, ec);
    plan.env.push_back(std::string(var) + "=" + (home / sub).string());
  }
  plan.env.push_back("NO_AT_BRIDGE=1");  // no accessibility bus to start
  plan.env.push_back("GTEST_BRIEF=1");
  plan.env.push_back("TMPDIR=" + home.string());
  const std::optional<fs::path> note = run_note(home);
  plan.tidy = [home, note] { tidy_session(home, note); };

  const std::optional<KeptRun> run = run_kept(plan);
  const bool started = fs::exists(home / kMarker, ec);
  tidy_session(home, note);
  // No display or bus could be made: skip rather than fail.
  if (!run || !started) return DesktopSession::Unavailable;
  const int status = run->wait_status;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? DesktopSession::ChildPassed : DesktopSession::ChildFailed;
}

}  // namespace varu::testing
