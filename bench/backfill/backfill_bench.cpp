// The server-time backfill's scan of old game logs: 20 instances, each with
// 30 gzip logs of about 1 MB uncompressed in the game's line form (start
// lines, chatter, connects and disconnects), read with the launcher's scan,
// against `zcat` of the same files piped to `grep -c -E` with the session
// rules' line prefixes, file after file like the scan, in one run with a
// warm page cache. Prints both times and the ratio (goal <= 1.3).
//
//   varu_backfill_bench [instances] [logs_per_instance]
#include <unistd.h>
#include <zlib.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/report.h"
#include "bench/timing.h"
#include "core/ignore.h"
#include "core/util/child_process.h"
#include "game/server_time/log_scan.h"

namespace fs = std::filesystem;
using varu::bench::best_ms;

namespace {

constexpr std::size_t kLogBytes = 1'000'000;
constexpr const char* kPattern =
    "Stopping!|Connecting to |Client disconnected with reason: |Couldn't connect to server|Can't ping |"
    "Starting integrated minecraft server version |Reloading ResourceManager: |\\[System\\] \\[CHAT\\] |\\[CHAT\\] ";

std::string log_text(std::size_t seed) {
  std::string text;
  text.reserve(kLogBytes + 256);
  text += "[08:00:00] [main/INFO]: Setting user: Player\n[08:00:01] [main/INFO]: Loading Minecraft 1.20.1\n";
  for (std::size_t i = 0; text.size() < kLogBytes; ++i) {
    const unsigned secs = static_cast<unsigned>(8 * 3600 + 2 + i / 4) % 86400;
    const std::string at = fmt::format("[{:02}:{:02}:{:02}]", secs / 3600, secs / 60 % 60, secs % 60);
    switch (i % 400) {
      case 10:
        text += fmt::format("{} [Render thread/INFO]: Connecting to play{}.example.net, 25565\n", at, (seed + i) % 7);
        break;
      case 200:
        text += at + " [Render thread/INFO]: [CHAT] <Steve> hello there\n";
        break;
      case 390:
        text += at + " [Render thread/INFO]: Client disconnected with reason: Disconnected\n";
        break;
      default:
        text += fmt::format("{} [Worker-Main-{}/INFO]: Loaded {} recipes for mod_{} in {} ms\n", at, i % 8, i % 997,
                            i % 113, i % 50);
    }
  }
  return text;
}

void write_gz(const fs::path& path, const std::string& text) {
  gzFile f = gzopen(path.c_str(), "wb6");
  gzwrite(f, text.data(), static_cast<unsigned>(text.size()));
  gzclose(f);
}

// zcat | grep -c -E over every file in turn.
void run_reference(const fs::path& list) {
  const std::string script = "while read -r f; do zcat \"$f\" | grep -c -E \"$1\"; done < \"$2\" > /dev/null";
  auto sh = varu::core::ChildProcess::start({.argv = {"sh", "-c", script, "sh", kPattern, list.string()},
                                             .search_path = true,
                                             .env = varu::core::environment_without({}),
                                             .stderr_fd = STDERR_FILENO});
  if (!sh) {
    fmt::print(stderr, "sh couldn't be started\n");
    std::exit(1);
  }
  varu::core::ignore(sh->wait(), "only the reference's time is measured");
}

}  // namespace

int main(int argc, char** argv) {
  const int instances = argc > 1 ? std::atoi(argv[1]) : 20;
  const int logs = argc > 2 ? std::atoi(argv[2]) : 30;
  const fs::path root = fs::temp_directory_path() / fmt::format("varu-backfill-bench-{}", ::getpid());
  fs::create_directories(root);
  std::ofstream list(root / "files.txt");
  std::vector<fs::path> dirs;
  std::uint64_t raw = 0;
  for (int n = 0; n < instances; ++n) {
    const fs::path dir = root / fmt::format("inst-{}", n) / "logs";
    fs::create_directories(dir);
    dirs.push_back(dir);
    for (int d = 0; d < logs; ++d) {
      const std::string text = log_text(static_cast<std::size_t>(n * 100 + d));
      raw += text.size();
      const fs::path file = dir / fmt::format("2024-03-{:02}-1.log.gz", d + 1);
      write_gz(file, text);
      list << file.string() << '\n';
    }
  }
  list.close();

  std::size_t sessions = 0;
  auto scan = [&] {
    sessions = 0;
    for (const auto& dir : dirs) sessions += varu::game::server_time::scan_instance_logs(dir, UINT64_MAX).size();
  };
  scan();  // warms the page cache
  run_reference(root / "files.txt");
  const double ours = best_ms(3, scan);
  const double ref = best_ms(3, [&] { run_reference(root / "files.txt"); });
  fmt::print("logs: {} instances x {} files, {} MB uncompressed, {} sessions\n", instances, logs, raw / 1'000'000,
             sessions);
  varu::bench::report("backfill: scan / zcat | grep -c -E", ours, ref, 1.3);
  fmt::print("scan {:.0f} ms  zcat | grep -c -E {:.0f} ms  ratio {:.2f} (goal <= 1.3)\n", ours, ref, ours / ref);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
