// Runs some tests of the current test program again in a child process (an
// environment of their own, a wrapper such as dbus-run-session, a kill from
// outside), through the shell, bounded in time.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace varu::testing {

struct ChildRun {
  int status = -1;      // the shell's exit status
  std::string output;  // standard output and error
};

// Runs `<prefix> <this program> --gtest_filter=<filter>` with `env` added, for `seconds` at most
// (status 124 past them), under a keeper that ends it with the test (keeper.h). `prefix` is shell text.
ChildRun run_self(const std::string& filter, const std::vector<std::pair<std::string, std::string>>& env,
                  const std::string& prefix = "", int seconds = 60);

// The `prefix` that runs the child on a private session bus with an
// unlocked gnome-keyring in it (the machine id made where there is none).
std::string private_keyring_prefix();

// Runs a Python script with Debian's interpreter (/usr/bin/python3, which
// sees Debian's Python packages), bounded in time; its exit status, or -1.
int run_debian_python(const std::string& script, const std::vector<std::string>& args, int seconds = 120);

// A process id that is surely gone: a child that has been reaped.
pid_t gone_pid();

// Single-quotes a text for the shell.
std::string shell_quote(const std::string& s);

}  // namespace varu::testing
