#include "app/commands/dev/mcp_token_seen.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/command_table.h"
#include "app/commands/command_test_support.h"
#include "app/commands/dev/dev_state.h"
#include "app/core_state.h"
#include "app/dev_host/host_client.h"
#include "core/util/fs.h"
#include "core/util/socket_owner.h"
#include "dev/records/settings.h"
#include "tests/support/fake_host.h"
#include "tests/support/temp_dir.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;

std::string kept(const std::filesystem::path& file) { return core::read_whole_file(file).value_or("(none)"); }

TEST(McpTokenSeen, KeepsTheFingerprintOfTheTokenSeenAndSaysAChangeUntilItIsAccepted) {
  varu::testing::TempDir dir;
  const auto file = mcp_token_seen_file(dir.path());
  const std::string old_fp = mcp_token_fingerprint("old-token-1111");
  EXPECT_EQ(old_fp.size(), 64u);

  // The first token ever seen is no change, and it is kept (its hash, not it).
  EXPECT_EQ(note_mcp_token(file, "old-token-1111", false), false);
  EXPECT_EQ(kept(file), old_fp + "\n");
  EXPECT_EQ(kept(file).find("old-token"), std::string::npos);
  EXPECT_EQ(note_mcp_token(file, "old-token-1111", false), false);

  // A new token (a later start of the window, the host replaced meanwhile)
  // is a change, said again at each look until the user deals with it.
  EXPECT_EQ(note_mcp_token(file, "new-token-2222", false), true);
  EXPECT_EQ(kept(file), old_fp + "\n");
  EXPECT_EQ(note_mcp_token(file, "new-token-2222", false), true);
  EXPECT_EQ(note_mcp_token(file, "new-token-2222", true), true);
  EXPECT_EQ(kept(file), mcp_token_fingerprint("new-token-2222") + "\n");
  EXPECT_EQ(note_mcp_token(file, "new-token-2222", false), false);
}

// Window sessions one after another, each step a token shown: a token is
// said as replacing the one kept only when it comes from a host with
// another pid, or when the user didn't set it. The user's own token on the
// same host is kept as seen at once.
TEST(McpTokenSeen, OnlyAnotherHostOrATokenTheUserDidntSetReplacesTheOneSeen) {
  varu::testing::TempDir dir;
  const auto file = mcp_token_seen_file(dir.path());
  const auto line = [](std::string_view token, std::string_view pid) {
    return mcp_token_fingerprint(token) + (pid.empty() ? "" : " " + std::string(pid)) + "\n";
  };
  struct Step {
    std::string what;
    std::string token;
    bool accept;
    McpTokenSight sight;
    bool replaced;
    std::string kept;
  };
  const Step steps[] = {
      {"first seen", "generated-aaaa", false, {100, false}, false, line("generated-aaaa", "100")},
      {"the user sets a token", "users-token-1111", false, {100, true}, false, line("users-token-1111", "100")},
      {"the window again, same host", "users-token-1111", false, {100, true}, false, line("users-token-1111", "100")},
      {"a host with another pid", "generated-bbbb", false, {200, false}, true, line("users-token-1111", "100")},
      {"said until dealt with", "generated-bbbb", false, {200, false}, true, line("users-token-1111", "100")},
      {"dealt with", "generated-bbbb", true, {200, false}, true, line("generated-bbbb", "200")},
      {"seen", "generated-bbbb", false, {200, false}, false, line("generated-bbbb", "200")},
      {"not the user's", "generated-cccc", false, {200, false}, true, line("generated-bbbb", "200")},
      {"dealt with", "generated-cccc", true, {200, false}, true, line("generated-cccc", "200")},
      {"the user's, another host", "users-token-2222", false, {300, true}, true, line("generated-cccc", "200")},
      {"dealt with", "users-token-2222", true, {300, true}, true, line("users-token-2222", "300")},
      {"same token, new host", "users-token-2222", false, {400, true}, false, line("users-token-2222", "400")},
      {"no host known", "users-token-2222", false, {std::nullopt, true}, false, line("users-token-2222", "400")},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(note_mcp_token(file, s.token, s.accept, s.sight), s.replaced) << s.what;
    EXPECT_EQ(kept(file), s.kept) << s.what;
  }

  // A file of the fingerprint alone (as earlier versions wrote it) knows no
  // host: the user's own new token replaces nothing.
  ASSERT_TRUE(core::write_atomic(file, line("generated-dddd", "")));
  EXPECT_EQ(note_mcp_token(file, "users-token-3333", false, {500, true}), false);
  EXPECT_EQ(kept(file), line("users-token-3333", "500"));
  ASSERT_TRUE(core::write_atomic(file, line("generated-dddd", "")));
  EXPECT_EQ(note_mcp_token(file, "generated-eeee", false, {500, false}), true);
}

TEST(McpTokenSeen, AFileThatHoldsNoFingerprintIsNoneKept) {
  varu::testing::TempDir dir;
  const auto file = mcp_token_seen_file(dir.path());
  const std::string fingerprint = mcp_token_fingerprint("old");
  const std::vector<std::string> junks = {"",
                                          "not a hash\n",
                                          std::string(64, 'Z'),
                                          std::string(300, 'a'),
                                          fingerprint + " x\n",
                                          fingerprint + " 0\n",
                                          fingerprint + " -1\n",
                                          fingerprint + " 12 13\n",
                                          fingerprint + " \n"};
  for (const auto& junk : junks) {
    ASSERT_TRUE(core::write_atomic(file, junk));
    EXPECT_EQ(note_mcp_token(file, "tok", false), false) << junk;
    EXPECT_EQ(kept(file), mcp_token_fingerprint("tok") + "\n") << junk;
  }
}

// A window session: its own application and host client, as a window
// opened again has, on the data folder `root`.
struct Window {
  explicit Window(const std::filesystem::path& root) {
    app.state().manage(std::make_shared<CoreState>(root, core::Http{core::shared_http_client(), root},
                                                   core::DownloadPolicy{}, nullptr, nullptr, core::Settings{}));
    app.state().manage(std::make_shared<DevState>(
        new_host_client(root / "dev", HostLaunch{"/bin/false", {}}, HostWaits{.start = std::chrono::seconds(2)},
                        [](std::uint16_t port, pid_t) { return core::loopback_port_owner(port, ::getpid()); })));
  }
  // `dev_mcp_token_seen`'s answer for `token`.
  std::string seen(const std::string& token) {
    auto out = testing::call_command(app, command_table(), "dev_mcp_token_seen", {{"token", token}});
    return out ? *out : testing::code_of(out);
  }
  desktop::App app{desktop::AppConfig{}, nullptr};
};

// The command learns the host and the user's token itself, from the dev
// host that answers and the dev settings: the window opened again on the
// same host with the token the user set says nothing; a host with another
// pid is a replacement.
TEST(McpTokenSeen, TheCommandTellsTheUsersTokenOnTheSameHostFromAReplacedHost) {
  varu::testing::TempDir dir;
  const fs::path dev = dir / "dev";
  fs::create_directories(dev);
  const std::string host_token(64, 'd');
  varu::testing::FakeHost first{host_token, [] { return std::uint32_t{4242}; }};
  ASSERT_TRUE(first.announce(dev, 4242));
  {
    Window window(dir.path());
    EXPECT_EQ(window.seen("generated-token-one"), "false");
    // The user sets a token: the host serves it and keeps it in its settings.
    ASSERT_TRUE(dev::write_dev_settings(dev::DevSettings{.mcp_token = "users-own-token-1234"}, dev));
    EXPECT_EQ(window.seen("users-own-token-1234"), "false");
  }
  {
    Window again(dir.path());
    EXPECT_EQ(again.seen("users-own-token-1234"), "false");
  }
  varu::testing::FakeHost second{host_token, [] { return std::uint32_t{4343}; }};
  ASSERT_TRUE(second.announce(dev, 4343));
  ASSERT_TRUE(dev::write_dev_settings(dev::DevSettings{}, dev));
  {
    Window replaced(dir.path());
    EXPECT_EQ(replaced.seen("generated-token-two"), "true");
  }
}

}  // namespace
}  // namespace varu::app
