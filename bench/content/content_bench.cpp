// The content listing of one mods folder of generated jars (500 by default,
// each 1 MiB of 40 entries: a 64 KiB icon, "fabric.mod.json" and stored
// incompressible class data), timed in one run:
//
//   cold: an empty index and empty caches, so every jar is read;
//   warm: the index current, so nothing is read;
//   peer: find mods -name '*.jar' -print0 | xargs -0 -n <per> -P<workers> sha1sum
//
// with <workers> the listing's own worker count (8, or fewer processors) and
// <per> the jars split evenly over them. Every file is read once before each
// timed run, so all runs see the same warm page cache. Cold and peer run in
// five alternating pairs; prints the medians, the load and both ratios
// (goals: cold <= 1.5, warm <= 0.1).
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
#include "core/util/local_zone.h"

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
  // As the launcher does at start: local times read the zone once.
  varu::core::pin_local_zone();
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

  // The peer's batches: the jars split evenly over the same worker count,
  // so that no worker idles while another still has a batch to hash.
  const std::size_t per_batch = (static_cast<std::size_t>(jars) + workers - 1) / workers;
  const std::string peer = fmt::format("cd '{}' && find mods -name '*.jar' -print0 | xargs -0 -n {} -P{} sha1sum > /dev/null",
                                       target.game_dir.string(), per_batch, workers);
  const auto cold_once = [&] {
    std::error_code ec;
    fs::remove(index, ec);
    fs::remove_all(target.cache_dir, ec);
    read_all(mods);
    return best_ms(1, list);
  };
  const auto peer_once = [&] {
    read_all(mods);
    return best_ms(1, [&] { (void)!std::system(peer.c_str()); });
  };
  // Alternating pairs (ours first in even pairs, the peer first in odd
  // ones), so that a shared machine's load drift falls on both sides; the
  // ratio is the median of the pairs' ratios.
  constexpr int kPairs = 5;
  std::vector<double> colds, theirs_runs, cold_ratios;
  for (int pair = 0; pair < kPairs; ++pair) {
    double a = 0, b = 0;
    if (pair % 2 == 0) {
      a = cold_once();
      b = peer_once();
    } else {
      b = peer_once();
      a = cold_once();
    }
    colds.push_back(a);
    theirs_runs.push_back(b);
    cold_ratios.push_back(a / b);
  }
  read_all(mods);
  const double warm = best_ms(3, list);
  const double cold = varu::bench::median(colds), theirs = varu::bench::median(theirs_runs);
  const double cold_ratio = varu::bench::median(cold_ratios);

  fmt::print("listing cold: {:8.1f} ms ({} items), median of {} pairs\n", cold, listed, kPairs);
  fmt::print("listing warm: {:8.1f} ms\n", warm);
  fmt::print("sha1sum:      {:8.1f} ms ({} batches of {})\n", theirs, (static_cast<std::size_t>(jars) + per_batch - 1) / per_batch, per_batch);
  fmt::print("load: {:.2f}\n", varu::bench::load_average());
  varu::bench::report_ratio("content: listing cold / sha1sum", cold, theirs, cold_ratio, 1.5);
  varu::bench::report("content: listing warm / sha1sum", warm, theirs, 0.1);
  fmt::print("ratio cold / sha1sum: {:.3f} (goal <= 1.5)\n", cold_ratio);
  fmt::print("ratio warm / sha1sum: {:.3f} (goal <= 0.1)\n", warm / theirs);
  std::error_code ec;
  fs::remove_all(root, ec);
  return failed ? 1 : 0;
}
