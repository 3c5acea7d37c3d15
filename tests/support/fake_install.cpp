/*
 * Sets up a complete install environment in a temporary folder, with the Mojang endpoints pointed
 * at a fake service. The constructor wires the services, add_instance writes an instance's config,
 * and install then runs the real install code on it.
 */
#include "tests/support/fake_install.h"

#include "core/task.h"
#include "core/util/paths.h"
#include "tests/support/fake_java.h"

namespace varu::testing {

namespace {

// A client of the rig's own, so its pooled connections close with the rig and
// the fake service stops without waiting for them.
core::HttpClient rig_client() {
  core::HttpClientConfig config;
  // A proxy set in the environment would otherwise be able to take the requests meant for the fake
  // service.
  config.env_proxies = false;
  config.connect_timeout = std::chrono::milliseconds(2000);
  return *core::HttpClient::build(config);
}

}  // namespace

InstallRig::InstallRig()
    : http{rig_client(), dir.path() / "meta"},
      downloader(http.client),
      probes(dir.path() / "cache/java-probes.json") {
  (void)core::ensure_data_layout(paths);
  game = game::Game::create(game::GameOptions{.paths = paths});
  // services points at the rig's own members, so the rig must stay where it was built.
  services.http = &http;
  services.downloader = &downloader;
  services.endpoints = core::Endpoints::builtin();
  services.endpoints.set(core::Endpoint::MojangMeta, mojang.base_url())
      .set(core::Endpoint::MojangLibraries, mojang.libraries_url())
      .set(core::Endpoint::MojangResources, mojang.assets_url());
  services.probes = &probes;
  java = write_fake_java(dir.path() / "jdk", {.spec_version = "21", .runtime_version = "21.0.3+9"});
}

void InstallRig::add_instance(const std::string& id, const std::string& version, game::InstanceLoader loader) {
  auto config = game::new_instance_config(id, version, std::move(loader));
  config.settings.java_path = java.string();
  (void)game::write_config_blocking(paths, id, config);
}

core::Result<game::PreparedGame> InstallRig::install(const std::string& id, bool repair) {
  auto task = core::create_detached_task("install");
  return game::install_game(game, services, task.handle, id, repair);
}

// The aliasing constructor with an empty owner gives a pointer that frees nothing and keeps
// nothing alive; the rig must outlive its users.
std::shared_ptr<const game::InstallServices> InstallRig::install_services() const {
  return {std::shared_ptr<void>(), &services};
}

// A missing store counts as 0, because the failed open yields the end iterator.
std::size_t InstallRig::store_file_count() const {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir.path() / "store", ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) ++n;
  return n;
}

}  // namespace varu::testing
