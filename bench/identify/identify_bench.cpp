// Identification of one mods folder of generated jars (1,000 by default, each
// 1 MiB), timed in one run against the two coreutils digests of the same
// files:
//
//   launcher: content identification of the folder, its index current from
//             a listing (metadata read, no hashes), against a loopback fake
//             of Modrinth that answers at once: both digests of every jar in
//             one pass, two lookups by hash and one projects request;
//   peers:    find mods -name '*.jar' -print0 | xargs -0 -n 50 -P8 sha1sum,
//             then the same with sha512sum.
//
// Every file is read once before each of the three runs of each side, so all
// see the same warm page cache; the best run counts. Prints the times and
// launcher / (sha1sum + sha512sum) (goal <= 1.1: both sides compute the same
// two digests, the launcher reads each file once instead of twice). Refuses
// to run with less than 3 GiB of memory available.
//
//   varu_identify_bench [jars]
#include <unistd.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/jar_files.h"
#include "bench/report.h"
#include "bench/timing.h"
#include "content/content/identify.h"
#include "content/content/listing.h"
#include "content/modrinth/client.h"
#include "core/http/factories.h"
#include "core/util/hash.h"
#include "tests/support/fake_modrinth.h"

namespace fs = std::filesystem;
using varu::bench::best_ms;
using varu::bench::best_of_three;
using varu::bench::random_bytes;
using varu::bench::read_all;
namespace content = varu::content;

namespace {

// MemAvailable of /proc/meminfo in bytes; 0 when it can't be read.
std::uint64_t available_memory() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  while (in >> key >> kib >> unit)
    if (key == "MemAvailable:") return kib * 1024;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr std::uint64_t kNeeded = 3ull << 30;
  if (const std::uint64_t free = available_memory(); free < kNeeded) {
    fmt::print(stderr, "refusing to run: {} MiB of memory available, 3072 MiB needed\n", free >> 20);
    return 2;
  }
  const int jars = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
  const fs::path root = fs::temp_directory_path() / fmt::format("varu-identify-bench-{}", ::getpid());
  const content::ContentTarget target =
      content::icon_cache_dir(varu::core::Paths{root}, "bench", "1.20.1", varu::game::Loader::Fabric, std::nullopt);
  const fs::path mods = target.game_dir / "mods";
  fs::create_directories(mods);

  // Every jar is known to the fake, all of one project.
  varu::testing::FakeModrinth fake;
  fake.add_project("P", "bench", R"({"id":"P","slug":"bench","title":"Bench"})");
  std::mt19937_64 rng(42);
  std::vector<std::string> hashes;
  for (int i = 0; i < jars; ++i) {
    const std::string bytes = random_bytes(rng, 1u << 20);
    std::ofstream(mods / fmt::format("mod{}.jar", i), std::ios::binary) << bytes;
    hashes.push_back(varu::core::sha1_hex(bytes));
  }
  fake.add_version("V", R"({"id":"V","project_id":"P","version_number":"1","date_published":"2024-01-01T00:00:00Z"})",
                   hashes);
  auto client = content::modrinth_client_with_base(varu::core::shared_http_client(), fake.v2());
  if (!client) {
    fmt::print(stderr, "no client: {}\n", client.error().to_string());
    return 1;
  }

  // The index current from a listing: metadata read, no hashes.
  const fs::path index = content::content_index_path(target.meta_dir);
  if (auto listed = content::content_list(target, content::ContentFolder::Mods); !listed) {
    fmt::print(stderr, "listing failed: {}\n", listed.error().to_string());
    return 1;
  }
  const fs::path listed_index = root / "listed.json";
  fs::copy_file(index, listed_index);

  bool failed = false;
  const double ours = best_of_three(mods, [&] {
    fs::copy_file(listed_index, index, fs::copy_options::overwrite_existing);
    content::modrinth_cache_reset(**client);
    fake.server().clear_requests();
    if (auto done = content::content_identify(target, **client, {content::ContentFolder::Mods}); !done) {
      fmt::print(stderr, "identification failed: {}\n", done.error().to_string());
      failed = true;
    }
  });
  const std::size_t requests = fake.total_requests();
  const auto peer = [&](const char* tool) {
    const std::string command = fmt::format(
        "cd '{}' && find mods -name '*.jar' -print0 | xargs -0 -n 50 -P8 {} > /dev/null", target.game_dir.string(), tool);
    return best_of_three(mods, [&] { (void)!std::system(command.c_str()); });
  };
  const double sha1 = peer("sha1sum");
  const double sha512 = peer("sha512sum");

  fmt::print("{} jars of 1 MiB, {} requests per identification\n", jars, requests);
  fmt::print("identification:      {:8.1f} ms\n", ours);
  fmt::print("sha1sum:             {:8.1f} ms\n", sha1);
  fmt::print("sha512sum:           {:8.1f} ms\n", sha512);
  varu::bench::report("identify: identification / (sha1sum + sha512sum)", ours, sha1 + sha512, 1.1);
  fmt::print("ratio identification / (sha1sum + sha512sum): {:.3f} (goal <= 1.1)\n", ours / (sha1 + sha512));
  std::error_code ec;
  fs::remove_all(root, ec);
  return failed ? 1 : 0;
}
