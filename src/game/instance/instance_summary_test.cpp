#include "game/instance/instance_summary.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <utility>

#include "core/json/sample_file_test_support.h"

namespace varu::game {
namespace {

// The summary as the front end gets it (a command's answer, two-space
// indented here, and the event's byte-ordered form) held to the committed
// bytes: a played, installed instance with its source and settings, and a
// bare one.
TEST(InstanceSummaryJson, WritesTheCommittedBytes) {
  InstanceSummary full;
  full.id = "survival";
  full.config = new_instance_config("Survival", "1.21.1", {Loader::Fabric, "0.16.9"});
  full.config.format_version = 3;
  full.config.created_at = "2026-03-04T05:06:07Z";
  full.config.icon = "grass";
  full.config.group = "Friends";
  full.config.source = SourceModrinth{"AANobbMI", "tFw0iWAk"};
  full.config.last_played_at = "2026-03-05T10:00:00Z";
  full.config.last_server = "play.example.org";
  full.config.playtime_seconds = 3600;
  full.config.settings.memory_mb = 4096;
  full.config.settings.resolution = core::Resolution{1280, 720};
  full.config.settings.env = std::vector<core::EnvVar>{{"A", "1"}};
  full.config.imported_from = ImportedFrom{"prism", "/p", "x", "/p/x", "2024-01-01T00:00:00Z"};
  full.icon_path = "/data/instances/survival/icon.png";
  full.installed = true;
  full.state = InstanceState::Running;
  full.game_dir = "/data/instances/survival/minecraft";

  InstanceSummary bare;
  bare.id = "bare";
  bare.config = new_instance_config("Bare", "1.8.9");
  bare.config.created_at = "";
  bare.game_dir = "/data/instances/bare/minecraft";

  const std::pair<const char*, InstanceSummary> cases[] = {
      {"src/game/instance/testdata/summary_full.json", full},
      {"src/game/instance/testdata/summary_bare.json", bare},
  };
  for (const auto& [file, summary] : cases) {
    const std::string text = summary_json(summary).dump(2) + "\n" + summaries_event_json({summary}).dump() + "\n";
    EXPECT_EQ(core::json::testing::committed_sample(file, text), text) << file;
  }
}

}  // namespace
}  // namespace varu::game
