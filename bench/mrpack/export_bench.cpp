// The export of one generated instance of about 1 GiB as a `.mrpack`, timed
// in one run against the tools that do the same work:
//
//   ours:  run_instance_export, what `instance_export` runs, from call to
//          answer, against a loopback fake of Modrinth that knows none of
//          the files, so everything goes into the pack: both digests of
//          every jar, then every file deflated at level 6;
//   peers: find mods -name '*.jar' -print0 | xargs -0 -n 50 -P 8 sha1sum,
//          the same with sha512sum (eight workers, as many as our hashing
//          runs), then `zip -n .jar:.zip:.png -r -6 -q` of the same folders
//          and files (zip stores what is already compressed; ours deflates
//          every entry, as the pack's format asks, on every core).
//
// The instance: 300 jars of random bytes (700 MiB), 20,000 small files
// (compressible config text and region-like world blocks), `options.txt`
// and `servers.dat`. Every file is read before each side runs, so both see
// the same warm page cache. Prints the times and ours / peers (goal <= 1.2).
// Needs zip, sha1sum, sha512sum and about 3 GiB of free disk.
//
//   varu_mrpack_export_bench [jars] [small_files]   (default 300 and 20000)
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
#include "content/modrinth/client.h"
#include "content/mrpack/instance_export.h"
#include "core/http/factories.h"
#include "core/util/paths.h"
#include "game/instance/instance_config.h"
#include "game/state/game.h"
#include "tests/support/fake_modrinth.h"

namespace fs = std::filesystem;
namespace content = varu::content;
using varu::bench::best_ms;
using varu::bench::random_bytes;

namespace {

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Reads every file below `dir` once.
void warm(const fs::path& dir) {
  std::vector<char> buffer(1u << 20);
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    }
  }
}

// A config file: a few KiB of key = value lines.
std::string config_text(std::mt19937_64& rng, int n) {
  std::string out;
  while (out.size() < 8192) out += fmt::format("option.{}.value{} = {}\n", n, out.size() % 97, rng() % 1000);
  return out;
}

// A region-like file: 4 KiB sectors, each a little random data and zeros.
std::string region_blocks(std::mt19937_64& rng) {
  std::string out;
  for (int sector = 0; sector < 6; ++sector) {
    std::string block = random_bytes(rng, 1024);
    block.resize(4096, '\0');
    out += block;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int jars = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
  // Half of them configs, half region files.
  const int small_half = argc > 2 ? std::max(1, std::atoi(argv[2]) / 2) : 10'000;
  const fs::path root = fs::temp_directory_path() / fmt::format("varu-export-bench-{}", ::getpid());
  const varu::core::Paths paths{root};
  if (auto made = varu::core::ensure_data_layout(paths); !made) {
    fmt::print(stderr, "no data folder: {}\n", made.error().to_string());
    return 1;
  }
  const std::string id = "bench";
  if (auto written = varu::game::write_config_blocking(paths, id, varu::game::new_instance_config("Bench", "1.20.1"));
      !written) {
    fmt::print(stderr, "no instance: {}\n", written.error().to_string());
    return 1;
  }
  const fs::path game = paths.instance_dir(id) / "minecraft";

  std::mt19937_64 rng(20261228);
  const std::size_t jar_size = (700ull << 20) / 300;
  for (int i = 0; i < jars; ++i) write(game / fmt::format("mods/mod{:03}.jar", i), random_bytes(rng, jar_size));
  for (int i = 0; i < small_half; ++i)
    write(game / fmt::format("config/mod{}/settings{}.toml", i % 100, i), config_text(rng, i));
  for (int i = 0; i < small_half; ++i)
    write(game / fmt::format("saves/World{}/region/r.{}.{}.mca", i % 10, i / 100, i % 100), region_blocks(rng));
  write(game / "options.txt", config_text(rng, -1));
  write(game / "servers.dat", random_bytes(rng, 512));

  varu::testing::FakeModrinth fake;
  auto client = content::modrinth_client_with_base(varu::core::shared_http_client(), fake.v2());
  if (!client) {
    fmt::print(stderr, "no client: {}\n", client.error().to_string());
    return 1;
  }
  const content::InstanceExportServices services{
      .game = varu::game::Game::create(varu::game::GameOptions{.paths = paths}),
      .client = *client,
  };
  const content::ExportSpec spec{
      .name = "Bench", .version = "1", .parts = {true, true, true, true, true, true, true}};

  bool failed = false;
  std::uint64_t size = 0;
  warm(game);
  const double ours = best_ms(1, [&] {
    auto done = content::run_instance_export(services, id, spec, (root / "ours.mrpack").string());
    if (!done) {
      fmt::print(stderr, "export failed: {}\n", done.error().to_string());
      failed = true;
      return;
    }
    size = done->size_bytes;
  });

  const auto timed = [&](const std::string& command) {
    warm(game);
    return best_ms(1, [&] { (void)!std::system(fmt::format("cd '{}' && {}", game.string(), command).c_str()); });
  };
  const std::string hash = "find mods -name '*.jar' -print0 | xargs -0 -n 50 -P 8 {} > /dev/null";
  const double sha1 = timed(fmt::format(fmt::runtime(hash), "sha1sum"));
  const double sha512 = timed(fmt::format(fmt::runtime(hash), "sha512sum"));
  const double zip = timed(fmt::format("zip -n .jar:.zip:.png -r -6 -q '{}' mods config saves options.txt servers.dat",
                                       (root / "peer.zip").string()));
  const double peer = sha1 + sha512 + zip;

  fmt::print("{} jars, {} small files; our pack {:.1f} MiB, zip's {:.1f} MiB\n", jars, 2 * small_half, size / 1048576.0,
             fs::exists(root / "peer.zip") ? fs::file_size(root / "peer.zip") / 1048576.0 : 0.0);
  fmt::print("instance_export:      {:9.1f} ms\n", ours);
  fmt::print("sha1sum:              {:9.1f} ms\n", sha1);
  fmt::print("sha512sum:            {:9.1f} ms\n", sha512);
  fmt::print("zip -n .jar:.zip:.png -r -6: {:9.1f} ms\n", zip);
  varu::bench::report("mrpack export: instance_export / (sha1sum + sha512sum + zip -n .jar:.zip:.png -r -6)", ours,
                      peer, 1.2);
  fmt::print("ratio instance_export / (sha1sum + sha512sum + zip): {:.3f} (goal <= 1.2)\n", ours / peer);
  std::error_code ec;
  fs::remove_all(root, ec);
  return failed ? 1 : 0;
}
