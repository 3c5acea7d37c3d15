// The search and matching of a workspace deploy over a generated workspace:
// 200 projects, each with two built jars in build/libs (400), a
// node_modules tree of 150 files (30,000 in all) and a .gradle folder, a
// .git folder at the top, and 20 servers with 40 plugin jars each, 10 of
// them older copies of built plugins.
//
//   ours:  the deploy of the whole workspace as one project: its built jars
//          found and read (`find_built_jars` with the default globs), grouped
//          by plugin, then every server's plugins folder listed and each jar
//          there read and matched to the build (`match_workspace_jars`);
//   peer:  find ROOT -maxdepth 6 with node_modules, .gradle and .git pruned,
//          every *.jar found, then xargs -P8 unzip -p of each jar's four
//          descriptors.
//
// Both run once first for a warm cache, then alternately, best of 3 each.
// Prints both times and the ratio last (goal <= 1.0).
//
//   varu_deploy_bench [PROJECTS] [SERVERS] [JARS_PER_SERVER]   (default 200 20 40)
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bench/jar_files.h"
#include "bench/report.h"
#include "bench/timing.h"
#include "dev/deploy/built_jars.h"
#include "dev/deploy/plugin_folders.h"
#include "dev/deploy/workspace_build.h"
#include "game/zip_test_support.h"

namespace fs = std::filesystem;
using varu::bench::best_ms;
using varu::bench::write_file;
using varu::game::testing::ZipEntry;

namespace {

// A jar as a build leaves it: its descriptor and 30 classes of 1 KiB.
void write_jar(const fs::path& path, const ZipEntry& descriptor, std::mt19937_64& rng) {
  std::vector<ZipEntry> entries{descriptor};
  for (int i = 0; i < 30; ++i)
    entries.push_back({fmt::format("dev/example/C{}.class", i), varu::bench::random_bytes(rng, 1024), false});
  varu::game::testing::write_zip(path, entries);
}

ZipEntry plugin_yml(const std::string& name, const std::string& version) {
  return {"plugin.yml", fmt::format("name: {}\nversion: '{}'\nmain: dev.example.{}\n", name, version, name)};
}

ZipEntry fabric_mod_json(const std::string& id) {
  return {"fabric.mod.json", fmt::format(R"({{"schemaVersion": 1, "id": "{}", "version": "1.0"}})", id)};
}

}  // namespace

int main(int argc, char** argv) {
  const int projects_n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const int servers_n = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  const int jars_n = argc > 3 ? std::max(10, std::atoi(argv[3])) : 40;
  const int copies_n = std::min(10, projects_n);  // per server, older copies of built plugins

  const fs::path root = fs::temp_directory_path() / fmt::format("varu-deploy-bench-{}", ::getpid());
  auto fail = [&](const std::string& what) {
    fmt::print(stderr, "{}\n", what);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 1;
  };

  std::mt19937_64 rng(7);
  std::size_t node_files = 0;
  for (int p = 0; p < projects_n; ++p) {
    const fs::path project = root / "projects" / fmt::format("p{:03}", p);
    fs::create_directories(project / "build" / "libs");
    write_jar(project / "build" / "libs" / fmt::format("p{:03}-1.0.jar", p), plugin_yml(fmt::format("P{:03}", p), "1.0"),
              rng);
    write_jar(project / "build" / "libs" / fmt::format("p{:03}-client-1.0.jar", p),
              fabric_mod_json(fmt::format("p{:03}_client", p)), rng);
    for (int k = 0; k < 10; ++k) {
      const fs::path package = project / "node_modules" / fmt::format("pkg{}", k) / "lib";
      fs::create_directories(package);
      for (int f = 0; f < 15; ++f, ++node_files)
        if (!write_file(package / fmt::format("f{}.js", f), "module.exports = {};\n")) return fail("couldn't write");
    }
    fs::create_directories(project / ".gradle" / "8.10");
    for (int f = 0; f < 5; ++f)
      if (!write_file(project / ".gradle" / "8.10" / fmt::format("cache{}.bin", f), "gradle\n")) return fail("couldn't write");
  }
  fs::create_directories(root / ".git" / "objects");
  for (int f = 0; f < 200; ++f)
    if (!write_file(root / ".git" / "objects" / fmt::format("o{}", f), "object\n")) return fail("couldn't write");
  for (int s = 0; s < servers_n; ++s) {
    const fs::path server = root / "servers" / fmt::format("s{:02}", s);
    fs::create_directories(server / "plugins");
    if (!write_file(server / "server.properties", "server-port=25565\n")) return fail("couldn't write");
    for (int j = 0; j < jars_n; ++j) {
      if (j < copies_n) {
        const int p = (s * copies_n + j) % projects_n;
        write_jar(server / "plugins" / fmt::format("p{:03}-0.9.jar", p), plugin_yml(fmt::format("P{:03}", p), "0.9"), rng);
      } else {
        write_jar(server / "plugins" / fmt::format("Third{}-2.0.jar", j), plugin_yml(fmt::format("Third{}", j), "2.0"),
                  rng);
      }
    }
  }
  fmt::print("{} projects ({} built jars, {} node_modules files), {} servers with {} plugin jars each, under {}\n",
             projects_n, 2 * projects_n, node_files, servers_n, jars_n, root.string());

  auto project = varu::dev::resolve_deploy_project(varu::dev::DeploySpec{}, root, ".");
  if (!project) return fail(project.error().to_string());
  std::size_t built = 0;
  std::size_t placed = 0;
  auto ours = [&] {
    const std::vector<varu::dev::BuiltJar> jars =
        varu::dev::find_built_jars(project->dir, project->artifacts, project->ignore);
    const varu::dev::BuiltJarIndex index = varu::dev::group_plugin_jars(jars, {});
    std::vector<fs::path> candidates;
    // The servers lie in the workspace, so its held folder lists them all.
    const std::vector<varu::dev::DeployServer> no_servers;
    varu::dev::DeployFolders held(root, no_servers);
    for (const auto& server : fs::directory_iterator(root / "servers"))
      for (const auto& entry : varu::dev::list_plugin_folder(held, server.path() / "plugins"))
        candidates.push_back(entry.path);
    built = jars.size();
    placed = varu::dev::match_workspace_jars(candidates, index).size();
  };
  const std::string peer = fmt::format(
      "find '{}' -maxdepth 6 \\( -name node_modules -o -name .gradle -o -name .git \\) -prune -o -name '*.jar' -print0 "
      "| xargs -0 -P8 -I{{}} unzip -qq -p {{}} paper-plugin.yml plugin.yml velocity-plugin.json fabric.mod.json "
      ">/dev/null 2>&1",
      root.string());
  auto theirs = [&] { (void)!std::system(peer.c_str()); };

  ours();
  theirs();
  double best_ours = std::numeric_limits<double>::max();
  double best_theirs = std::numeric_limits<double>::max();
  for (int i = 0; i < 3; ++i) {
    best_ours = std::min(best_ours, best_ms(1, ours));
    best_theirs = std::min(best_theirs, best_ms(1, theirs));
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  const std::size_t want_placed = static_cast<std::size_t>(servers_n) * static_cast<std::size_t>(copies_n);
  if (built != static_cast<std::size_t>(2 * projects_n) || placed != want_placed)
    return fail(fmt::format("found {} built jars and {} placements, expected {} and {}", built, placed, 2 * projects_n,
                            want_placed));
  fmt::print("deploy search and match: {:8.1f} ms ({} built jars, {} placements)\n", best_ours, built, placed);
  fmt::print("find | xargs unzip -p:   {:8.1f} ms\n", best_theirs);
  varu::bench::report("deploy: search and match / find | unzip -p", best_ours, best_theirs, 1.0);
  fmt::print("ratio search and match / find | unzip: {:.3f} (goal <= 1.0)\n", best_ours / best_theirs);
  return 0;
}
