// Adding files to an instance, timed from the call to the answer, against the
// coreutils doing the same copying and hashing:
//
//   launcher: the content_add_files command, sent through the real command
//             table with JSON arguments, of generated 1 MiB jars (200 by
//             default) into an empty Fabric instance: each file classified
//             and copied under the content lock, then identified (both
//             digests of every jar, one lookup by hash, one projects request)
//             against a loopback fake of Modrinth that answers at once;
//   peer:     cp of the same files into an empty folder, then sha1sum and
//             sha512sum of the copies.
//
// The picked files are read once before each side, so both see the same warm
// page cache; one run each. Prints the times and launcher / peer (goal <=
// 1.5).
//
//   varu_content_add_bench [jars]
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "app/background_jobs.h"
#include "app/commands/command_table.h"
#include "app/commands/dispatcher.h"
#include "app/core_state.h"
#include "app/game_wiring.h"
#include "bench/bridge_call.h"
#include "bench/jar_files.h"
#include "bench/report.h"
#include "bench/timing.h"
#include "content/content/install.h"
#include "content/modrinth/client.h"
#include "core/http/factories.h"
#include "core/util/hash.h"
#include "core/util/paths.h"
#include "game/install/pipeline.h"
#include "game/instance/instance_config.h"
#include "game/launch/launch.h"
#include "game/state/game.h"
#include "tests/support/fake_modrinth.h"

namespace fs = std::filesystem;
namespace app = varu::app;
namespace core = varu::core;
using varu::bench::Clock;
using varu::bench::ms_since;

int main(int argc, char** argv) {
  const int jars = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const fs::path root = fs::temp_directory_path() / fmt::format("varu-content-add-bench-{}", ::getpid());
  const fs::path data = root / "data";
  const fs::path picked = root / "picked";
  fs::create_directories(picked);
  const core::Paths paths{data};
  if (auto made = core::ensure_data_layout(paths); !made) {
    fmt::print(stderr, "no data folder: {}\n", made.error().to_string());
    return 1;
  }

  // Every jar is known to the fake, all of one project.
  varu::testing::FakeModrinth fake;
  fake.add_project("P", "bench", R"({"id":"P","slug":"bench","title":"Bench"})");
  std::mt19937_64 rng(7);
  nlohmann::json list = nlohmann::json::array();
  std::vector<std::string> hashes;
  for (int i = 0; i < jars; ++i) {
    const std::string bytes = varu::bench::random_bytes(rng, 1u << 20);
    const fs::path file = picked / fmt::format("mod{}.jar", i);
    std::ofstream(file, std::ios::binary) << bytes;
    list.push_back(file.string());
    hashes.push_back(core::sha1_hex(bytes));
  }
  fake.add_version("V", R"({"id":"V","project_id":"P","version_number":"1","date_published":"2024-01-01T00:00:00Z"})",
                   hashes);

  // The application's states on a desktop that isn't running, as the
  // launcher registers them.
  auto loaded = app::load_settings(data, std::make_shared<const app::AppEventSink>([](std::string_view, std::string) {}));
  if (!loaded) {
    fmt::print(stderr, "no settings: {}\n", loaded.error().to_string());
    return 1;
  }
  std::shared_ptr<app::CoreState> state = *loaded;
  varu::game::GameOptions options{.paths = paths};
  options.tasks = state->tasks();
  options.settings = [state] { return state->settings(); };
  auto game = varu::game::Game::create(std::move(options));
  auto client = varu::content::modrinth_client_with_base(core::shared_http_client(), fake.v2());
  if (!client) {
    fmt::print(stderr, "no client: {}\n", client.error().to_string());
    return 1;
  }
  varu::desktop::App desktop{varu::desktop::AppConfig{}, nullptr};
  desktop.state().manage(state);
  desktop.state().manage(game);
  desktop.state().manage(*client);
  desktop.state().manage(app::game_services(state, core::Endpoints::builtin()));
  if (auto written = varu::game::write_config_blocking(
          paths, "bench", varu::game::new_instance_config("bench", "1.21", {.kind = varu::game::Loader::Fabric}));
      !written) {
    fmt::print(stderr, "no instance: {}\n", written.error().to_string());
    return 1;
  }

  const std::string args = nlohmann::json{{"instanceId", "bench"}, {"paths", list}}.dump();
  varu::bench::read_all(picked);
  const auto start = Clock::now();
  const varu::bench::Answer answer = varu::bench::send(desktop, "content_add_files", args);
  const double ours = ms_since(start);
  const auto added = nlohmann::json::parse(answer.json, nullptr, false);
  const bool failed = !answer.ok || !added.is_object() || added["added"].size() != static_cast<std::size_t>(jars) ||
                      fake.count("/v2/version_files") == 0;
  if (failed) fmt::print(stderr, "content_add_files didn't add and identify every jar: {}\n", answer.json);

  const fs::path copies = root / "copies";
  fs::create_directories(copies);
  const std::string peer_command =
      fmt::format("cp '{}'/*.jar '{}' && cd '{}' && sha1sum *.jar > /dev/null && sha512sum *.jar > /dev/null",
                  picked.string(), copies.string(), copies.string());
  varu::bench::read_all(picked);
  const auto peer_start = Clock::now();
  const int peer_status = std::system(peer_command.c_str());
  const double peer = ms_since(peer_start);

  fmt::print("{} jars of 1 MiB, {} Modrinth requests\n", jars, fake.total_requests());
  fmt::print("content_add_files:            {:8.1f} ms\n", ours);
  fmt::print("cp, sha1sum, sha512sum:       {:8.1f} ms\n", peer);
  varu::bench::report("content-add: content_add_files / cp + sha1sum + sha512sum", ours, peer, 1.5);
  fmt::print("ratio content_add_files / peer: {:.3f} (goal <= 1.5)\n", ours / peer);
  std::error_code ec;
  fs::remove_all(root, ec);
  return failed || peer_status != 0 ? 1 : 0;
}
