// A world snapshot of a dev server taken while it is stopped: a generated
// world of 1 GiB in 10,000 files (region files in folders, as a world has
// them) copied by the snapshot's file job, against
// `cp -r --preserve=mode world <target>` on the same world. Three rounds,
// the two sides in turn, each from a clean start (the earlier copy removed,
// dirty pages written back) and each timed until its copy is written back
// to disk too (a syncfs of the file system after it), so that neither side
// is charged for the other's write-back; the best of each; prints the ratio
// (goal <= 1.2).
//
//   varu_snapshots_bench [size_mib] [files] [runs]     (default 1024, 10000, 3)
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/report.h"
#include "bench/timing.h"
#include "dev/manager/world_snapshots.h"

namespace fs = std::filesystem;

namespace {

// Writes back the dirty pages of the file system holding `path`.
void flush_file_system(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::syncfs(fd);
  ::close(fd);
}

void write_world(const fs::path& world, std::uint64_t bytes, std::uint64_t files) {
  fs::create_directories(world);
  std::ofstream(world / "level.dat", std::ios::binary) << "level";
  std::ofstream(world / "session.lock", std::ios::binary) << "lock";
  const std::uint64_t each = std::max<std::uint64_t>(1, bytes / files);
  std::string block(each, '\0');
  for (std::uint64_t i = 0; i < each; ++i) block[i] = static_cast<char>((i * 131 + 7) & 0xff);
  for (std::uint64_t i = 0; i < files; ++i) {
    const fs::path folder = world / fmt::format("region{}", i % 40);
    fs::create_directories(folder);
    std::ofstream(folder / fmt::format("r.{}.{}.mca", i / 40, i % 40), std::ios::binary) << block;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1024;
  const std::uint64_t files = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10000;
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const fs::path root = fs::temp_directory_path() / fmt::format("varu-snapshots-bench-{}", ::getpid());
  const fs::path server = root / "server", snapshots = root / "snapshots", peer = root / "peer";
  write_world(server / "world", mib << 20, files);

  // Each round starts alike for both sides: no earlier copy, nothing left
  // to write back. The sides alternate, and which goes first alternates
  // too; the best round of each counts.
  std::uint64_t copied = 0;
  bool failed = false;
  auto run_ours = [&] {
    std::error_code ec;
    fs::remove_all(snapshots, ec);
    ::sync();
    const auto a = varu::bench::Clock::now();
    auto s = varu::dev::take_snapshot(server, snapshots, "bench", false, false);
    flush_file_system(root);
    const double ms = varu::bench::ms_since(a);
    failed = failed || !s;
    copied = s ? s->size_bytes : 0;
    return ms;
  };
  const std::string cmd =
      fmt::format("cp -r --preserve=mode '{}' '{}'", (server / "world").string(), (peer / "world").string());
  auto run_theirs = [&] {
    std::error_code ec;
    fs::remove_all(peer, ec);
    fs::create_directories(peer);
    ::sync();
    const auto b = varu::bench::Clock::now();
    failed = failed || std::system(cmd.c_str()) != 0;
    flush_file_system(root);
    return varu::bench::ms_since(b);
  };
  double ours = 0, theirs = 0;
  for (int i = 0; i < runs; ++i) {
    double mine = 0, peer_ms = 0;
    if (i % 2 == 0) {
      mine = run_ours();
      peer_ms = run_theirs();
    } else {
      peer_ms = run_theirs();
      mine = run_ours();
    }
    if (i == 0 || mine < ours) ours = mine;
    if (i == 0 || peer_ms < theirs) theirs = peer_ms;
  }
  if (failed) {
    fmt::print(stderr, "a copy failed\n");
    std::error_code ec;
    fs::remove_all(root, ec);
    return 1;
  }
  fmt::print("world: {} MiB in {} files; the snapshot copied {} bytes\n", mib, files, copied);
  fmt::print("best of {}: snapshot {:.0f} ms ({:.0f} MiB/s), cp -r {:.0f} ms\n", runs, ours,
             static_cast<double>(mib) / (ours / 1000.0), theirs);
  varu::bench::report("snapshots: snapshot / cp -r", ours, theirs, 1.2);
  fmt::print("ratio: {:.2f} (goal <= 1.2)\n", ours / theirs);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
