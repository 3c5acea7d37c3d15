// `dev_workspace_detect` through the dev host's method table over a folder
// of server folders (30 by default), each with a `server.properties` and a
// generated jar of 20,000 entries, against `find ROOT -maxdepth 4` plus
// `unzip -Z1` of each jar on the same tree. Both run once first for a warm
// cache, then alternately, best of 3 each. Prints both times and the ratio
// last (goal <= 1.2).
//
//   varu_detect_bench [SERVERS] [ENTRIES]   (default 30 20000)
#include <unistd.h>
#include <zip.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "bench/report.h"
#include "bench/timing.h"
#include "core/json/document.h"
#include "core/util/local_zone.h"
#include "dev/host/dispatch.h"
#include "dev/host/host_state.h"
#include "dev/manager/dev_manager.h"

namespace fs = std::filesystem;

namespace {

bool write_jar(const fs::path& path, int entries) {
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (z == nullptr) return false;
  for (int i = 0; i < entries; ++i) {
    const std::string name = fmt::format("io/papermc/paper/p{}/C{}.class", i / 500, i);
    zip_source_t* src = zip_source_buffer(z, nullptr, 0, 0);
    if (src == nullptr || zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
      zip_discard(z);
      return false;
    }
  }
  return zip_close(z) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // As the launcher does at start: local times read the zone once.
  varu::core::pin_local_zone();
  const int servers_n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const int entries_n = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20'000;

  const fs::path base = fs::temp_directory_path() / fmt::format("varu-detect-bench-{}", ::getpid());
  const fs::path root = base / "servers";
  auto fail = [&](const std::string& what) {
    fmt::print(stderr, "{}\n", what);
    std::error_code ec;
    fs::remove_all(base, ec);
    return 1;
  };
  std::string jars;
  for (int s = 0; s < servers_n; ++s) {
    const fs::path folder = root / fmt::format("group{}", s % 3) / fmt::format("server{}", s);
    fs::create_directories(folder);
    std::ofstream(folder / "server.properties") << "motd=A server\nserver-port=" << 25565 + s << "\n";
    const fs::path jar = folder / fmt::format("server-{}.jar", s);
    if (!write_jar(jar, entries_n)) return fail("couldn't write a jar");
    jars += fmt::format(" '{}'", jar.string());
  }
  fmt::print("{} server folders, jars of {} entries, under {}\n", servers_n, entries_n, root.string());

  auto manager = varu::dev::DevManager::open(base / "dev");
  if (!manager) return fail(manager.error().to_string());
  varu::dev::HostState host;
  host.manager = std::move(*manager);
  const auto params = varu::core::json::Document::from_json(nlohmann::ordered_json{{"path", root.string()}});
  std::size_t found = 0;
  auto ours = [&] {
    auto answer = varu::dev::dispatch_host_call(host, "dev_workspace_detect", params.root());
    found = answer ? (*answer)["servers"].size() : 0;
  };
  const std::string peer = fmt::format(
      "find '{}' -maxdepth 4 > /dev/null && for j in{}; do unzip -Z1 \"$j\" > /dev/null || exit 1; done",
      root.string(), jars);
  bool peer_ok = true;
  auto theirs = [&] { peer_ok = peer_ok && std::system(peer.c_str()) == 0; };
  ours();
  theirs();
  double best_ours = std::numeric_limits<double>::max();
  double best_theirs = std::numeric_limits<double>::max();
  for (int i = 0; i < 3; ++i) {
    best_ours = std::min(best_ours, varu::bench::best_ms(1, ours));
    best_theirs = std::min(best_theirs, varu::bench::best_ms(1, theirs));
  }
  fmt::print("dev_workspace_detect: {:8.1f} ms ({} servers)\n", best_ours, found);
  fmt::print("find + unzip -Z1:     {:8.1f} ms\n", best_theirs);
  std::error_code ec;
  fs::remove_all(base, ec);
  if (!peer_ok) return fail("the peer failed");
  if (found != static_cast<std::size_t>(servers_n)) return fail(fmt::format("found {} of {} servers", found, servers_n));
  varu::bench::report("detect: dev_workspace_detect / find + unzip -Z1", best_ours, best_theirs, 1.2);
  fmt::print("ratio dev_workspace_detect / find + unzip: {:.3f} (goal <= 1.2)\n", best_ours / best_theirs);
  return 0;
}
