/*
 * Drives the transport end to end against a fake Discord that listens on a socket in a temporary
 * folder. The fixture points `XDG_RUNTIME_DIR` at that folder, so `find_discord_socket` runs its
 * real search there. `connect` chains search, handshake and `DiscordConnection`; a test then gives
 * the fake text commands and checks the reader's events, or the frames the fake recorded, which it
 * looks up by opcode. Refusals that yield no event are checked through the captured log.
 */
#include "online/presence/ipc.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

#include "online/presence/fake_discord_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::online {
namespace {

using testing::FakeDiscord;
using testing::ScopedEnv;

// The next reader event, waiting (bounded) on the wake. The count of
// signals is read before the look at the events: the reader queues an event,
// then signals, so one queued after the look moves the count on.
std::optional<ReaderEvent> next_event(DiscordConnection& c, PresenceWake& wake) {
  // The end is fixed once, so signals that bring no event can't stretch the wait.
  const auto end = std::chrono::steady_clock::now() + varu::testing::timeouts::event();
  for (;;) {
    std::unique_lock lock(wake.mutex);
    const auto seen = wake.signals;
    lock.unlock();
    if (auto e = c.events().try_receive()) return e;
    lock.lock();
    // A signal that came after the unlock has already moved the count past `seen`, so this returns
    // at once and the loop looks again. A time-out gives nothing, which the callers' ASSERT_TRUE
    // reports.
    if (!wake.cv.wait_until(lock, end, [&] { return wake.signals != seen; })) return std::nullopt;
  }
}

class DiscordIpcTest : public ::testing::Test {
 protected:
  // Must stay the first member: `runtime` reads its path, and members are initialised in the order
  // of declaration.
  varu::testing::TempDir dir;
  ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().c_str()};
  // The three fallback variables are unset so that the caller's own environment can't change the
  // base folder that CandidateOrder expects.
  ScopedEnv tmpdir{"TMPDIR", nullptr};
  ScopedEnv tmp{"TMP", nullptr};
  ScopedEnv temp{"TEMP", nullptr};
  const std::string app_id = "123456789012345678";

  // A ready connection to a fake at the first candidate.
  std::unique_ptr<DiscordConnection> connect(FakeDiscord&, const std::shared_ptr<PresenceWake>& wake) {
    // EXPECT is used here because the ASSERT macros return without a value and so need a void
    // function. The null result lets the caller's ASSERT_TRUE stop the test.
    auto stream = find_discord_socket();
    EXPECT_TRUE(stream);
    if (!stream) return nullptr;
    EXPECT_EQ(discord_handshake(*stream, app_id).kind, HandshakeOutcome::Kind::Ready);
    return std::make_unique<DiscordConnection>(std::move(*stream), wake);
  }
};

// Five places are tried for each N, so the index is 5 * N + place: 5 is N = 1 in the base itself,
// and 49 is N = 9 in the fifth place.
TEST_F(DiscordIpcTest, CandidateOrder) {
  auto c = discord_socket_candidates();
  ASSERT_EQ(c.size(), 50u);
  EXPECT_EQ(c[0], dir.path() / "discord-ipc-0");
  EXPECT_EQ(c[1], dir.path() / "app/com.discordapp.Discord/discord-ipc-0");
  EXPECT_EQ(c[5], dir.path() / "discord-ipc-1");
  EXPECT_EQ(c[49], dir.path() / "snap.discord-canary/discord-ipc-9");
  {
    // An empty variable counts as not set, so the search base moves on to `TMPDIR`.
    ScopedEnv empty("XDG_RUNTIME_DIR", "");
    ScopedEnv other("TMPDIR", "/var/empty-tmp");
    EXPECT_EQ(discord_socket_candidates()[0], std::filesystem::path("/var/empty-tmp/discord-ipc-0"));
  }
  // `TMPDIR` must be unset again after the block above; only with all four variables missing is
  // "/tmp" the base.
  ScopedEnv none("XDG_RUNTIME_DIR", nullptr);
  EXPECT_EQ(discord_socket_candidates()[0], std::filesystem::path("/tmp/discord-ipc-0"));
  EXPECT_EQ(discord_socket_candidates()[49], std::filesystem::path("/tmp/snap.discord-canary/discord-ipc-9"));
}

// The first candidate exists but can't be connected to. The search has to log it and go on to the
// second, where the fake listens.
TEST_F(DiscordIpcTest, SearchPassesARegularFileAndHandshakes) {
  varu::testing::LogCapture log(dir, "varu_online::presence=debug");
  dir.write("discord-ipc-0", "not a socket");
  FakeDiscord fake(dir / "app/com.discordapp.Discord/discord-ipc-0", dir / "fake");
  auto stream = find_discord_socket();
  ASSERT_TRUE(stream);
  EXPECT_EQ(log.count("Discord socket " + (dir / "discord-ipc-0").string() + " refused: "), 1u);
  EXPECT_EQ(discord_handshake(*stream, app_id).kind, HandshakeOutcome::Kind::Ready);
  // Waits for the fake to record the handshake; without it `frames(0)[0]` could index an empty
  // list.
  ASSERT_TRUE(fake.await_count(0, 1));
  EXPECT_EQ(fake.frames(0)[0].payload, R"({"v":1,"client_id":"123456789012345678"})");
}

TEST_F(DiscordIpcTest, HandshakeRefusedOrUnanswered) {
  {
    FakeDiscord fake(dir / "discord-ipc-0", dir / "closing", "close");
    auto stream = find_discord_socket();
    ASSERT_TRUE(stream);
    const auto outcome = discord_handshake(*stream, app_id);
    EXPECT_EQ(outcome.kind, HandshakeOutcome::Kind::Refused);
    EXPECT_EQ(outcome.text, "4000 Invalid Client ID");
  }
  // The file of a Unix socket outlives the socket, and a bind to an existing path fails, so the
  // path is cleared for the second fake.
  std::filesystem::remove(dir / "discord-ipc-0");
  FakeDiscord silent(dir / "discord-ipc-0", dir / "silent", "silent");
  auto stream = find_discord_socket();
  ASSERT_TRUE(stream);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(discord_handshake(*stream, app_id).kind, HandshakeOutcome::Kind::Failed);
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound, 100 ms under the default limit of 3000 ms, shows that the handshake waited
  // for a reply and did not fail at once.
  EXPECT_GE(took, std::chrono::milliseconds(2900));
  EXPECT_LT(took, std::chrono::seconds(3) + varu::testing::timeouts::event()) << "the handshake outlived its limit";
}

TEST_F(DiscordIpcTest, ReaderEvents) {
  varu::testing::LogCapture log(dir, "varu_online::presence=debug");
  FakeDiscord fake(dir / "discord-ipc-0", dir / "fake");
  auto wake = std::make_shared<PresenceWake>();
  auto c = connect(fake, wake);
  ASSERT_TRUE(c);

  EXPECT_EQ(fake.command("ping 00ff7b7d"), "ok");
  auto e = next_event(*c, *wake);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, ReaderEvent::Kind::Ping);
  // The payload comes back byte for byte, though it isn't valid UTF-8. The explicit length 4 keeps
  // the string from ending at its leading zero byte.
  EXPECT_EQ(e->data, std::string("\x00\xff{}", 4));
  fake.command("ping");
  e = next_event(*c, *wake);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, ReaderEvent::Kind::Ping);
  EXPECT_EQ(e->data, "");

  // Refusals and text that isn't JSON send nothing; the stream stays up.
  fake.command("error");
  fake.command("error-nodata");
  fake.command("garbage");
  // This ping is a marker. Events keep the order of the frames, so if it is the next event, the
  // three frames before it queued nothing, and both log lines can be counted.
  fake.command("ping 01");
  e = next_event(*c, *wake);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->data, "\x01");
  EXPECT_EQ(log.count("Discord refused an activity: \"bad activity\""), 1u);
  EXPECT_EQ(log.count("Discord refused an activity: null"), 1u);

  const nlohmann::json close = {{"code", 4000}, {"message", "bye now"}};
  // The fake takes payloads in hex, which carries the space in the message through the command
  // line.
  fake.command("close " + [&] {
    std::string hex;
    for (unsigned char ch : close.dump()) hex += fmt::format("{:02x}", ch);
    return hex;
  }());
  e = next_event(*c, *wake);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, ReaderEvent::Kind::Closed);
  EXPECT_EQ(e->data, "4000 bye now");
}

TEST_F(DiscordIpcTest, CloseWithoutPayloadAndOversizedFrames) {
  FakeDiscord fake(dir / "discord-ipc-0", dir / "fake");
  auto wake = std::make_shared<PresenceWake>();
  {
    auto c = connect(fake, wake);
    ASSERT_TRUE(c);
    fake.command("close");
    // With no payload there is neither a code nor a message, hence "null" and the fallback
    // "closed".
    auto e = next_event(*c, *wake);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->data, "null closed");
  }
  auto c = connect(fake, wake);
  ASSERT_TRUE(c);
  fake.command("oversize");
  auto e = next_event(*c, *wake);
  ASSERT_TRUE(e);
  // An oversized frame ends the stream as an I/O error, so it is reported as Lost with the error's
  // text, not as Closed.
  EXPECT_EQ(e->kind, ReaderEvent::Kind::Lost);
  EXPECT_NE(e->data.find("Discord IPC frame too large"), std::string::npos);
}

TEST_F(DiscordIpcTest, ActivityFrame) {
  FakeDiscord fake(dir / "discord-ipc-0", dir / "fake");
  auto wake = std::make_shared<PresenceWake>();
  auto c = connect(fake, wake);
  ASSERT_TRUE(c);
  ASSERT_TRUE(send_activity(*c, nlohmann::json{{"type", 0}, {"details", "x"}}));
  ASSERT_TRUE(send_activity(*c, nullptr));
  ASSERT_TRUE(fake.await_count(1, 2));
  const auto frames = fake.frames(1);
  // The keys are in alphabetical order because nlohmann::json keeps objects sorted by default. In
  // the nonce, the 4 is the UUID version and [89ab] its variant.
  const std::regex shape(
      R"(\{"args":\{"activity":\{"details":"x","type":0\},"pid":\d+\},"cmd":"SET_ACTIVITY",)"
      R"("nonce":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"\})");
  EXPECT_TRUE(std::regex_match(frames[0].payload, shape)) << frames[0].payload;
  // A cleared activity is still sent as a key with the value null. The pid is this process's own,
  // since the connection lives in the test.
  EXPECT_NE(frames[1].payload.find(R"({"args":{"activity":null,"pid":)" + std::to_string(::getpid()) + "}"),
            std::string::npos);
}

TEST_F(DiscordIpcTest, ASocketOfAnotherUserIsPassedOver) {
  if (::getuid() != 0 || std::system("command -v setpriv >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs root and setpriv to run the fake as another user";
  varu::testing::LogCapture log(dir, "varu_online::presence=debug");
  // User 65534 has to create its socket and files in folders that root made, so both are opened to
  // everyone.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  std::filesystem::create_directories(dir / "fake");
  std::filesystem::permissions(dir / "fake", std::filesystem::perms::all);
  FakeDiscord fake(dir / "discord-ipc-0", dir / "fake", "ready",
                   {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  // No other candidate exists, so passing over this one leaves nothing. The log line then shows
  // that the peer check refused it and not a failed connect.
  EXPECT_FALSE(find_discord_socket());
  EXPECT_EQ(log.count("refused: its peer runs as another user"), 1u);
}

}  // namespace
}  // namespace varu::online
