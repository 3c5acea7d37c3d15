// The clean-up's dry run over 100 generated test-client folders (2,000 small
// files each, plus four 8 MiB server packs hard-linked to the shared pack
// cache) against `du -sb clients cache` of the same tree, both with a warm
// cache (each runs once first), best of 3. Every folder looks unused for a
// month, so the pass measures the ninety it would remove file by file,
// reading inodes and link counts. Prints both times and the ratio last (goal
// <= 2.0).
//
//   varu_devclean_bench [CLIENTS] [FILES]      (default 100 clients, 2000 files)
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/jar_files.h"
#include "bench/report.h"
#include "bench/timing.h"
#include "dev/cleanup/cleanup_plan.h"

namespace fs = std::filesystem;
using varu::bench::best_ms;
using varu::bench::write_file;

namespace {

// Sets a file's access and change times `days` days back.
void age(const fs::path& p, int days) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - static_cast<std::time_t>(days) * 86400;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  (void)::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

int main(int argc, char** argv) {
  const int clients_n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  const int files_n = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;
  constexpr int kPacks = 4;
  constexpr std::size_t kPackBytes = 8u << 20;

  const fs::path root = fs::temp_directory_path() / fmt::format("varu-devclean-bench-{}", ::getpid());
  const fs::path clients = root / "clients";
  const fs::path cache = root / "cache";
  auto fail = [&](const std::string& what) {
    fmt::print(stderr, "{}\n", what);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 1;
  };

  // The cache: four packs, each in its own server's folder.
  std::vector<std::pair<std::string, std::string>> packs;  // folder, name
  for (int p = 0; p < kPacks; ++p) {
    std::string folder = fmt::format("server-{}", p);
    std::string name = fmt::format("{:040x}", 0x5eed0000u + static_cast<unsigned>(p));
    fs::create_directories(cache / folder);
    if (!write_file(cache / folder / name, std::string(kPackBytes, static_cast<char>('a' + p))))
      return fail("couldn't write a cached pack");
    packs.emplace_back(std::move(folder), std::move(name));
  }

  // The clients: small files spread over a game folder's usual places, the
  // packs as hard links to the cache, and every last-use mark a month old.
  const char* dirs[] = {"config", "logs", "resourcepacks", "saves/World/region", "screenshots"};
  for (int c = 0; c < clients_n; ++c) {
    const fs::path folder = clients / fmt::format("client-{:03}", c);
    for (const char* d : dirs) fs::create_directories(folder / d);
    for (int f = 0; f < files_n; ++f) {
      const fs::path file = folder / dirs[f % std::size(dirs)] / fmt::format("f{}.dat", f);
      if (!write_file(file, std::string(100 + f % 900, 'x'))) return fail("couldn't write a client file");
    }
    for (const auto& [pack_folder, name] : packs) {
      fs::create_directories(folder / "downloads" / pack_folder);
      std::error_code ec;
      fs::create_hard_link(cache / pack_folder / name, folder / "downloads" / pack_folder / name, ec);
      if (ec) return fail("couldn't link a pack: " + ec.message());
    }
    write_file(folder / "options.txt", "version:3465\n");
    age(folder / "options.txt", 30);
  }
  fmt::print("{} client folders of {} files and {} hard-linked {} MiB packs under {}\n", clients_n, files_n, kPacks,
             kPackBytes >> 20, root.string());

  varu::dev::CleanupReport report;
  auto dry_run = [&] { report = varu::dev::dev_clean_pass({}, clients, cache, {}, true); };
  const std::string du = fmt::format("du -sb '{}' '{}' > /dev/null", clients.string(), cache.string());
  auto run_du = [&] { (void)!std::system(du.c_str()); };
  dry_run();
  run_du();
  const double ours = best_ms(3, dry_run);
  const double theirs = best_ms(3, run_du);

  fmt::print("dry run: {:8.1f} ms ({} items, {} bytes would go, {} errors)\n", ours, report.total_files(),
             report.freed_bytes, report.errors.size());
  fmt::print("du -sb:  {:8.1f} ms\n", theirs);
  std::error_code ec;
  fs::remove_all(root, ec);
  varu::bench::report("devclean: dry run / du -sb", ours, theirs, 2.0);
  fmt::print("ratio dry run / du: {:.3f} (goal <= 2.0)\n", ours / theirs);
  return 0;
}
