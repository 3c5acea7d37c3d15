// The console reader that follows a running game (lines cut, log4j XML
// events read, three secrets hidden, the tail kept, batches for the front
// end) over a generated console log of 256 MiB, against
// `grep -F -c -f <secrets>` on the same file, with a warm page cache, in
// alternating pairs (the reader first in even pairs, grep first in odd ones)
// so that load drift and grep's own spread fall on both. Prints the peak
// memory of a process running only the reader, over a quarter of the size
// and over the whole size (goal: flat, under 32 MiB), the medians, and last
// the median of the pairs' ratios (goal <= 1.5), over at least 11 pairs.
//
//   varu_logs_bench [size_mib] [pairs]     (default 256, 11; at least 11 pairs)
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "bench/report.h"
#include "bench/timing.h"
#include "core/ignore.h"
#include "core/util/child_process.h"
#include "game/logs/log_pump.h"

namespace fs = std::filesystem;
using varu::bench::Clock;
using varu::bench::median;
using varu::bench::ms_since;

namespace {

const std::vector<std::string> kSecrets = {"eyJhbGciOiJIUzI1NiJ9.access-token-value", "refresh-0123456789abcdef",
                                           "xuid-2535412345678901"};

// A console of a modded game: plain lines, XML events of a few lines, now
// and then a line holding a secret.
void write_log(const fs::path& path, std::uint64_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::string chunk;
  std::uint64_t written = 0;
  for (std::uint64_t i = 0; written < bytes; ++i) {
    chunk.clear();
    switch (i % 8) {
      case 0:
      case 1:
      case 2:
        chunk = fmt::format("[12:{:02}:{:02}] [Render thread/INFO]: Loaded {} recipes for mod_{} in {} ms\n", i % 60,
                            (i / 60) % 60, i % 997, i % 113, i % 50);
        break;
      case 3:
        chunk = fmt::format(
            "<log4j:Event logger=\"net.minecraft.client\" timestamp=\"{}\" level=\"WARN\" thread=\"Worker-Main-{}\">\n"
            "  <log4j:Message><![CDATA[Missing texture for block_{} in atlas &amp; model]]></log4j:Message>\n"
            "</log4j:Event>\n",
            1'700'000'000'000 + i, i % 8, i);
        break;
      case 4:
        chunk = fmt::format("[12:00:00] [main/INFO]: Setting user: Player {} {}\n", i, kSecrets[i % 3]);
        break;
      default:
        chunk = fmt::format("[12:00:00] [Server thread/INFO]: Chunk [{}, {}] saved with {} entities\n", i % 1000,
                            i % 777, i % 31);
    }
    out << chunk;
    written += chunk.size();
  }
}

// The reader as the watch task runs it: 64 KiB reads, lines pumped, the
// batches taken after every read as a tick would send them.
std::uint64_t read_console(const fs::path& path) {
  varu::game::logs::LogPump pump;
  pump.secrets = kSecrets;
  const varu::base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return 0;
  const int fd = file.get();
  std::uint64_t lines = 0;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    pump.buffer.append(buf, static_cast<std::size_t>(n));
    pump.pump_bytes();
    for (const auto& batch : pump.take_batches()) lines += batch.size();
  }
  pump.pump_finish();
  for (const auto& batch : pump.take_batches()) lines += batch.size();
  return lines;
}

// Runs grep over the log to its end (its output to a file).
void run_grep(const fs::path& secrets, const fs::path& log) {
  // Not the null device: grep then stops at the first match.
  const auto out = secrets.parent_path() / "grep.out";
  const varu::base::UniqueFd counted(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!counted) {
    fmt::print(stderr, "grep's output file couldn't be made\n");
    std::exit(1);
  }
  auto grep = varu::core::ChildProcess::start({.argv = {"grep", "-F", "-c", "-f", secrets.string(), log.string()},
                                               .search_path = true,
                                               .env = varu::core::environment_without({}),
                                               .stdout_fd = counted.get(),
                                               .stderr_fd = STDERR_FILENO});
  if (!grep) {
    fmt::print(stderr, "grep couldn't be started\n");
    std::exit(1);
  }
  varu::core::ignore(grep->wait(), "only grep's time is measured");
}

// The peak resident memory of a process that only runs the reader over the
// file (one forked from this process, so it starts with its pages).
double reader_peak_mib(const fs::path& log) {
  return varu::bench::forked_peak_mib([&] { read_console(log); });
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::max(4, std::atoi(argv[1])) : 256;
  const int pairs = argc > 2 ? std::max(11, std::atoi(argv[2])) : 11;
  const fs::path root = fs::temp_directory_path() / fmt::format("varu-logs-bench-{}", ::getpid());
  fs::create_directories(root);
  const fs::path log = root / "varu-console.log";
  const fs::path quarter = root / "quarter.log";
  const fs::path secrets = root / "secrets.txt";
  {
    std::ofstream out(secrets);
    for (const auto& s : kSecrets) out << s << '\n';
  }
  write_log(log, mib << 20);
  write_log(quarter, (mib << 20) / 4);
  // Peak memory first, while this process is still small: the reader's
  // process is forked from it.
  const double base = reader_peak_mib(secrets);
  const double peak_quarter = reader_peak_mib(quarter);
  const double peak_full = reader_peak_mib(log);
  // Warm the page cache and check both sides read the whole file.
  const std::uint64_t lines = read_console(log);
  run_grep(secrets, log);

  auto time_reader = [&] {
    const auto start = Clock::now();
    read_console(log);
    return ms_since(start);
  };
  // grep's time takes in its process start.
  auto time_grep = [&] {
    const auto start = Clock::now();
    run_grep(secrets, log);
    return ms_since(start);
  };
  std::vector<double> ours, ref, ratios;
  for (int pair = 0; pair < pairs; ++pair) {
    double a = 0, b = 0;
    if (pair % 2 == 0) {
      a = time_reader();
      b = time_grep();
    } else {
      b = time_grep();
      a = time_reader();
    }
    ours.push_back(a);
    ref.push_back(b);
    ratios.push_back(a / b);
  }
  const double m_ours = median(ours), m_ref = median(ref);

  fmt::print("console log: {} MiB, {} lines shown\n", mib, lines);
  fmt::print(
      "reader peak memory: {:.1f} MiB over {} MiB, {:.1f} MiB over {} MiB, less the {:.1f} MiB of an idle reader "
      "process (goal: flat, under 32 MiB)\n",
      peak_quarter - base, mib / 4, peak_full - base, mib, base);
  fmt::print("medians of {} alternating pairs: reader {:.0f} ms ({:.0f} MiB/s), grep -F -c -f {:.0f} ms\n", pairs,
             m_ours, static_cast<double>(mib) / (m_ours / 1000.0), m_ref);
  varu::bench::report_value("logs: reader peak memory over the whole size, MiB", peak_full - base, 32);
  varu::bench::report_flat_memory("logs: reader peak memory, whole size against a quarter, MiB", peak_quarter - base,
                                  peak_full - base);
  varu::bench::report_ratio(fmt::format("logs: reader / grep -F, {} MiB", mib), m_ours, m_ref, median(ratios), 1.5);
  fmt::print("ratio, median of the pairs' ratios: {:.2f} (goal <= 1.5)\n", median(ratios));
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
