#include "tests/support/child_test.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "tests/support/keeper.h"
#include "tests/support/run_scratch.h"

namespace varu::testing {

namespace fs = std::filesystem;

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  return out + "'";
}

std::string private_keyring_prefix() {
  // Inside the bus, the child's bus address is noted in its run's folder,
  // for its keeper to remove the socket should the bus be killed.
  return "sh -c '(test -s /etc/machine-id || test -s /var/lib/dbus/machine-id || dbus-uuidgen --ensure) 2>/dev/null;"
         " exec dbus-run-session -- sh -c \"echo -n pw | gnome-keyring-daemon --unlock --components=secrets"
         " >/dev/null 2>&1; [ -z \\\"\\$VARU_TEST_CHILD_DIR\\\" ] ||"
         " echo \\\"\\$DBUS_SESSION_BUS_ADDRESS\\\" > \\\"\\$VARU_TEST_CHILD_DIR/bus\\\";"
         " exec \\\"\\$@\\\"\" sh \"$@\"' sh";
}

pid_t gone_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

int run_debian_python(const std::string& script, const std::vector<std::string>& args, int seconds) {
  std::string command = "timeout " + std::to_string(seconds) + " /usr/bin/python3 " + shell_quote(script);
  for (const auto& a : args) command += " " + shell_quote(a);
  const int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ChildRun run_self(const std::string& filter, const std::vector<std::pair<std::string, std::string>>& env,
                  const std::string& prefix, int seconds) {
  // The child's folder (its output, its notes), in the run's folder when there
  // is one: the run's end removes it should even the keeper be killed.
  const char* run = std::getenv(kRunScratchVariable);
  std::error_code ec;
  const bool in_run = run != nullptr && *run != '\0' && fs::is_directory(run, ec);
  std::string made = ((in_run ? fs::path(run) : fs::temp_directory_path()) / "varu-child-XXXXXX").string();
  if (::mkdtemp(made.data()) == nullptr) return ChildRun{.status = -1, .output = "no folder for the child test"};
  const fs::path dir = made;
  const auto self = fs::read_symlink("/proc/self/exe").string();
  const auto out_path = (dir / "out.txt").string();
  std::string cmd = "env " + shell_quote("VARU_TEST_CHILD_DIR=" + dir.string());
  for (const auto& [k, v] : env) cmd += " " + shell_quote(k + "=" + v);
  cmd += " " + prefix + " " + shell_quote(self) + " " + shell_quote("--gtest_filter=" + filter) + " > " +
         shell_quote(out_path) + " 2>&1";
  // Its bus's socket, when the bus noted one and is gone without removing
  // it, and the child's folder go with the test.
  const KeeperPlan plan{.argv = {"sh", "-c", cmd},
                        .env = environment_less({"VARU_TEST_CHILD_DIR"}),
                        .limit = std::chrono::seconds(seconds),
                        .tidy = [dir] {
                          std::ifstream bus(dir / "bus");
                          std::string address;
                          if (std::getline(bus, address))
                            if (const auto socket = bus_socket_path(address)) remove_dead_socket(*socket);
                          std::error_code ec;
                          fs::remove_all(dir, ec);
                        }};
  const std::optional<KeptRun> kept = run_kept(plan);
  ChildRun r;
  // As a shell gives it: a child ended by a signal is 128 and the signal.
  if (kept && WIFEXITED(kept->wait_status)) r.status = WEXITSTATUS(kept->wait_status);
  if (kept && WIFSIGNALED(kept->wait_status)) r.status = 128 + WTERMSIG(kept->wait_status);
  if (kept && kept->timed_out) r.status = 124;
  std::ifstream in(out_path);
  r.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!kept) r.output += "\n(the child test's keeper ended without a report)\n";
  if (kept && kept->timed_out) r.output += "\n(the child test was stopped after " + std::to_string(seconds) + " s)\n";
  fs::remove_all(dir, ec);
  return r;
}

}  // namespace varu::testing
