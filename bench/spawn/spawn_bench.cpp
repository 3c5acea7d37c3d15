// Eight stand-in test clients spawned by `spawn_test_clients` against a
// stand-in server, the template prepared and the class-data archives warm,
// until all are in game; against the same eight command lines, with their
// environments, started by `xargs -P8` in the same folders, each waited for
// until its `client-mcp.json` says in_game. Run alternately, best of 3 each;
// prints the ratio (goal: at most 1.5, since the spawn also sets up the
// folders, writes the records and watches the clients).
//
//   varu_spawn_bench [runs]      (VARU_TEST_SOURCE_DIR: the source tree, for the npm peers)
#include <signal.h>
#include <stdlib.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/report.h"
#include "bench/timing.h"
#include "dev/spawn/launch_client.h"
#include "dev/spawn/spawn_clients.h"
#include "dev/spawn/spawn_world_test_support.h"

namespace fs = std::filesystem;
using namespace varu;

namespace {

constexpr int kClients = 8;

[[noreturn]] void fail(const std::string& what) {
  fmt::print(stderr, "spawn bench: {}\n", what);
  std::exit(1);
}

std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The NUL-separated words of a /proc file.
std::vector<std::string> proc_words(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> words;
  for (std::string word; std::getline(in, word, '\0');) words.push_back(word);
  return words;
}

// True once the process is gone (or a zombie nobody reaps).
bool gone(pid_t pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z';
}

void kill_group_and_wait(pid_t pid) {
  ::kill(-pid, SIGKILL);
  while (!gone(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  dev::testing::SpawnWorld world;
  if (!world.ready()) fail(world.error().empty() ? "no JDK on this machine" : world.error());
  if (!dev::testing::stand_in_peers_installed()) fail("the npm peers aren't installed: run scripts/setup");
  if (auto server = world.start_server({.id = "bench"}); !server) fail(server.error().to_string());

  dev::SpawnRequest request{
      .target = "bench", .version = std::string(dev::testing::SpawnWorld::kMinecraft), .timeout_secs = 600};
  for (int i = 1; i <= kClients; ++i) request.names.push_back(fmt::format("Bench{}", i));
  auto spawn = [&] {
    auto outcome = dev::spawn_test_clients(*world.manager, request);
    if (!outcome) fail(outcome.error().to_string());
    if (outcome->clients.size() != kClients) fail(fmt::format("{} clients in game", outcome->clients.size()));
    return std::move(*outcome);
  };
  auto stop_all = [&](const std::vector<dev::ClientInfo>& clients) {
    for (const auto& c : clients) (void)dev::stop_test_client(world.manager->test_clients(), c.id);
  };

  // The template prepared and the top archive written by the first spawn's
  // clients as they end.
  stop_all(spawn().clients);

  // Ours, and the command lines of its clients for the reference.
  const fs::path scripts = world.world.rig.dir / "bench-scripts";
  fs::create_directories(scripts);
  std::vector<fs::path> pid_files;
  double ours = 0;
  auto time_ours = [&](bool capture) {
    const auto start = bench::Clock::now();
    dev::SpawnOutcome outcome = spawn();
    const double ms = bench::ms_since(start);
    if (!outcome.cds_warm) fail("the archive isn't warm");
    if (capture) {
      std::string list;
      for (const auto& c : outcome.clients) {
        if (!c.pid) fail(c.id + " has no pid");
        const auto argv_words = proc_words(fmt::format("/proc/{}/cmdline", *c.pid));
        const auto env_words = proc_words(fmt::format("/proc/{}/environ", *c.pid));
        std::string command = "setsid env -i";
        for (const auto& e : env_words) command += " " + shell_quoted(e);
        for (const auto& a : argv_words) command += " " + shell_quoted(a);
        const fs::path pid_file = scripts / (c.id + ".pid");
        const fs::path script = scripts / (c.id + ".sh");
        std::ofstream(script) << "cd " << shell_quoted(c.dir) << " || exit 1\n"
                              << "rm -f config/steward/client-mcp.json\n"
                              << command << " >console.log 2>&1 </dev/null &\n"
                              << "echo $! > " << shell_quoted(pid_file.string()) << "\n"
                              << "until grep -qs '\"state\":\"in_game\"' config/steward/client-mcp.json; do "
                                 "sleep 0.01; done\n";
        pid_files.push_back(pid_file);
        list += script.string() + "\n";
      }
      std::ofstream(scripts / "list") << list;
    }
    stop_all(outcome.clients);
    return ms;
  };
  auto time_reference = [&] {
    const std::string command = fmt::format("xargs -P{} -n1 sh < {}", kClients, shell_quoted((scripts / "list").string()));
    const auto start = bench::Clock::now();
    if (std::system(command.c_str()) != 0) fail("the reference script failed");
    const double ms = bench::ms_since(start);
    for (const fs::path& f : pid_files) {
      std::ifstream in(f);
      pid_t pid = 0;
      if (in >> pid && pid > 0) kill_group_and_wait(pid);
    }
    return ms;
  };

  double reference = 0;
  for (int r = 0; r < runs; ++r) {
    const double o = time_ours(r == 0);
    const double p = time_reference();
    ours = r == 0 ? o : std::min(ours, o);
    reference = r == 0 ? p : std::min(reference, p);
  }
  fmt::print("{} stand-in clients to in game, template and archives warm, best of {}\n", kClients, runs);
  fmt::print("spawn_test_clients: {:.1f} ms\n", ours);
  fmt::print("xargs -P{}:          {:.1f} ms\n", kClients, reference);
  bench::report("spawn: 8 clients / xargs -P8", ours, reference, 1.5);
  fmt::print("ratio spawn/xargs: {:.3f} (goal <= 1.5)\n", ours / reference);
  return 0;
}
