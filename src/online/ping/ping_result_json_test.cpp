#include "online/ping/ping_result_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <utility>

#include "core/json/sample_file_test_support.h"

namespace varu::online {
namespace {

// The `server_ping` answer held to the committed bytes: a server that
// answered everything (every motd style, a known protocol with its range),
// one with a version no game release speaks and no sample, and a failure.
TEST(PingResultJson, WritesTheCommittedBytes) {
  PingResult full{
      .address = "play.example.org",
      .online = true,
      .version = ServerVersion{"1.20.4", 765},
      .motd = std::vector<TextRun>{TextRun{.text = "Hi "}, TextRun{.text = "there",
                                                                   .color = "#ff5555",
                                                                   .bold = true,
                                                                   .italic = true,
                                                                   .underlined = true,
                                                                   .strikethrough = true,
                                                                   .obfuscated = true}},
      .favicon_data_url = "data:image/png;base64,iVBORw0KGgo=",
      .players = ServerPlayers{3, 20, std::vector<std::string>{"Steve", "Alex"}},
      .latency_ms = 42,
  };
  PingResult odd{.address = "odd.example.org:25570",
                 .online = true,
                 .version = ServerVersion{"Custom", 123456},
                 .players = ServerPlayers{0, 1, std::nullopt},
                 .latency_ms = 0};
  const std::pair<const char*, PingResult> cases[] = {
      {"src/online/ping/testdata/ping_result_full.json", full},
      {"src/online/ping/testdata/ping_result_odd_version.json", odd},
      {"src/online/ping/testdata/ping_result_failed.json", failure_ping_result("a b", PingFailure::InvalidAddress)},
  };
  for (const auto& [file, result] : cases) {
    const std::string text = ping_result_json(result).dump(2);
    EXPECT_EQ(core::json::testing::committed_sample(file, text), text) << file;
  }
}

}  // namespace
}  // namespace varu::online
