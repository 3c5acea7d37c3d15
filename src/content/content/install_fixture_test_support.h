// Test fixtures for installs against the fake Modrinth and its file host:
// the services an install uses and jars built on the spot and served as
// version files; then the same with an instance to install into and a task
// to report to.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "content/content/install.h"
#include "content/content/install_test_support.h"
#include "content/content/jar_test_support.h"
#include "content/content/target.h"
#include "content/modrinth/modrinth_test_support.h"
#include "core/task.h"

namespace varu::content::testing {

class CdnInstallTest : public ModrinthTest {
 protected:
  FakeCdn cdn;
  InstallServices services{client_, std::make_shared<core::Downloader>(quick_downloader()), &cdn.endpoints};

  // The bytes of a jar of `entries`, built in a scratch file of its own.
  std::string scratch_jar(const std::vector<ZipEntry>& entries) {
    return jar_bytes(dir_.path() / ("scratch" + std::to_string(jars_++) + ".jar"), entries);
  }
  // The file record of a jar of `entries` that the file host serves as `<id>.jar`.
  nlohmann::json serve_jar(const std::string& id, const std::vector<ZipEntry>& entries) {
    return cdn.serve({.filename = id + ".jar", .bytes = scratch_jar(entries)});
  }

 private:
  int jars_ = 0;
};

// Instance "i" of Fabric 1.20.1 (with `loader_version`) in the data folder.
class InstanceInstallTest : public CdnInstallTest {
 protected:
  explicit InstanceInstallTest(std::optional<std::string> loader_version = std::nullopt,
                               std::string task_name = "install")
      : target(
            icon_cache_dir(core::Paths{dir_.path()}, "i", "1.20.1", game::Loader::Fabric, std::move(loader_version))),
        task(core::create_detached_task(std::move(task_name))) {}

  ContentTarget target;
  core::StartedTask task;

  std::filesystem::path mods() const { return target.game_dir / "mods"; }
};

}  // namespace varu::content::testing
