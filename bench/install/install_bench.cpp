// One install of a game version into a data folder through the install
// pipeline, as bench/install/run times it: the instance "bench" is created
// (vanilla, the given Java as its own) when the folder has none, then
// installed, on the blocking pool as the install task runs it; a second run
// into the same folder is the warm re-install. The time printed is that of
// the pipeline call alone, with the blocking pool's threads already started,
// as they are in the launcher. With --prepare it only lays out the data
// folder and creates the instance, as the launcher has done long before an
// install, so that a run script can do that outside its timed run.
//
//   varu_install_bench --data DIR --version ID --java PATH --concurrency N [--prepare]
//
// The service bases come from the VARU_*_URL variables.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <latch>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/async/runtime.h"
#include "core/download/batch.h"
#include "core/endpoints.h"
#include "core/http/factories.h"
#include "core/ignore.h"
#include "core/task.h"
#include "core/util/hash.h"
#include "core/util/paths.h"
#include "game/install/pipeline.h"
#include "game/instance/instance_config.h"
#include "game/java/probe.h"
#include "game/state/game.h"

using namespace varu;

namespace {

// The launcher's blocking pool has its threads long before an install: a
// fresh process starts as many here, before the clock, as an install of a
// recorded game keeps busy at once (the placed-file look-up's thread per CPU,
// up to sixteen, and a few for the work begun ahead), so their start is not
// timed as install work.
void start_blocking_threads(std::size_t n) {
  std::latch all_started(static_cast<std::ptrdiff_t>(n));
  std::vector<core::async::JoinHandle<void>> jobs;
  jobs.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    jobs.push_back(core::async::spawn_blocking([&all_started] { all_started.arrive_and_wait(); }));
  for (auto& job : jobs) core::ignore(job.join(core::async::Until::forever()), "only the threads' start matters");
}

}  // namespace

int main(int argc, char** argv) {
  std::string data, version, java_path;
  std::size_t concurrency = 24;
  bool prepare_only = false;
  for (int i = 1; i < argc; ++i) {
    const bool valued = i + 1 < argc;
    if (!std::strcmp(argv[i], "--prepare")) prepare_only = true;
    else if (valued && !std::strcmp(argv[i], "--data")) data = argv[++i];
    else if (valued && !std::strcmp(argv[i], "--version")) version = argv[++i];
    else if (valued && !std::strcmp(argv[i], "--java")) java_path = argv[++i];
    else if (valued && !std::strcmp(argv[i], "--concurrency")) concurrency = std::stoul(argv[++i]);
  }
  if (data.empty() || version.empty() || java_path.empty()) {
    std::fprintf(stderr, "usage: %s --data DIR --version ID --java PATH [--concurrency N] [--prepare]\n", argv[0]);
    return 2;
  }
  core::Paths paths{data};
  if (auto made = core::ensure_data_layout(paths); !made) {
    std::fprintf(stderr, "%s\n", made.error().to_string().c_str());
    return 1;
  }
  if (!std::filesystem::exists(paths.instance_dir("bench") / "instance.json")) {
    auto config = game::new_instance_config("bench", version);
    config.settings.java_path = java_path;
    if (auto written = game::write_config_blocking(paths, "bench", config); !written) {
      std::fprintf(stderr, "%s\n", written.error().to_string().c_str());
      return 1;
    }
  }
  if (prepare_only) return 0;
  auto http = core::http_new(paths);
  if (!http) {
    std::fprintf(stderr, "%s\n", http.error().to_string().c_str());
    return 1;
  }
  core::DownloadPolicy policy;
  policy.concurrency = concurrency;
  core::Downloader downloader(http->client, policy);
  game::java::ProbeCache probes(paths.cache_dir() / "java-probes.json");

  game::InstallServices services;
  services.http = &*http;
  services.downloader = &downloader;
  services.endpoints = core::Endpoints::process();
  services.loaders = game::LoaderSources::from(*http, services.endpoints);
  services.java_urls = game::java::JavaSourceUrls::defaults();
  services.probes = &probes;
  auto state = game::Game::create(game::GameOptions{.paths = paths});

  // The crypto library loads its digests on first use, half a millisecond
  // the launcher spends long before any install: spent here before the
  // clock starts, as the HTTP client's set-up is.
  (void)core::sha1_hex("");
  start_blocking_threads(24);

  // On the blocking pool, as the install task runs it (its blocking steps
  // then run in place rather than being handed to the pool and awaited).
  auto task = core::create_detached_task("bench");
  auto job = core::async::spawn_blocking([&] {
    const auto start = std::chrono::steady_clock::now();
    auto installed = game::install_game(state, services, task.handle, "bench", false);
    return std::pair(std::move(installed), std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  });
  auto joined = job.join(core::async::Until::forever());
  if (!joined) {
    std::fprintf(stderr, "install failed: the install job ended early\n");
    return 1;
  }
  auto& [installed, secs] = *joined;
  if (!installed) {
    std::fprintf(stderr, "install failed: %s\n", installed.error().to_string().c_str());
    return 1;
  }
  std::printf("installed %s: %llu files, %llu bytes, %.4f s\n", version.c_str(),
              static_cast<unsigned long long>(installed->stamp.files),
              static_cast<unsigned long long>(installed->stamp.bytes), secs);
  return 0;
}
