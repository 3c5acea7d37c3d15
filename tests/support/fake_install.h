// An install rig for tests: a temporary data folder with a game state, the
// fake metadata service on loopback, the HTTP context and downloader pointed
// at it, and a fake Java every instance is configured to use (so no Java
// runtime is planned).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/download/batch.h"
#include "core/http/factories.h"
#include "game/install/pipeline.h"
#include "game/instance/instance_config.h"
#include "game/java/probe.h"
#include "game/state/game.h"
#include "tests/support/fake_mojang.h"
#include "tests/support/temp_dir.h"

namespace varu::testing {

class InstallRig {
 public:
  InstallRig();

  TempDir dir;
  core::Paths paths{dir.path()};
  FakeMojang mojang;
  core::Http http;
  core::Downloader downloader;
  game::java::ProbeCache probes;
  std::shared_ptr<game::Game> game;
  game::InstallServices services;
  std::filesystem::path java;

  // Writes instances/<id>/instance.json for the version (and loader).
  void add_instance(const std::string& id, const std::string& version, game::InstanceLoader loader = {});
  // The rig's services for an install task (they live as long as the rig).
  std::shared_ptr<const game::InstallServices> install_services() const;
  // Runs the pipeline on a detached task of its own.
  core::Result<game::PreparedGame> install(const std::string& id, bool repair = false);
  // The files below `store/` now, relative to the data folder.
  std::size_t store_file_count() const;
};

}  // namespace varu::testing
