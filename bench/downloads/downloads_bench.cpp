// Downloads every file of a list with the batch downloader and prints the
// counts, the wall time and the peak resident memory of the process.
//
//   varu_downloads_bench LIST BASE_URL OUT_DIR CONCURRENCY
//
// LIST holds one file per line: "relative/path size sha1".

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "bench/report.h"
#include "core/download/batch.h"
#include "core/http/factories.h"
#include "core/task.h"
#include "core/util/url_join.h"

using namespace varu::core;

namespace {

int run(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s LIST BASE_URL OUT_DIR CONCURRENCY\n", argv[0]);
    return 2;
  }
  // The list is read whole with one read and cut by hand into items reserved
  // for every line: the process's own start is in the time the run script
  // takes, and stream parsing of 4,000 lines (a locale look-up and a path
  // split each), or reading them a character at a time, would be a good part
  // of it.
  std::string text;
  {
    std::ifstream list(argv[1], std::ios::binary | std::ios::ate);
    text.resize(static_cast<std::size_t>(std::max<std::streamoff>(list.tellg(), 0)));
    list.seekg(0);
    list.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(list.gcount()));
  }
  std::string base = argv[2];
  std::string out = argv[3];
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  std::vector<DownloadItem> items;
  items.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
    auto field = [&]() {
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      const std::size_t end = std::min(line.find(' '), line.size());
      std::string_view f = line.substr(0, end);
      line.remove_prefix(end);
      return f;
    };
    const std::string_view rel = field(), size_text = field(), sha1 = field();
    std::uint64_t size = 0;
    if (sha1.empty() || std::from_chars(size_text.data(), size_text.data() + size_text.size(), size).ec != std::errc())
      continue;
    DownloadItem item;
    item.size = size;
    item.urls = {url_join(base, rel)};
    item.dest.reserve(out.size() + 1 + rel.size());
    item.dest.append(out).append("/").append(rel);
    auto with_digest = download_expect_sha1(std::move(item), sha1);
    if (!with_digest) {
      std::fprintf(stderr, "%s\n", with_digest.error().to_string().c_str());
      return 2;
    }
    items.push_back(std::move(*with_digest));
  }
  auto client = http_client_or_error();
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().to_string().c_str());
    return 1;
  }
  DownloadPolicy policy;
  policy.concurrency = static_cast<std::size_t>(std::stoul(argv[4]));
  Downloader downloader(*client, policy);
  auto task = create_detached_task("bench");
  std::size_t count = items.size();
  auto start = std::chrono::steady_clock::now();
  auto stats = download_batch(downloader, std::move(items), task.handle, false);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!stats) {
    std::fprintf(stderr, "batch failed: %s\n", stats.error().to_string().c_str());
    return 1;
  }
  // The line ends with the peak memory, written by the parent.
  std::printf("files %zu downloaded %llu bytes %llu time %.3f s", count,
              static_cast<unsigned long long>(stats->downloaded), static_cast<unsigned long long>(stats->bytes), secs);
  return stats->downloaded == count ? 0 : 1;
}

}  // namespace

// The work runs in a child so that its peak memory is its own, read by wait4.
int main(int argc, char** argv) {
  return varu::bench::run_printing_peak([&] { return run(argc, argv); });
}
