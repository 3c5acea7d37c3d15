// Test fixture of the content commands: the command fixture with the
// loopback Modrinth managed as the content state, its file host, game
// services pointed at both and at a loopback Fabric meta service, and a
// Fabric 1.21 instance "f"; the tasks a
// test starts are waited for before it ends. The share-link commands'
// fixture adds the loopback share service, the links' state pointed at it
// and a usage reporter whose queue the tests read.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "app/commands/content/modrinth_command_test_support.h"
#include "app/commands/dispatch_test_support.h"
#include "app/service_api.h"
#include "content/content/install_test_support.h"
#include "content/content/open_target.h"
#include "content/modrinth/client.h"
#include "content/share/holders.h"
#include "content/share/records.h"
#include "core/http/factories.h"
#include "core/sys.h"
#include "core/task.h"
#include "core/telemetry/telemetry.h"
#include "online/share_links/share_test_support.h"
#include "tests/support/fake_loaders.h"
#include "tests/support/fake_modrinth.h"
#include "tests/support/fake_varu_service.h"
#include "tests/support/timeouts.h"

namespace varu::app::testing {

class ContentCommandFixture : public ModrinthCommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(serve_content(
        [this](core::Endpoints& e) { e.set(core::Endpoint::FabricMeta, loaders.server().url("/fabric")); }));
    add_instance("f", game::new_instance_config("f", "1.21", {.kind = game::Loader::Fabric}));
  }

  // Every task started here has ended before the fakes and the folder go.
  void TearDown() override {
    for (const auto& record : core::list_tasks(*core_->tasks())) ended(std::to_string(record.id));
  }

  // The record of task `id` once it has ended (bounded wait; null for a
  // task never registered).
  nlohmann::json ended(const std::string& id) {
    std::optional<core::TaskRecord> last;
    const auto find = [&] {
      last.reset();
      for (const auto& record : core::list_tasks(*core_->tasks()))
        if (std::to_string(record.id) == id) last = record;
      return last && last->state != core::TaskState::Running;
    };
    (void)varu::testing::eventually(find, varu::testing::timeouts::launcher());
    return last ? nlohmann::json::parse(core::write_task_record_json(*last).dump()) : nlohmann::json();
  }

  // The instance's folder of `sub` ("mods", "resourcepacks", ...).
  std::filesystem::path folder_of(const std::string& id, const std::string& sub = "mods") {
    return content_target(id).game_dir / sub;
  }
};

class ShareCommandFixture : public ContentCommandFixture {
 protected:
  void SetUp() override {
    ContentCommandFixture::SetUp();
    links = std::make_shared<ShareLinksState>(service_api_client(core::shared_http_client(), service.base()));
    links->telemetry = core::telemetry::usage_data_manager(dir / "usage", true, core::SystemSummary{}, nullptr);
    app.state().manage(links);
  }

  // The names of the usage events queued so far.
  std::vector<std::string> usage_events() const {
    return links->telemetry->with_state([&](auto& state) {
      std::vector<std::string> out;
      for (const auto& r : state.queue) out.push_back(r.name);
      return out;
    });
  }

  std::filesystem::path share_dir(const std::string& id) const { return content::instance_share_dir(paths, id); }

  void write_sent(const std::string& id, const std::string& code, const std::string& token = "tok") {
    ASSERT_TRUE(content::write_sent(share_dir(id), {.code = code, .url = "u", .edit_token = token, .version = 1}));
  }
  void write_received(const std::string& id, const std::string& code, std::uint64_t version = 1) {
    ASSERT_TRUE(
        content::write_received(share_dir(id), {.code = code, .version = version, .at = "2025-01-01T00:00:00Z"}));
  }

  varu::testing::FakeVaruService service;
  std::shared_ptr<ShareLinksState> links;
};

}  // namespace varu::app::testing
