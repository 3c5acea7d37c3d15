#include "app/commands/modpacks/share.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/commands/dispatch_test_support.h"
#include "game/instance/instance_config.h"
#include "game/logs/compressed_log.h"
#include "online/service_api.h"
#include "tests/support/fake_log_paste.h"
#include "tests/support/gzip.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;
using varu::testing::FakeLogPaste;

constexpr std::size_t kMib = 1024 * 1024;

class LogShareCommand : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    auto endpoints = core::Endpoints::builtin();
    endpoints.set(core::Endpoint::LogPaste, paste.base());
    app.state().manage(game_services(core_, endpoints));
    add_instance("a");
  }

  fs::path game_logs() const { return game::instance_game_dir(paths, "a") / "logs"; }

  testing::Reply share(const std::string& file) { return call("log_share", {{"instanceId", "a"}, {"file", file}}); }

  FakeLogPaste paste;
};

TEST_F(LogShareCommand, UploadsTheRedactedLogAndAnswersItsLink) {
  write_file(game_logs() / "latest.log",
             "[12:00:00] [main/INFO]: Setting user: Steve\n"
             "--accessToken eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.abcdefghijklmnop\n"
             "connecting to 192.168.1.20, mail steve@example.org\n");
  auto r = share("logs/latest.log");
  ASSERT_TRUE(r.ok) << r.text;
  ASSERT_EQ(paste.pastes().size(), 1u);
  EXPECT_EQ(r.value, paste.base() + "/p1");
  const auto sent = paste.pastes().front();
  EXPECT_EQ(sent.source, "Varu Launcher");
  EXPECT_EQ(sent.content,
            "[12:00:00] [main/INFO]: Setting user: Steve\n"
            "--accessToken <hidden>\n"
            "connecting to <ip>, mail <email>\n");
  const auto upload = paste.uploads().front();
  EXPECT_EQ(upload.method, "POST");
  EXPECT_EQ(upload.header("Content-Type"), "application/json");
  EXPECT_EQ(upload.body.find("\"content\""), 1u);  // {"content": …, "source": …}
}

TEST_F(LogShareCommand, ACompressedLogIsSentInflated) {
  write_file(game_logs() / "2024-05-01-1.log.gz", varu::testing::gzip("first\nsecond\n"));
  auto r = share("logs/2024-05-01-1.log.gz");
  ASSERT_TRUE(r.ok) << r.text;
  ASSERT_EQ(paste.pastes().size(), 1u);
  EXPECT_EQ(paste.pastes().front().content, "first\nsecond\n");
}

TEST_F(LogShareCommand, ANameThatIsNoLogIsRefusedBeforeAnyUpload) {
  write_file(game::instance_game_dir(paths, "a") / "options.txt", "fov:70\n");
  auto r = share("options.txt");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.code(), "invalid_input");
  EXPECT_EQ(r.value["message"], "\"options.txt\" isn't a log file of this instance.");
  // A listed name whose file isn't there is a read error.
  auto missing = share("logs/latest.log");
  ASSERT_FALSE(missing.ok);
  EXPECT_EQ(missing.code(), "io") << missing.text;
  EXPECT_TRUE(paste.uploads().empty());
}

TEST_F(LogShareCommand, AHugePlainLogSendsOnlyTheEndOfItsTail) {
  // 70 MiB of 1,000-byte lines: the upload is the log's last 10 MiB.
  fs::create_directories(game_logs());
  {
    std::ofstream out(game_logs() / "latest.log", std::ios::binary);
    std::string line(999, 'x');
    line += '\n';
    for (std::size_t i = 0; i < 70 * kMib / line.size(); ++i) {
      const std::string n = std::to_string(i);
      line.replace(0, n.size(), n);
      out << line;
    }
  }
  std::string whole;
  {
    std::ifstream in(game_logs() / "latest.log", std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto r = share("logs/latest.log");
  ASSERT_TRUE(r.ok) << r.text.substr(0, 300);
  ASSERT_EQ(paste.pastes().size(), 1u);
  const std::string sent = paste.pastes().front().content;
  EXPECT_EQ(sent.size(), 10 * kMib);
  EXPECT_TRUE(sent == std::string_view(whole).substr(whole.size() - 10 * kMib));
}

TEST_F(LogShareCommand, ACompressedLogPastItsInflateCapEndsWithTheMarkerLine) {
  std::string text;
  const std::string line = "[12:00:00] [Render thread/INFO]: the same line again\n";
  while (text.size() < 70 * kMib) text += line;
  write_file(game_logs() / "2024-05-01-2.log.gz", varu::testing::gzip(text));
  auto r = share("logs/2024-05-01-2.log.gz");
  ASSERT_TRUE(r.ok) << r.text.substr(0, 300);
  ASSERT_EQ(paste.pastes().size(), 1u);
  const std::string sent = paste.pastes().front().content;
  // The cap falls inside a line; the marker still comes on a line of its own.
  ASSERT_NE(game::logs::kTailInflateCap % line.size(), 0u);
  EXPECT_TRUE(sent.ends_with("\n" + game::logs::inflate_cap_marker(game::logs::kTailInflateCap)));
  EXPECT_LE(sent.size(), 10 * kMib);
}

TEST_F(LogShareCommand, AnswersThatGiveNoLinkFail) {
  write_file(game_logs() / "latest.log", "a line\n");
  const auto json = [](std::string body, int status = 200) {
    return varu::testing::Reply{.status = status, .body = std::move(body), .content_type = "application/json"};
  };
  struct Case {
    const char* what;
    varu::testing::Reply reply;
    std::string code;
    std::optional<std::string> detail;
  };
  const std::vector<Case> cases = {
      {"refused with a reason", json(R"({"success":false,"error":"too many pastes"})"), "share_failed",
       "too many pastes"},
      {"refused without one", json(R"({"success":false})"), "share_failed", std::nullopt},
      {"taken without a link", json(R"({"success":true,"id":"x"})"), "share_failed", std::nullopt},
      {"success twice", json(R"({"success":true,"success":true,"url":"http://127.0.0.1/x"})"), "json", std::nullopt},
      {"not an object", json("[1]"), "json", std::nullopt},
      {"broken", json(R"({"success":tr)"), "json", std::nullopt},
      {"a server error", json(R"({"success":false})", 503), "network", std::nullopt},
      {"an answer over 4 MiB",
       json(R"({"success":true,"url":"http://127.0.0.1/x","pad":")" + std::string(online::kServiceBodyLimit, 'p') +
            "\"}"),
       "invalid_data", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    paste.answer_with(c.reply);
    auto r = share("logs/latest.log");
    ASSERT_FALSE(r.ok) << r.text;
    EXPECT_EQ(r.code(), c.code) << r.text.substr(0, 300);
    if (c.code == "share_failed") {
      EXPECT_EQ(r.value["message"], "Varu's log service didn't take the log.");
      EXPECT_EQ(r.value["params"]["service"], "Varu's log service");
      if (c.detail) {
        EXPECT_EQ(r.value["detail"], *c.detail);
      } else {
        EXPECT_FALSE(r.value.contains("detail")) << r.text;
      }
    }
  }
  EXPECT_EQ(paste.uploads().size(), cases.size());
}

}  // namespace
}  // namespace varu::app
