// One install of a pack file into an empty game folder with
// `read_modpack_checked` (its files downloaded with their digests, then its
// overrides written), on the blocking pool as the install task runs it.
// Prints the install's own time.
//
//   varu_mrpack_bench --pack PATH --game DIR --concurrency N
//
// Modrinth's file host comes from VARU_MODRINTH_CDN_URL (the loopback server).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "content/mrpack/install.h"
#include "core/async/runtime.h"
#include "core/download/batch.h"
#include "core/endpoints.h"
#include "core/http/factories.h"
#include "core/task.h"
#include "core/util/hash.h"

using namespace varu;

int main(int argc, char** argv) {
  std::string pack, game;
  std::size_t concurrency = 24;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--pack"))
      pack = argv[i + 1];
    else if (!std::strcmp(argv[i], "--game"))
      game = argv[i + 1];
    else if (!std::strcmp(argv[i], "--concurrency"))
      concurrency = std::stoul(argv[i + 1]);
  }
  if (pack.empty() || game.empty()) {
    std::fprintf(stderr, "usage: %s --pack PATH --game DIR [--concurrency N]\n", argv[0]);
    return 2;
  }
  auto client = core::http_client_or_error();
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().to_string().c_str());
    return 1;
  }
  core::DownloadPolicy policy;
  policy.concurrency = concurrency;
  content::InstallServices services;
  services.downloads = std::make_shared<core::Downloader>(*client, policy);
  services.endpoints = &core::Endpoints::process();
  (void)core::sha1_hex("");  // the hashing library's set-up, as the launcher has done long before

  auto task = core::create_detached_task("bench");
  auto job = core::async::spawn_blocking([&] {
    const auto start = std::chrono::steady_clock::now();
    auto installed = content::read_modpack_checked(services, pack, game, task.handle,
                                                   content::InstallOptions{.from_modrinth = true});
    return std::pair(std::move(installed),
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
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
  std::printf("installed %zu files and %zu overrides, %.4f s\n", installed->files.size(), installed->overrides.size(),
              secs);
  return 0;
}
