// The reuse path of a prepared test-client template: its workspace names 20
// jars of 2 MiB and its Steward jar is 2 MiB, the page cache is warm and the
// loopback fakes answer the install check's revalidations with 304. Timed
// against `sha1sum` of the same 21 files in one run, best of 3 each; prints
// the ratio (goal: at most 1.5, since the reuse path also reads
// `templates.json` and `instance.json` and runs the install check).
//
//   varu_templates_bench [runs]
#include <stdlib.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/report.h"
#include "bench/timing.h"
#include "content/content/install_test_support.h"
#include "dev/templates/template_prepare.h"
#include "dev/templates/template_services.h"
#include "dev/templates/template_world_test_support.h"
#include "game/state/game.h"
#include "game/zip_test_support.h"
#include "tests/support/fake_modrinth.h"

namespace fs = std::filesystem;
using namespace varu;

namespace {

constexpr int kJars = 20;
constexpr std::size_t kJarBytes = 2u << 20;

std::string random_bytes(std::mt19937_64& random, std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    const std::uint64_t v = random();
    std::memcpy(out.data() + i, &v, 8);
  }
  return out;
}

std::string quoted(const fs::path& path) {
  std::string out = "'";
  for (const char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  varu::testing::FakeModrinth modrinth;
  dev::testing::TemplateWorld world(modrinth);
  const fs::path client = world.rig.dir / "client-source.jar";
  game::testing::write_zip(client, {{"version.json", R"({"id": "1.21.4", "world_version": 4189})"}});
  world.serve_fabric_game(varu::testing::TempDir::read(client));
  for (const char* slug : {"fabric-api", "fabric-language-kotlin"}) world.serve(slug);

  std::mt19937_64 random(7);
  std::vector<fs::path> files;
  dev::WorkspaceClientMods mods{.workspace_id = "bench", .workspace_name = "Bench"};
  for (int i = 0; i < kJars; ++i) {
    mods.jar_paths.push_back(
        world.rig.dir.write(fmt::format("work/build/libs/mod{}-1.0+1.21.4.jar", i), random_bytes(random, kJarBytes)));
    files.push_back(mods.jar_paths.back());
  }
  const fs::path steward =
      world.rig.dir.write("cache/steward-client-2.0+1.21.4.jar", random_bytes(random, kJarBytes));
  files.push_back(steward);

  const dev::GameServiceParts parts = world.service_parts();
  game::GameOptions options{.paths = world.rig.paths};
  options.settings = [java = world.rig.java] {
    core::Settings s;
    s.java_overrides[17] = java.string();
    s.java_overrides[21] = java.string();
    return s;
  };
  dev::wire_dev_game_options(options, parts);
  const auto services = dev::template_services_new(game::Game::create(std::move(options)), parts);
  const fs::path dev_dir = world.rig.paths.root / "dev";

  auto prepare = [&](bool want_fresh) {
    auto prepared = dev::prepare_client_template(*services, dev_dir, "1.21.4", steward, mods);
    if (!prepared || prepared->fresh != want_fresh) {
      fmt::print(stderr, "the preparation failed: {}\n",
                 prepared ? std::string(want_fresh ? "reused" : "prepared again") : prepared.error().to_string());
      std::exit(1);
    }
  };
  prepare(true);
  prepare(false);  // warms the page cache and the metadata cache

  std::string sha1sum = "sha1sum";
  for (const fs::path& f : files) sha1sum += " " + quoted(f);
  sha1sum += " >/dev/null";
  auto peer = [&] {
    if (std::system(sha1sum.c_str()) != 0) {
      fmt::print(stderr, "sha1sum failed\n");
      std::exit(1);
    }
  };
  peer();

  const double ours = bench::best_ms(runs, [&] { prepare(false); });
  const double reference = bench::best_ms(runs, peer);
  fmt::print("reuse of a template with {} workspace jars of {} MiB and a Steward jar, best of {}\n", kJars,
             kJarBytes >> 20, runs);
  fmt::print("reuse path: {:.1f} ms\n", ours);
  fmt::print("sha1sum:    {:.1f} ms\n", reference);
  bench::report("templates: reuse / sha1sum", ours, reference, 1.5);
  fmt::print("ratio reuse/sha1sum: {:.3f} (goal <= 1.5)\n", ours / reference);
  return 0;
}
