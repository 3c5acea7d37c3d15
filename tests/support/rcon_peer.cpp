/*
 * Runs the Node client through the shell, collects all it prints and turns that into JSON for the
 * caller.
 */
#include "tests/support/rcon_peer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tests/support/child_test.h"

namespace varu::testing {

namespace fs = std::filesystem;

nlohmann::json peer_rcon(std::uint16_t port, const std::string& password, const std::vector<std::string>& commands) {
  const char* source = std::getenv("VARU_TEST_SOURCE_DIR");
  const fs::path dir = fs::path(source ? source : ".") / "tests" / "peers" / "rcon";
  if (!fs::exists(dir / "node_modules" / "rcon-srcds")) {
    ADD_FAILURE() << "the RCON peer isn't installed: run scripts/setup (npm ci in " << dir << ")";
    // The null JSON lets the caller go on after the recorded failure.
    return {};
  }
  std::string cmd = "timeout 20 node " + shell_quote((dir / "client.mjs").string()) + " 127.0.0.1 " +
                    std::to_string(port) + " " + shell_quote(password);
  for (const auto& c : commands) cmd += " " + shell_quote(c);
  // Error output joins the answer, so a crash of the client shows up under "raw" below.
  cmd += " 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  // With exceptions off, text that isn't JSON gives a discarded value instead of a throw.
  auto parsed = nlohmann::json::parse(out, nullptr, false);
  if (parsed.is_discarded()) return nlohmann::json{{"raw", out}};
  return parsed;
}

}  // namespace varu::testing
