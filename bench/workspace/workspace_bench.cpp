// The resolution of a workspace whose `servers.discover` is
// `**/server.properties` over a generated tree (5,000 folders of 10 files,
// 20 of them server folders), against `find ROOT -name server.properties`
// on the same tree. Both run once first for a warm cache, then alternately,
// best of 3 each. Prints both times and the ratio last (goal <= 1.5).
//
//   varu_workspace_bench [FOLDERS] [FILES_PER_FOLDER] [SERVERS]   (default 5000 10 20)
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "bench/jar_files.h"
#include "bench/report.h"
#include "dev/manifest/manifest_load.h"
#include "dev/manifest/server_resolution.h"

namespace fs = std::filesystem;
using varu::bench::write_file;

namespace {

template <class F>
double time_ms(F&& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int folders_n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
  const int files_n = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  const int servers_n = argc > 3 ? std::max(0, std::atoi(argv[3])) : 20;

  const fs::path root = fs::temp_directory_path() / fmt::format("varu-workspace-bench-{}", ::getpid());
  auto fail = [&](const std::string& what) {
    fmt::print(stderr, "{}\n", what);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 1;
  };

  // Folders three levels deep (10 x 10 x 50 by default); every n-th folder
  // is a server folder whose `server.properties` is one of its files.
  const int step = servers_n > 0 ? std::max(1, folders_n / servers_n) : std::numeric_limits<int>::max();
  int servers = 0;
  for (int f = 0; f < folders_n; ++f) {
    const fs::path folder =
        root / fmt::format("g{}", f % 10) / fmt::format("m{}", (f / 10) % 10) / fmt::format("s{}", f);
    fs::create_directories(folder);
    const bool server = servers < servers_n && f % step == 0;
    for (int i = 0; i < files_n; ++i) {
      const std::string name = server && i == 0 ? "server.properties" : fmt::format("file{}.txt", i);
      if (!write_file(folder / name, "server-port=25565\n")) return fail("couldn't write a file");
    }
    servers += server;
  }
  if (!write_file(root / "varu-dev.yml", "servers:\n  discover: \"**/server.properties\"\n"))
    return fail("couldn't write the manifest");
  auto workspace = varu::dev::load_workspace_manifest(root, std::nullopt);
  if (!workspace) return fail(workspace.error().to_string());
  fmt::print("{} folders of {} files, {} server folders, under {}\n", folders_n, files_n, servers, root.string());

  std::size_t found = 0;
  auto ours = [&] {
    auto links = varu::dev::check_workspace(*workspace);
    found = links ? links->size() : 0;
  };
  const std::string find = fmt::format("find '{}' -name server.properties > /dev/null", root.string());
  auto theirs = [&] { (void)!std::system(find.c_str()); };
  ours();
  theirs();
  double best_ours = std::numeric_limits<double>::max();
  double best_theirs = std::numeric_limits<double>::max();
  for (int i = 0; i < 3; ++i) {
    best_ours = std::min(best_ours, time_ms(ours));
    best_theirs = std::min(best_theirs, time_ms(theirs));
  }
  fmt::print("check_workspace: {:8.1f} ms ({} servers)\n", best_ours, found);
  fmt::print("find -name:      {:8.1f} ms\n", best_theirs);
  std::error_code ec;
  fs::remove_all(root, ec);
  if (found != static_cast<std::size_t>(servers)) return fail(fmt::format("found {} of {} servers", found, servers));
  varu::bench::report("workspace: check_workspace / find -name", best_ours, best_theirs, 1.5);
  fmt::print("ratio check_workspace / find: {:.3f} (goal <= 1.5)\n", best_ours / best_theirs);
  return 0;
}
