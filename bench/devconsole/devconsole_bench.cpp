// A dev server's console as the dev host reads it: a generated `console.out`
// of 128 MiB (colours, 5% warnings, stack traces) written in full first;
// the timer runs from the follower's start at position 0 until the console
// processor stored the last line (the run counts as ended, so the follower
// stops at the end of the file). The peer is
// `sed -E 's/\x1b\[[0-9;]*m//g' console.out | grep -cE '^\[[0-9:.]+ (WARN|ERROR)'`
// on the same file. Best of 3 each, in one run; prints the ratio (goal <= 1.5)
// and the peak memory of a process running only our side over a quarter of
// the file and over all of it (goal: flat).
//
//   varu_devconsole_bench [size_mib] [runs]     (default 128, 3)
#include <re2/re2.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/report.h"
#include "bench/timing.h"
#include "dev/process/attached_run.h"
#include "dev/process/console.h"
#include "dev/process/console_processor.h"

namespace fs = std::filesystem;
using varu::bench::best_ms;

namespace {

// A Paper console: plugin and world lines in colour, a warning in every 20
// lines, now and then an error with a stack trace.
void write_console(const fs::path& path, std::uint64_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::string chunk;
  std::uint64_t written = 0;
  for (std::uint64_t i = 0; written < bytes; ++i) {
    const auto t = fmt::format("{:02}:{:02}:{:02}", (i / 3600) % 24, (i / 60) % 60, i % 60);
    if (i % 20 == 7) {
      chunk = fmt::format("\x1b[33;1m[{} WARN]: [Demo] Task #{} for Demo v1.0 took {}ms\x1b[0m\n", t, i % 4000, i % 700);
    } else if (i % 200 == 113) {
      chunk = fmt::format(
          "\x1b[31;1m[{} ERROR]: Could not pass event PlayerMoveEvent to Demo v1.0\x1b[0m\n"
          "java.lang.IllegalStateException: bad state {}\n"
          "\tat com.example.demo.MoveListener.onMove(MoveListener.java:{})\n"
          "\tat org.bukkit.plugin.SimplePluginManager.callEvent(SimplePluginManager.java:600)\n"
          "\tat java.base/java.lang.Thread.run(Thread.java:833)\n",
          t, i % 9, i % 90);
    } else {
      chunk = fmt::format("\x1b[0m[{} INFO]: \x1b[32mPlayer{} \x1b[0mmoved to chunk [{}, {}] in world_{}\n", t, i % 50,
                          i % 1000, i % 777, i % 3);
    }
    out << chunk;
    written += chunk.size();
  }
}

// Our side: follower, processor, store and exception grouping; the lines
// the processor stored.
std::uint64_t read_console(const fs::path& folder) {
  using namespace varu::dev;
  LaunchPlan plan{.server_id = "bench", .ready = std::make_shared<const re2::RE2>("Done \\(")};
  plan.seed.store = std::make_shared<ConsoleStore>();
  auto run = new_attached_run(plan, 0, "2026-12-27T10:00:00Z", std::chrono::steady_clock::now(), std::nullopt, false,
                              RunEnded{});
  std::atomic<std::uint64_t> published{0};
  RunEventSink sink = [&](RunEvent e) {
    if (const auto* l = std::get_if<LogEvent>(&e)) published += l->lines.size();
  };
  LineChannel channel(1);
  StopSignal ended;
  ended.set();
  std::thread follower([&] { follow_console_file(folder / "console.out", 0, false, channel, ended); });
  process_console_lines(*run, channel, sink);
  follower.join();
  return run->store->next_seq();
}

int run_peer(const fs::path& folder) {
  const std::string cmd = fmt::format(
      "sed -E 's/\\x1b\\[[0-9;]*m//g' '{}' | grep -cE '^\\[[0-9:.]+ (WARN|ERROR)' > '{}'",
      (folder / "console.out").string(), (folder / "peer.out").string());
  return std::system(cmd.c_str());
}

double peak_mib(const fs::path& folder) {
  return varu::bench::forked_peak_mib([&] { read_console(folder); });
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::max(4, std::atoi(argv[1])) : 128;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const fs::path root = fs::temp_directory_path() / fmt::format("varu-devconsole-bench-{}", ::getpid());
  const fs::path full = root / "full", quarter = root / "quarter";
  fs::create_directories(full);
  fs::create_directories(quarter);
  write_console(quarter / "console.out", (mib << 20) / 4);
  // Peak memory while this process is still small (children are forked from it).
  const double peak_quarter = peak_mib(quarter);
  write_console(full / "console.out", mib << 20);
  const double peak_full = peak_mib(full);

  std::uint64_t lines = 0;
  const double ours = best_ms(runs, [&] { lines = read_console(full); });
  const double peer = best_ms(runs, [&] { run_peer(full); });
  std::string counted;
  std::getline(std::ifstream(full / "peer.out"), counted);

  fmt::print("console: {} MiB, {} lines stored; the peer counted {} warnings and errors\n", mib, lines, counted);
  fmt::print("best of {}: follower and processor {:.0f} ms ({:.0f} MiB/s), sed | grep -c {:.0f} ms\n", runs, ours,
             static_cast<double>(mib) / (ours / 1000.0), peer);
  fmt::print("peak memory of our side: {:.1f} MiB over {} MiB, {:.1f} MiB over {} MiB (goal: flat)\n", peak_quarter,
             mib / 4, peak_full, mib);
  varu::bench::report_flat_memory("devconsole: peak memory, whole size against a quarter, MiB", peak_quarter,
                                  peak_full);
  varu::bench::report(fmt::format("devconsole: ours / peer, {} MiB", mib), ours, peer, 1.5);
  fmt::print("ratio: {:.2f} (goal <= 1.5)\n", ours / peer);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
