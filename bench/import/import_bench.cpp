// Copying an instance's game folder out of another launcher: a generated
// 1 GiB folder (200 random jars of 600 MiB, 8 worlds of region files of
// 300 MiB, 30,000 small files) and beside them the entries an import never
// copies (logs, crash reports, version jars, account files). Ours is
// `copy_game_folder` into an empty folder; the peer is
// `cp -R --preserve=mode,timestamps` of the kept entries, which does the same
// work (contents, permission bits, modification times, links as links).
// Warm page cache, dirty pages written back before each side, one run each;
// prints the ratio (goal <= 1.2).
//
//   varu_import_bench [size_mib] [small_files]     (default 1024 and 30000, split as above)
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/jar_files.h"
#include "bench/report.h"
#include "bench/timing.h"
#include "content/import/copy.h"
#include "core/task.h"

namespace fs = std::filesystem;

namespace {

void write_file(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// The folder; gives the kept top-level entries, which the peer copies.
std::vector<std::string> write_game_folder(const fs::path& game, std::uint64_t mib, int small_files) {
  std::mt19937_64 rng(77);
  const std::uint64_t bytes = mib << 20;
  // 200 jars, 60% of the size.
  const std::uint64_t jar = bytes * 6 / 10 / 200;
  for (int i = 0; i < 200; ++i) write_file(game / "mods" / fmt::format("mod-{:03}.jar", i), varu::bench::random_bytes(rng, jar));
  // 8 worlds of 32 region files each, 30% of the size.
  const std::uint64_t region = bytes * 3 / 10 / (8 * 32);
  const std::string region_bytes = varu::bench::random_bytes(rng, region);
  for (int w = 0; w < 8; ++w) {
    write_file(game / "saves" / fmt::format("World {}", w) / "level.dat", "level");
    for (int r = 0; r < 32; ++r)
      write_file(game / "saves" / fmt::format("World {}", w) / "region" / fmt::format("r.{}.{}.mca", r / 8, r % 8),
                 region_bytes);
  }
  // 30,000 small files in 100 folders, the rest of the size.
  const std::uint64_t small = std::max<std::uint64_t>(1, bytes / 10 / static_cast<std::uint64_t>(small_files));
  const std::string small_bytes = varu::bench::random_bytes(rng, small);
  for (int i = 0; i < small_files; ++i)
    write_file(game / "config" / fmt::format("part{:02}", i % 100) / fmt::format("setting-{}.json", i), small_bytes);
  write_file(game / "options.txt", "fov:90\n");
  fs::create_symlink("mods/mod-000.jar", game / "linked.jar");
  // Skipped by every import.
  write_file(game / "logs" / "latest.log", std::string(1 << 20, 'l'));
  write_file(game / "crash-reports" / "crash.txt", "crash");
  write_file(game / "versions" / "1.20.1" / "1.20.1.jar", varu::bench::random_bytes(rng, 20u << 20));
  write_file(game / "launcher_accounts.json", "{}");
  return {"mods", "saves", "config", "options.txt", "linked.jar"};
}

// Reads every file below `dir`, so both sides start from the same page cache.
void warm(const fs::path& dir) {
  std::vector<char> buffer(1u << 20);
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file() || e.is_symlink()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::max(16, std::atoi(argv[1])) : 1024;
  const int small_files = argc > 2 ? std::max(100, std::atoi(argv[2])) : 30000;
  const fs::path root = fs::temp_directory_path() / fmt::format("varu-import-bench-{}", ::getpid());
  const fs::path game = root / "source/.minecraft", ours_dir = root / "ours", peer_dir = root / "peer";
  const std::vector<std::string> kept = write_game_folder(game, mib, small_files);

  warm(game);
  ::sync();
  const auto a = varu::bench::Clock::now();
  auto copied = varu::content::copy_game_folder(game, ours_dir, true, true,
                                                varu::core::create_detached_task("import").handle);
  const double ours = varu::bench::ms_since(a);
  if (!copied) {
    fmt::print(stderr, "copy failed: {}\n", copied.error().to_string());
    return 1;
  }

  fs::create_directories(peer_dir);
  warm(game);
  ::sync();
  std::string cmd = "cp -R --preserve=mode,timestamps";
  for (const std::string& entry : kept) cmd += fmt::format(" '{}'", (game / entry).string());
  cmd += fmt::format(" '{}'", peer_dir.string());
  const auto b = varu::bench::Clock::now();
  const int rc = std::system(cmd.c_str());
  const double theirs = varu::bench::ms_since(b);
  if (rc != 0) {
    fmt::print(stderr, "cp failed: {}\n", rc);
    return 1;
  }

  fmt::print("game folder: {} MiB; copied {} files, {} bytes, {} links\n", mib, copied->files, copied->bytes,
             copied->links);
  fmt::print("copy_game_folder {:.0f} ms ({:.0f} MiB/s), cp -R {:.0f} ms\n", ours,
             static_cast<double>(copied->bytes >> 20) / (ours / 1000.0), theirs);
  varu::bench::report("import: copy_game_folder / cp -R", ours, theirs, 1.2);
  fmt::print("ratio: {:.2f} (goal <= 1.2)\n", ours / theirs);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
