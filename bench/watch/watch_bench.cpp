// The deploy-on-change watch of a project with a build command over a
// generated project: FILES source files, 40 to a folder under src/, beside a
// build folder and a .gradle folder.
//
//   ours:  the project watch (inotify on every folder, 300 ms quiet);
//   peer:  the look it replaced, reproduced here: every file's stamp each
//          second (the first 20,000 in walk order), a change deployed once
//          one more look finds it unchanged.
//
// For each: the process's CPU time while nothing changes for IDLE seconds
// (as % of one core), then CHANGES rewrites of a source file, each timed
// from the write to the deploy call (median). Prints both and the ratios.
//
//   varu_watch_bench [FILES] [IDLE_SECONDS] [CHANGES]   (default 20000 60 5)
#include <sys/resource.h>

#include <fmt/format.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "bench/report.h"
#include "bench/timing.h"
#include "bench/watch/watch_bench_support.h"
#include "core/async/runtime.h"
#include "core/async/wait.h"
#include "core/ignore.h"
#include "core/util/fs.h"
#include "dev/manager/project_watch.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using varu::bench::cpu_seconds;
using varu::bench::ms_since;
using varu::bench::write_file;

namespace {

struct SourceStamp {
  std::string path;
  varu::core::FileStamp stamp;
  bool operator==(const SourceStamp&) const = default;
};

// The look the watch replaced: hidden names, jars and the output folder
// left out, at most 20,000 files in walk order.
std::vector<SourceStamp> source_stamps(const fs::path& project, const fs::path& output) {
  static constexpr std::size_t kMostFiles = 20000;
  std::vector<SourceStamp> out;
  std::vector<fs::path> folders{project};
  while (!folders.empty() && out.size() < kMostFiles) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    for (const auto& entry : varu::core::list_folder(folder).entries) {
      const fs::path& p = entry.path();
      const std::string name = p.filename().string();
      if (name.starts_with('.')) continue;
      std::error_code ec;
      if (fs::is_directory(entry.symlink_status(ec))) {
        if (p != output) folders.push_back(p);
        continue;
      }
      if (varu::base::lower_ascii(name).ends_with(".jar")) continue;
      if (auto stamp = varu::core::file_stamp(p)) out.push_back(SourceStamp{.path = p.string(), .stamp = *stamp});
    }
  }
  return out;
}

void look_every_second(const fs::path& root, const fs::path& output, const varu::core::async::CancelToken& token,
                       const std::function<void()>& deploy) {
  auto pause = [&] { return varu::core::async::sleep_for(1s, token).has_value(); };
  std::vector<SourceStamp> last = source_stamps(root, output);
  while (pause()) {
    std::vector<SourceStamp> now = source_stamps(root, output);
    if (now == last) continue;
    while (true) {
      if (!pause()) return;
      std::vector<SourceStamp> again = source_stamps(root, output);
      if (again == now) break;
      now = std::move(again);
    }
    deploy();
    last = source_stamps(root, output);
  }
}

struct Figures {
  double idle_cpu_percent = 0;
  double change_ms = 0;
};

// Runs `watch` (given the deploy call and a token) over the project: idle
// CPU, then the changes.
Figures measure(const fs::path& root, int files, int idle_seconds, int changes,
                const std::function<void(const std::function<void()>&, const varu::core::async::CancelToken&)>& watch,
                std::chrono::milliseconds settle) {
  std::mutex mutex;
  std::condition_variable cv;
  int deploys = 0;
  auto deploy = [&] {
    std::lock_guard lock(mutex);
    ++deploys;
    cv.notify_all();
  };
  varu::core::async::CancelToken token;
  auto task = varu::core::async::spawn_blocking([&] { watch(deploy, token); });
  // The first look or the watches set up, then the idle time.
  varu::core::async::sleep_for(3s);
  const auto idle_start = varu::bench::Clock::now();
  const double cpu_start = cpu_seconds();
  varu::core::async::sleep_for(std::chrono::seconds(idle_seconds));
  Figures f;
  f.idle_cpu_percent = 100.0 * (cpu_seconds() - cpu_start) / (ms_since(idle_start) / 1000.0);

  std::vector<double> ms;
  for (int i = 0; i < changes; ++i) {
    const int n = (i * 7919 + 13) % files;
    const fs::path file = root / "src" / fmt::format("p{}", n / 40) / fmt::format("F{}.java", n);
    std::unique_lock lock(mutex);
    const int before = deploys;
    lock.unlock();
    const auto start = varu::bench::Clock::now();
    write_file(file, fmt::format("class F{} {{ int v{}; }}\n", n, i));
    lock.lock();
    if (!cv.wait_for(lock, 30s, [&] { return deploys > before; })) {
      fmt::print(stderr, "no deploy within 30 s of change {}\n", i);
      ms.push_back(NAN);
      continue;
    }
    ms.push_back(ms_since(start));
    lock.unlock();
    // The watch takes the state after its deploy before the next change.
    varu::core::async::sleep_for(settle);
  }
  f.change_ms = varu::bench::median(ms);
  token.cancel();
  varu::core::ignore(task.join(varu::core::async::Until::forever()), "the watch ends on its token");
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int idle = argc > 2 ? std::atoi(argv[2]) : 60;
  const int changes = argc > 3 ? std::atoi(argv[3]) : 5;
  const fs::path root = fs::temp_directory_path() / fmt::format("varu-watch-bench-{}", ::getpid());
  for (int n = 0; n < files; ++n) {
    write_file(root / "src" / fmt::format("p{}", n / 40) / fmt::format("F{}.java", n),
               fmt::format("class F{} {{}}\n", n));
  }
  for (int n = 0; n < 200; ++n) write_file(root / "build" / "classes" / fmt::format("F{}.class", n), "c");
  for (int n = 0; n < 200; ++n) write_file(root / ".gradle" / fmt::format("c{}.bin", n), "g");
  const fs::path output = root / "build";
  fmt::print("project: {} files in {} folders, idle {} s, {} changes\n", files, files / 40 + 2, idle, changes);

  const Figures ours = measure(
      root, files, idle, changes,
      [&](const std::function<void()>& deploy, const varu::core::async::CancelToken& token) {
        const varu::dev::ProjectWatchOptions options{.root = root, .output = output};
        const varu::dev::ProjectWatchHooks hooks{.deploy = deploy};
        varu::dev::run_project_watch(options, hooks, token);
      },
      500ms);
  fmt::print("watch: idle CPU {:.3f} % of a core, change to deploy {:.0f} ms\n", ours.idle_cpu_percent, ours.change_ms);
  const Figures peer = measure(
      root, files, idle, changes,
      [&](const std::function<void()>& deploy, const varu::core::async::CancelToken& token) {
        look_every_second(root, output, token, deploy);
      },
      1500ms);
  fmt::print("look:  idle CPU {:.3f} % of a core, change to deploy {:.0f} ms\n", peer.idle_cpu_percent, peer.change_ms);

  std::error_code ec;
  fs::remove_all(root, ec);
  varu::bench::report("project watch idle CPU (% of a core) vs the look", ours.idle_cpu_percent, peer.idle_cpu_percent,
                      0.1);
  varu::bench::report("project watch change to deploy (ms) vs the look", ours.change_ms, peer.change_ms, 0.5);
  return 0;
}
