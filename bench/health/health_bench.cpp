// The health check of one instance's mods (300 generated jars by default,
// each with a `fabric.mod.json` declaring a dependency on the one before it
// and 256 KiB of classes), timed in one run against reading the same
// declarations with unzip:
//
//   launcher: `content_health` with the index current (a first check read
//             every jar and saved it): the lock, the index, the folder's
//             listing, the rules;
//   peer:     find mods -name '*.jar' -print0 | xargs -0 -P8 -I{} unzip -qp {} fabric.mod.json
//
// Every file is read once before each of the three runs of each side, so
// both see the same warm page cache; the best run counts. Prints the times
// and launcher / peer (goal <= 0.1: a current index reads no jar).
//
//   varu_health_bench [jars]
#include <unistd.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/jar_files.h"
#include "bench/report.h"
#include "bench/timing.h"
#include "content/compat/health.h"
#include "game/zip_test_support.h"

namespace fs = std::filesystem;
using varu::bench::best_of_three;
using varu::bench::random_bytes;
using varu::bench::read_all;
namespace content = varu::content;

int main(int argc, char** argv) {
  const int jars = argc > 1 ? std::max(2, std::atoi(argv[1])) : 300;
  const fs::path root = fs::temp_directory_path() / fmt::format("varu-health-bench-{}", ::getpid());
  const content::ContentTarget target =
      content::icon_cache_dir(varu::core::Paths{root}, "bench", "1.20.1", varu::game::Loader::Fabric, "0.16.0");
  const fs::path mods = target.game_dir / "mods";
  fs::create_directories(mods);

  std::mt19937_64 rng(42);
  for (int i = 0; i < jars; ++i) {
    const std::string depends = i == 0 ? R"({"minecraft":">=1.20"})" : fmt::format(R"({{"mod{}":">=1.0"}})", i - 1);
    const std::string descriptor = fmt::format(
        R"({{"schemaVersion":1,"id":"mod{}","name":"Mod {}","version":"1.{}.0","depends":{},"breaks":{{"gone":"*"}}}})",
        i, i, i, depends);
    varu::game::testing::write_zip(mods / fmt::format("mod{}.jar", i),
                                   {{"fabric.mod.json", descriptor}, {"classes.bin", random_bytes(rng, 256u << 10)}});
  }

  // The first check reads every jar and saves the index.
  auto first = content::content_health(target);
  if (!first || !first->ok) {
    fmt::print(stderr, "the first check failed: {}\n", first ? "problems found" : first.error().to_string());
    return 1;
  }

  bool failed = false;
  const double ours = best_of_three(mods, [&] {
    auto health = content::content_health(target);
    if (!health || !health->ok) failed = true;
  });
  const std::string command =
      fmt::format("cd '{}' && find mods -name '*.jar' -print0 | xargs -0 -P8 -I{{}} unzip -qp {{}} fabric.mod.json > /dev/null",
                  target.game_dir.string());
  const double peer = best_of_three(mods, [&] { (void)!std::system(command.c_str()); });

  fmt::print("{} mods of 256 KiB, index current\n", jars);
  fmt::print("content_health:        {:8.1f} ms\n", ours);
  fmt::print("xargs -P8 unzip -qp:   {:8.1f} ms\n", peer);
  varu::bench::report("health: content_health / unzip", ours, peer, 0.1);
  fmt::print("ratio content_health / unzip: {:.3f} (goal <= 0.1)\n", ours / peer);
  std::error_code ec;
  fs::remove_all(root, ec);
  if (failed) fmt::print(stderr, "a timed check failed\n");
  return failed ? 1 : 0;
}
