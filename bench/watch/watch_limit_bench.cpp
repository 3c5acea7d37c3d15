// The deploy-on-change watch past the watch limit: a generated project of
// FOLDERS folders (100 to a parent folder), FILES files in each, and room
// for BUDGET folder watches, far fewer than the tree has (as a lowered or
// used-up inotify limit gives). LAYOUT `tree` puts the folders under src/;
// `sources` puts them under run/ (a game's run folder, as a mod project's
// is) beside a Gradle project's own: build.gradle, settings.gradle and
// src/main/java with 120 package folders of 10 files, and resources.
//
// Measures the process's CPU time while nothing changes for IDLE seconds
// (as % of one core), then the time from a change to the deploy call for a
// file in the project's own folder (watched whatever the budget) and for
// CHANGES files spread over the tree (most of them in folders left
// unwatched), each the median; with `sources`, also for CHANGES saves in
// the package folders and one of build.gradle.
//
//   varu_watch_limit_bench [FOLDERS] [FILES] [BUDGET] [IDLE_SECONDS] [CHANGES] [LAYOUT]
//   (default 500 40 100 30 3 tree: 20,000 files)
#include <sys/resource.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bench/report.h"
#include "bench/timing.h"
#include "bench/watch/watch_bench_support.h"
#include "core/async/runtime.h"
#include "core/async/wait.h"
#include "core/ignore.h"
#include "dev/manager/project_watch.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using varu::bench::cpu_seconds;
using varu::bench::ms_since;
using varu::bench::write_file;

namespace {

// The package folders of the `sources` layout.
constexpr int kPackages = 120;

fs::path folder_of(const fs::path& root, const std::string& layout, int n) {
  return root / (layout == "sources" ? "run" : "src") / fmt::format("g{}", n / 100) / fmt::format("p{}", n);
}

fs::path package_of(const fs::path& root, int n) {
  return root / "src" / "main" / "java" / "com" / "example" / fmt::format("m{}", n / 10) / fmt::format("k{}", n);
}

// The watch over the project, its deploys counted.
struct Run {
  std::mutex mutex;
  std::condition_variable cv;
  int deploys = 0;
  bool noted = false;

  // Waits (at most `bound`) for a deploy after the `before`th.
  bool wait_deploy(int before, std::chrono::seconds bound) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, bound, [&] { return deploys > before; });
  }
  int deploys_now() {
    std::lock_guard lock(mutex);
    return deploys;
  }

  // Rewrites `file` and gives the milliseconds until its deploy, NaN past
  // two minutes.
  double change(const fs::path& file, int i) {
    const int before = deploys_now();
    const auto start = varu::bench::Clock::now();
    write_file(file, fmt::format("class F {{ int v{}; }}\n", i));
    if (!wait_deploy(before, 120s)) {
      fmt::print(stderr, "no deploy within 120 s of a change of {}\n", file.string());
      return NAN;
    }
    const double ms = ms_since(start);
    // The watch takes the state after its deploy before the next change:
    // on a large tree past the limit that is a look over the unwatched
    // folders, a second or more on a loaded machine, and what is written
    // meanwhile counts as the deploy's own doing.
    varu::core::async::sleep_for(3s);
    return ms;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int folders = argc > 1 ? std::atoi(argv[1]) : 500;
  const int files = argc > 2 ? std::atoi(argv[2]) : 40;
  const int budget = argc > 3 ? std::atoi(argv[3]) : 100;
  const int idle = argc > 4 ? std::atoi(argv[4]) : 30;
  const int changes = argc > 5 ? std::atoi(argv[5]) : 3;
  const std::string layout = argc > 6 ? argv[6] : "tree";
  if (layout != "tree" && layout != "sources") {
    fmt::print(stderr, "LAYOUT is tree or sources, not {}\n", layout);
    return 2;
  }
  const fs::path root = fs::temp_directory_path() / fmt::format("varu-watch-limit-bench-{}", ::getpid());
  for (int n = 0; n < folders; ++n) {
    const fs::path folder = folder_of(root, layout, n);
    fs::create_directories(folder);
    for (int f = 0; f < files; ++f) write_file(folder / fmt::format("F{}.java", f), "class F {}\n");
  }
  write_file(root / "Top.java", "class Top {}\n");
  if (layout == "sources") {
    write_file(root / "build.gradle", "plugins { id 'java' }\n");
    write_file(root / "settings.gradle", "rootProject.name = 'bench'\n");
    for (int n = 0; n < kPackages; ++n) {
      for (int f = 0; f < 10; ++f) write_file(package_of(root, n) / fmt::format("C{}.java", f), "class C {}\n");
    }
    for (int n = 0; n < 30; ++n) {
      write_file(root / "src" / "main" / "resources" / "assets" / fmt::format("a{}", n) / "lang.json", "{}\n");
    }
  }
  for (int n = 0; n < 200; ++n) write_file(root / "build" / "classes" / fmt::format("F{}.class", n), "c");
  fmt::print("project ({}): {} folders of {} files ({} files), {} folder watches, idle {} s, {} changes\n", layout,
             folders, files, folders * files, budget, idle, changes);

  Run run;
  const varu::dev::ProjectWatchOptions options{
      .root = root, .output = root / "build", .most_watches = static_cast<std::size_t>(budget)};
  const varu::dev::ProjectWatchHooks hooks{
      .deploy =
          [&] {
            std::lock_guard lock(run.mutex);
            ++run.deploys;
            run.cv.notify_all();
          },
      .noted =
          [&](const varu::dev::ProjectWatchNote&) {
            std::lock_guard lock(run.mutex);
            run.noted = true;
            run.cv.notify_all();
          },
  };
  varu::core::async::CancelToken token;
  const auto setup_start = varu::bench::Clock::now();
  auto task = varu::core::async::spawn_blocking([&] { varu::dev::run_project_watch(options, hooks, token); });
  {
    std::unique_lock lock(run.mutex);
    run.cv.wait(lock, [&] { return run.noted; });
  }
  const double setup_ms = ms_since(setup_start);
  // The watch's first looks, then the idle time.
  varu::core::async::sleep_for(3s);
  const auto idle_start = varu::bench::Clock::now();
  const double cpu_start = cpu_seconds();
  varu::core::async::sleep_for(std::chrono::seconds(idle));
  const double idle_cpu = 100.0 * (cpu_seconds() - cpu_start) / (ms_since(idle_start) / 1000.0);
  fmt::print("set up in {:.0f} ms; idle CPU {:.3f} % of a core\n", setup_ms, idle_cpu);

  const double top_ms = run.change(root / "Top.java", 0);
  std::vector<double> deep;
  for (int i = 0; i < changes; ++i) {
    const int n = (i * 7919 + 13) % folders;
    const double ms = run.change(folder_of(root, layout, n) / fmt::format("F{}.java", i % files), i + 1);
    if (std::isfinite(ms)) deep.push_back(ms);  // a missed one is said above
  }
  const double deep_ms = varu::bench::median(deep);
  fmt::print("change to deploy: {:.0f} ms in the project's folder, {:.0f} ms deep in the tree (median of {})\n", top_ms,
             deep_ms, deep.size());
  double source_ms = NAN;
  double build_file_ms = NAN;
  if (layout == "sources") {
    std::vector<double> sources;
    for (int i = 0; i < changes; ++i) {
      const int n = (i * 37 + 5) % kPackages;
      const double ms = run.change(package_of(root, n) / fmt::format("C{}.java", i % 10), 1000 + i);
      if (std::isfinite(ms)) sources.push_back(ms);
    }
    source_ms = varu::bench::median(sources);
    build_file_ms = run.change(root / "build.gradle", 2000);
    fmt::print("change to deploy: {:.0f} ms in a source folder (median of {}), {:.0f} ms of build.gradle\n", source_ms,
               sources.size(), build_file_ms);
  }
  token.cancel();
  varu::core::ignore(task.join(varu::core::async::Until::forever()), "the watch ends on its token");

  std::error_code ec;
  fs::remove_all(root, ec);
  const std::string size =
      fmt::format("{} folders{}, {} watches", folders, layout == "sources" ? " beside the sources" : "", budget);
  varu::bench::report_value(fmt::format("project watch past the limit idle CPU (% of a core), {}", size), idle_cpu,
                            1.0);
  varu::bench::report_value(fmt::format("project watch past the limit watched change to deploy (ms), {}", size), top_ms,
                            1000);
  if (layout == "sources") {
    varu::bench::report_value(
        fmt::format("project watch past the limit save in a source folder to deploy (ms), {}", size), source_ms, 3000);
    varu::bench::report_value(fmt::format("project watch past the limit save of build.gradle to deploy (ms), {}", size),
                              build_file_ms, 3000);
    varu::bench::report_value(
        fmt::format("project watch past the limit save in a looked-over folder to deploy (ms), {}", size), deep_ms,
        25000);
  }
  return 0;
}
