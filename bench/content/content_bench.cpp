// The content listing of one mods folder of generated jars (500 by default,
// each 1 MiB of 40 entries: a 64 KiB icon, "fabric.mod.json" and stored
// incompressible class data), timed in one run:
//
//   cold: an empty index and empty caches, so every jar is read;
//   warm: the index current, so nothing is read;
//   peer: find mods -name '*.jar' -print0 | xargs -0 -n 50 -P<workers> sha1sum
//
// with <workers> the listing's own worker count (8, or fewer processors).
// Every file is read once before each timed run, so all runs see the same
// warm page cache. Prints the times and both ratios (goals: cold <= 1.5,
// warm <= 0.1).
//
//   varu_content_bench [jars]
#include <unistd.h>
#include <zip.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/jar_files.h"
#include "bench/report.h"
#include "bench/timing.h"
#include "content/content/listing.h"
#include "content/util/parallel_map.h"

namespace fs = std::filesystem;
using varu::bench::best_ms;
using varu::bench::random_bytes;
using varu::bench::read_all;
namespace content = varu::content;

namespace {

void write_jar(const fs::path& path, int index, std::mt19937_64& rng) {
  constexpr std::size_t kJar = 1u << 20;
  constexpr std::size_t kIcon = 64u << 10;
  constexpr int kClasses = 38;
  std::vector<std::pair<std::string, std::string>> entries;
  entries.emplace_back("fabric.mod.json",
                       fmt::format(R"({{"schemaVersion":1,"id":"mod{0}","version":"1.{0}.0","name":"Mod {0}",)"
                                   R"("description":"Generated mod {0}.","authors":["Bench"],"icon":"assets/mod{0}/icon.png",)"
                                   R"("depends":{{"fabricloader":">=0.15","minecraft":"~1.20.1"}}}})",
                                   index));
  entries.emplace_back(fmt::format("assets/mod{}/icon.png", index), random_bytes(rng, kIcon));
  const std::size_t per_class = (kJar - kIcon - 8192) / kClasses;
  for (int c = 0; c < kClasses; ++c)
    entries.emplace_back(fmt::format("net/bench/mod{}/Class{}.class", index, c), random_bytes(rng, per_class));
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (z == nullptr) throw std::runtime_error("zip_open failed");
  for (const auto& [name, data] : entries) {
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    const zip_int64_t at = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (at < 0) throw std::runtime_error("zip_file_add failed");
    // Class data here is random, so it is stored; the metadata is deflated.
    zip_set_file_compression(z, static_cast<zip_uint64_t>(at), name.ends_with(".json") ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
}

}  // namespace

int main(int argc, char** argv) {
  const int jars = argc > 1 ? std::max(10, std::atoi(argv[1])) : 500;
  const fs::path root = fs::temp_directory_path() / fmt::format("varu-content-bench-{}", ::getpid());
  const content::ContentTarget target =
      content::icon_cache_dir(varu::core::Paths{root}, "bench", "1.20.1", varu::game::Loader::Fabric, std::nullopt);
  const fs::path mods = target.game_dir / "mods";
  fs::create_directories(mods);
  std::mt19937_64 rng(42);
  for (int i = 0; i < jars; ++i) write_jar(mods / fmt::format("mod{}.jar", i), i, rng);
  const std::size_t workers = content::parallel_workers(static_cast<std::size_t>(jars));
  fmt::print("{} jars of 1 MiB under {}, {} workers\n", jars, mods.string(), workers);

  const fs::path index = content::content_index_path(target.meta_dir);
  std::size_t listed = 0;
  bool failed = false;
  const auto list = [&] {
    auto items = content::content_list(target, content::ContentFolder::Mods);
    if (!items) {
      fmt::print(stderr, "listing failed: {}\n", items.error().to_string());
      failed = true;
      return;
    }
    listed = items->size();
  };

  double cold = 0;
  for (int run = 0; run < 3; ++run) {
    std::error_code ec;
    fs::remove(index, ec);
    fs::remove_all(target.cache_dir, ec);
    read_all(mods);
    const double ms = best_ms(1, list);
    if (run == 0 || ms < cold) cold = ms;
  }
  read_all(mods);
  const double warm = best_ms(3, list);

  const std::string peer = fmt::format("cd '{}' && find mods -name '*.jar' -print0 | xargs -0 -n 50 -P{} sha1sum > /dev/null",
                                       target.game_dir.string(), workers);
  double theirs = 0;
  for (int run = 0; run < 3; ++run) {
    read_all(mods);
    const double ms = best_ms(1, [&] { (void)!std::system(peer.c_str()); });
    if (run == 0 || ms < theirs) theirs = ms;
  }

  fmt::print("listing cold: {:8.1f} ms ({} items)\n", cold, listed);
  fmt::print("listing warm: {:8.1f} ms\n", warm);
  fmt::print("sha1sum:      {:8.1f} ms\n", theirs);
  varu::bench::report("content: listing cold / sha1sum", cold, theirs, 1.5);
  varu::bench::report("content: listing warm / sha1sum", warm, theirs, 0.1);
  fmt::print("ratio cold / sha1sum: {:.3f} (goal <= 1.5)\n", cold / theirs);
  fmt::print("ratio warm / sha1sum: {:.3f} (goal <= 0.1)\n", warm / theirs);
  std::error_code ec;
  fs::remove_all(root, ec);
  return failed ? 1 : 0;
}
