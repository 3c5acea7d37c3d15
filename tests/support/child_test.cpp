#include "tests/support/child_test.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

#include "tests/support/temp_dir.h"

namespace varu::testing {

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
  return "sh -c '(test -s /etc/machine-id || test -s /var/lib/dbus/machine-id || dbus-uuidgen --ensure) 2>/dev/null;"
         " exec dbus-run-session -- sh -c \"echo -n pw | gnome-keyring-daemon --unlock --components=secrets"
         " >/dev/null 2>&1; exec \\\"\\$@\\\"\" sh \"$@\"' sh";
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
  TempDir dir;
  const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  const auto out_path = (dir / "out.txt").string();
  std::string cmd = "env";
  for (const auto& [k, v] : env) cmd += " " + shell_quote(k + "=" + v);
  cmd += " timeout " + std::to_string(seconds) + " " + prefix + " " + shell_quote(self) + " " +
         shell_quote("--gtest_filter=" + filter) + " > " + shell_quote(out_path) + " 2>&1";
  ChildRun r;
  const int raw = std::system(cmd.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream in(out_path);
  r.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return r;
}

}  // namespace varu::testing
