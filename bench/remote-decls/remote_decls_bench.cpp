// Reads the declarations of every jar of a list with the remote jar reader,
// 8 at once as the resolver does, into an empty declaration cache; prints
// the count, the mods found, the wall time and the peak resident memory.
//
//   varu_remote_decls_bench LIST BASE_URL CACHE_DIR
//
// LIST holds one jar per line: "relative/path size sha1". BASE_URL stands
// for Modrinth's file host (plain http on loopback).

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/report.h"
#include "content/content/declared_remote.h"
#include "content/util/parallel_map.h"
#include "core/download/batch.h"
#include "core/http/factories.h"
#include "core/util/url_join.h"

using namespace varu;

namespace {

int run(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s LIST BASE_URL CACHE_DIR\n", argv[0]);
    return 2;
  }
  std::ifstream list(argv[1]);
  const std::string base = argv[2];
  std::vector<content::VersionFile> files;
  std::string line;
  while (std::getline(list, line)) {
    std::istringstream in(line);
    std::string rel, sha1;
    std::uint64_t size = 0;
    if (!(in >> rel >> size >> sha1)) continue;
    content::VersionFile f;
    f.url = core::url_join(base, rel);
    f.filename = rel;
    f.size = size;
    f.hashes.sha1 = sha1;
    files.push_back(std::move(f));
  }
  auto client = core::http_client_or_error();
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().to_string().c_str());
    return 1;
  }
  core::Endpoints endpoints = core::Endpoints::builtin();
  endpoints.set(core::Endpoint::ModrinthCdn, base);
  content::DeclarationContext context;
  context.folder = std::filesystem::path(argv[3]) / "mod-decls";
  context.family = content::LoaderFamily::Fabric;
  context.http = *client;
  context.downloads = std::make_shared<core::Downloader>(*client);

  std::atomic<std::size_t> failed{0};
  const auto start = std::chrono::steady_clock::now();
  const auto read = content::parallel_map(
      files,
      [&](const content::VersionFile& f) -> std::size_t {
        auto declared = content::declared_read_jar(context, f, {}, endpoints);
        if (!declared) {
          std::fprintf(stderr, "%s: %s\n", f.url.c_str(), declared.error().to_string().c_str());
          ++failed;
          return 0;
        }
        return declared->mods.size();
      },
      8);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::size_t mods = 0;
  for (std::size_t n : read) mods += n;
  // The line ends with the peak memory, written by the parent.
  std::printf("jars %zu mods %zu failed %zu time %.3f s", files.size(), mods, failed.load(), secs);
  return failed == 0 && mods == files.size() ? 0 : 1;
}

}  // namespace

// The work runs in a child so that its peak memory is its own, read by wait4.
int main(int argc, char** argv) {
  return varu::bench::run_printing_peak([&] { return run(argc, argv); });
}
