// A dev server's `logs/latest.log` read by the log's file source: a
// generated file of 256 MiB, 20 plain hide rules, level warn and a search
// pattern, the last 100 lines kept. The peer is
// `grep -v -F -f hide.txt latest.log | grep -iE pat | grep -E 'WARN|ERROR' | tail -n 100`
// on the same file. Best of 3 each, in one run; prints the ratio (goal
// <= 1.5) and the peak memory of a process running only our side over a
// quarter of the file and over all of it (goal: flat).
//
//   varu_devlogs_bench [size_mib] [runs]     (default 256, 3)
#include <fmt/format.h>
#include <re2/re2.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/report.h"
#include "bench/timing.h"
#include "dev/console/hide_rules.h"
#include "dev/console/log_reading.h"
#include "dev/manager/server_log.h"

namespace fs = std::filesystem;
using varu::bench::best_ms;

namespace {

const char* const kPattern = "chunk|failed";

std::vector<std::string> hide_texts() {
  std::vector<std::string> out;
  for (int i = 0; i < 20; ++i) out.push_back(fmt::format("[Noise{}]", i));
  return out;
}

// A Paper log: mostly info lines, a warning in every 20, an error in every
// 200, and a tenth of the lines from noisy plugins the rules hide.
void write_log(const fs::path& path, std::uint64_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::string line;
  std::uint64_t written = 0;
  for (std::uint64_t i = 0; written < bytes; ++i) {
    const auto t = fmt::format("{:02}:{:02}:{:02}", (i / 3600) % 24, (i / 60) % 60, i % 60);
    if (i % 10 == 3) {
      line = fmt::format("[{} WARN]: [Noise{}] chunk {} is slow\n", t, i % 20, i % 999);
    } else if (i % 20 == 7) {
      line = fmt::format("[{} WARN]: [Demo] Task #{} moved chunk {} late\n", t, i % 4000, i % 700);
    } else if (i % 200 == 113) {
      line = fmt::format("[{} ERROR]: Could not save chunk {}: the write failed\n", t, i % 9);
    } else {
      line = fmt::format("[{} INFO]: Player{} moved to chunk [{}, {}] in world_{}\n", t, i % 50, i % 1000, i % 777,
                         i % 3);
    }
    out << line;
    written += line.size();
  }
}

std::size_t read_ours(const fs::path& file) {
  static const auto rules = *varu::dev::parse_hide_rules(hide_texts());
  static const re2::RE2 search(std::string("(?i)") + kPattern);
  varu::dev::HiddenCounts hidden;
  varu::dev::LogFilter filter{.min_level = varu::dev::LogLevel::Warn, .search = &search, .rules = rules,
                              .hidden = &hidden};
  auto r = varu::dev::read_file_log(file, 0, 100, filter);
  return r ? r->lines.size() : 0;
}

int run_peer(const fs::path& folder) {
  const std::string cmd = fmt::format(
      "grep -v -F -f '{0}/hide.txt' '{0}/latest.log' | grep -iE '{1}' | grep -E 'WARN|ERROR' | tail -n 100 > '{0}/peer.out'",
      folder.string(), kPattern);
  return std::system(cmd.c_str());
}

double peak_mib(const fs::path& file) {
  return varu::bench::forked_peak_mib([&] { read_ours(file); });
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::max(4, std::atoi(argv[1])) : 256;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const fs::path root = fs::temp_directory_path() / fmt::format("varu-devlogs-bench-{}", ::getpid());
  fs::create_directories(root);
  {
    std::ofstream hide(root / "hide.txt");
    for (const auto& t : hide_texts()) hide << t << '\n';
  }
  write_log(root / "quarter.log", (mib << 20) / 4);
  const double peak_quarter = peak_mib(root / "quarter.log");
  fs::remove(root / "quarter.log");
  write_log(root / "latest.log", mib << 20);
  const double peak_full = peak_mib(root / "latest.log");

  std::size_t kept = 0;
  const double ours = best_ms(runs, [&] { kept = read_ours(root / "latest.log"); });
  const double peer = best_ms(runs, [&] { run_peer(root); });
  std::size_t peer_lines = 0;
  {
    std::ifstream in(root / "peer.out");
    std::string l;
    while (std::getline(in, l)) ++peer_lines;
  }
  fmt::print("latest.log: {} MiB; we kept {} lines, the peer {}\n", mib, kept, peer_lines);
  fmt::print("best of {}: file source {:.0f} ms ({:.0f} MiB/s), grep pipeline {:.0f} ms\n", runs, ours,
             static_cast<double>(mib) / (ours / 1000.0), peer);
  fmt::print("peak memory of our side: {:.1f} MiB over {} MiB, {:.1f} MiB over {} MiB (goal: flat)\n", peak_quarter,
             mib / 4, peak_full, mib);
  varu::bench::report_flat_memory("devlogs: peak memory, whole size against a quarter, MiB", peak_quarter, peak_full);
  varu::bench::report(fmt::format("devlogs: ours / peer, {} MiB", mib), ours, peer, 1.5);
  fmt::print("ratio: {:.2f} (goal <= 1.5)\n", ours / peer);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
