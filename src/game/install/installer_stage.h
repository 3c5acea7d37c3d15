// The Forge and NeoForge installer stage of an install: the installer jar
// brought into the library store (reused unless repairing, checked against
// its ".sha1" side file where there is one), read, checked to belong to the
// instance's Minecraft version, and the library files it carries copied into
// the store. Log target varu_game::forge::install.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/download/batch.h"
#include "core/error.h"
#include "core/task.h"
#include "core/util/paths.h"
#include "game/forge/data_values.h"
#include "game/forge/install_profile.h"
#include "game/forge/versions.h"
#include "game/meta/local_sources.h"

namespace varu::game {

struct ReadInstaller {
  forge::InstallerContents contents;  // its version document's carried libraries marked
  std::filesystem::path path;
  std::string sha1;  // lowercase hex
  std::map<std::string, forge::CarriedFile> carried;
  Loader loader = Loader::Forge;
};

struct InstallerStageInput {
  const core::Paths* paths = nullptr;
  const core::Downloader* downloader = nullptr;
  const LocalSources* sources = nullptr;
  const LoaderSources* loaders = nullptr;
  std::string game_version;
  std::string loader_version;
  forge::ForgeVersionEntry entry;
  bool repair = false;
};

// Runs the stage, reporting `downloadingInstaller` (only when it downloads)
// and `readingInstaller` on the task. An installer that can't be read is
// deleted and fails with `loader_installer_broken`; one for another Minecraft
// version fails so too and stays.
core::Result<ReadInstaller> run_installer_stage(const InstallerStageInput& input, const core::TaskHandle& task);

// Turns every library whose store path the installer carries into a file
// that is never downloaded: an artifact with that path, the carried SHA-1 and
// size, and the empty URL.
void mark_installer_libraries(std::vector<Library>& libraries,
                              const std::map<std::string, forge::CarriedFile>& carried);

}  // namespace varu::game
