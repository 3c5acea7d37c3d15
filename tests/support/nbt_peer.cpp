/*
 * Finds the peer's folder, then runs its reader script with node through a shell and returns what
 * it prints to standard output.
 */
#include "tests/support/nbt_peer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace varu::testing {

namespace fs = std::filesystem;

fs::path nbt_peer_dir() {
  const char* source = std::getenv("VARU_TEST_SOURCE_DIR");
  const fs::path dir = fs::path(source != nullptr ? source : fs::current_path().string()) / "tests" / "peers" / "nbt";
  if (!fs::exists(dir / "node_modules" / "prismarine-nbt")) {
    // ADD_FAILURE doesn't end the function, so the empty path is what tells the caller to stop.
    ADD_FAILURE() << "the NBT peer isn't installed: run scripts/setup (npm ci in " << dir << ")";
    return {};
  }
  return dir;
}

std::string read_nbt_with_peer(const fs::path& file) {
  const fs::path dir = nbt_peer_dir();
  if (dir.empty()) return "";
  // The time limit ends a hung node after 30 seconds, which closes the pipe and lets the read loop
  // finish.
  const std::string command = "timeout 30 node '" + (dir / "read.mjs").string() + "' '" + file.string() + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

}  // namespace varu::testing
