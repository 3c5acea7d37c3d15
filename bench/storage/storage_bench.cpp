// `storage_usage`'s walk over a generated data folder of 100,000 files
// against `du -sb` of the same folder, both with a warm cache (each runs
// once first). Prints both times and the ratio (goal <= 0.5).
//
//   varu_storage_bench [files]
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>

#include "base/unique_fd.h"
#include "bench/report.h"
#include "bench/timing.h"
#include "game/instance/storage_usage.h"

namespace fs = std::filesystem;
using varu::bench::best_ms;

namespace {

void touch(const fs::path& p, std::size_t size) {
  const varu::base::UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return;
  if (size) (void)!::ftruncate(fd.get(), static_cast<off_t>(size));
}

}  // namespace

int main(int argc, char** argv) {
  const int total = argc > 1 ? std::max(100, std::atoi(argv[1])) : 100000;
  const fs::path root = fs::temp_directory_path() / fmt::format("varu-storage-bench-{}", ::getpid());
  // A launcher's shape: a store of many small objects, and instances with
  // mods, logs, worlds and server packs.
  int made = 0;
  auto fill = [&](const fs::path& dir, int n, std::size_t size) {
    fs::create_directories(dir);
    for (int i = 0; i < n && made < total; ++i, ++made) touch(dir / fmt::format("f{}", i), size + i % 97);
  };
  for (int d = 0; made < total / 2; ++d) fill(root / "store" / "assets" / "objects" / fmt::format("{:02x}", d), 200, 3000);
  for (int inst = 0; made < total; ++inst) {
    const fs::path mc = root / "instances" / fmt::format("inst-{}", inst) / "minecraft";
    fill(mc / "mods", 150, 200000);
    fill(mc / "logs", 40, 5000);
    fill(mc / "saves" / "World" / "region", 400, 40000);
    fill(mc / "downloads" / "server", 10, 100000);
    fill(mc / "config", 300, 800);
  }
  fmt::print("{} files under {}\n", made, root.string());

  std::uint64_t bytes = 0;
  const double ours = best_ms(3, [&] {
    bytes = varu::game::storage_usage(root, [](std::string_view) { return false; }).total;
  });
  const std::string du = fmt::format("du -sb '{}' > /dev/null", root.string());
  const double theirs = best_ms(3, [&] { (void)!std::system(du.c_str()); });

  fmt::print("storage_usage: {:8.1f} ms ({} bytes)\n", ours, bytes);
  fmt::print("du -sb:        {:8.1f} ms\n", theirs);
  varu::bench::report("storage: storage_usage / du -sb", ours, theirs, 0.5);
  fmt::print("ratio storage_usage / du: {:.3f} (goal <= 0.5)\n", ours / theirs);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
