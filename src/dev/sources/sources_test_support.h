// Test bench of server sources and creation: a dev manager in a temporary
// data folder whose outside services are the loopback fakes (Fill, GitHub,
// Modrinth, Mojang, Fabric meta), a port probe the test may replace, a
// detached task to report on, and the inode of a file, to tell a hard link
// from a copy.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>

#include "core/command_error.h"
#include "core/http/factories.h"
#include "core/task.h"
#include "dev/machine/port_probe.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/dev_net.h"
#include "dev/workspace/workspace_services.h"
#include "tests/support/fake_fill.h"
#include "tests/support/fake_github.h"
#include "tests/support/fake_loaders.h"
#include "tests/support/fake_modrinth.h"
#include "tests/support/fake_mojang.h"
#include "tests/support/temp_dir.h"

namespace varu::dev::testing {

// The file's inode number; 0 when it can't be read.
inline ino_t inode(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

class SourcesBench {
 public:
  SourcesBench() {
    core::DownloadPolicy policy;
    policy.attempts = 1;
    policy.base_delay = std::chrono::milliseconds(1);
    auto endpoints = core::Endpoints::builtin();
    endpoints.set(core::Endpoint::PapermcFill, fill.base())
        .set(core::Endpoint::GithubApi, github.base())
        .set(core::Endpoint::ModrinthApi, modrinth.api_root())
        .set(core::Endpoint::MojangMeta, mojang.base_url())
        .set(core::Endpoint::FabricMeta, loaders.server().url("/fabric"));
    auto opened = DevManager::open(
        dir.path() / "dev",
        with_workspaces({.net = std::make_shared<DevNet>(
             DevNet{core::Http{core::shared_http_client(), dir.path() / "meta"},
                    std::make_shared<core::Downloader>(core::shared_http_client(), policy), std::move(endpoints)}),
         .op_names = [this] { return op_names; },
         .port_probe = [this](std::uint16_t port) { return port_free ? port_free(port) : dev::port_is_free(port); }}));
    EXPECT_TRUE(opened) << opened.error().to_string();
    manager = std::move(*opened);
  }

  void settings(const nlohmann::ordered_json& patch) {
    auto r = update_dev_settings(*manager, patch);
    ASSERT_TRUE(r) << r.error().to_string();
  }

  std::filesystem::path dev_home() const { return manager->dev_home(); }
  std::string stage_code() const {
    auto record = core::snapshot(*task.task);
    return record.stage ? record.stage->code : "";
  }

  varu::testing::TempDir dir;
  varu::testing::FakeFill fill;
  varu::testing::FakeGithub github;
  varu::testing::FakeModrinth modrinth;
  varu::testing::FakeMojang mojang;
  varu::testing::FakeLoaders loaders;
  // What the manager's source of operator names gives (set before a
  // creation, not during one).
  std::vector<std::string> op_names;
  // Which ports new servers may take (set before a creation); empty: the
  // machine's free ports.
  std::function<bool(std::uint16_t)> port_free;
  std::unique_ptr<DevManager> manager;
  core::StartedTask task = core::create_detached_task("test");
};

// The user message of an error, for EXPECTs.
inline std::string message_of(const core::CoreError& e) { return core::error_user_message(e); }

}  // namespace varu::dev::testing
