// The stand-in game the test-client tests start: FakeClient with its
// stand-in Steward client mod, against the fake dev server's game port and
// its stand-in Velocity proxy, all real processes on loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "core/util/child_process.h"
#include "core/util/spawn.h"
#include "dev/clients/connection.h"
#include "dev/clients/frame_reader.h"
#include "dev/mcp/steward.h"
#include "tests/support/fake_dev_server.h"
#include "tests/support/fake_game.h"
#include "tests/support/fake_java.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
namespace timeouts = testing::timeouts;

// A Java child in a process group of its own, its output in `log`, its
// standard input a pipe; the group is killed at the end.
class JavaChild {
 public:
  // A pipe or process that can't be made fails the test but doesn't throw: `child_` stays empty,
  // `pid()` gives 0 and `wait_end()` gives no status.
  JavaChild(const fs::path& dir, std::vector<std::string> args) {
    auto pipe = base::make_pipe();
    EXPECT_TRUE(pipe);
    if (!pipe) return;
    // The write end is kept for `command` and holds the child's standard input open. The read end
    // is needed just until the child has started and goes with the local `pipe`.
    input_ = std::move(pipe->write);
    // Output and errors share this one file, emptied at each start, so a failed assertion can
    // print everything the child said.
    const base::UniqueFd out(::open((dir / "console.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    // A JVM takes extra options from these variables, so a developer's own settings could change
    // how the child behaves. `own_group` makes the child's pid its group id, which the kill by
    // negative pid relies on.
    core::SpawnSpec spec{.env = core::environment_without({"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS"}),
                         .work_dir = dir,
                         .stdin_fd = pipe->read.get(),
                         .stdout_fd = out.get(),
                         .stderr_fd = out.get(),
                         .own_group = true};
    spec.argv.push_back(testing::system_jdk_java()->string());
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    auto started = core::ChildProcess::start(spec);
    EXPECT_TRUE(started) << started.error().message();
    if (started) child_.emplace(std::move(*started));
  }
  // The negative pid signals the whole group, so processes the child started end too. The wait
  // afterwards collects the child, so it doesn't stay behind as a zombie.
  ~JavaChild() {
    if (!child_) return;
    ::kill(-child_->pid(), SIGKILL);
    (void)wait_end();
  }

  // 0 means the child never started.
  pid_t pid() const { return child_ ? child_->pid() : 0; }
  // The newline ends the command for a reader that takes its input line by line. A short write
  // fails the test instead of being continued.
  void command(const std::string& line) {
    const std::string text = line + "\n";
    EXPECT_EQ(::write(input_.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // The wait status once the child ended within the process bound.
  std::optional<int> wait_end() {
    if (!child_) return std::nullopt;
    // One deadline bounds the whole loop, however often the wait returns early. The status is
    // polled before the clock is looked at, so a child that ends during the last wait is still
    // collected.
    const auto deadline = std::chrono::steady_clock::now() + timeouts::process();
    std::optional<int> status;
    while (!(status = child_->try_wait()) && std::chrono::steady_clock::now() < deadline)
      child_->wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    return status;
  }

 private:
  // Empty when the start failed; `pid`, `wait_end` and the destructor check for that first.
  std::optional<core::ChildProcess> child_;
  base::UniqueFd input_;
};

// One running server with its folder and port. It owns the process, so the server is killed when
// the run goes out of scope and must be kept in a variable for as long as clients need it.
struct FakeServerRun {
  fs::path dir;
  std::uint16_t port = 0;
  std::unique_ptr<JavaChild> java;

  // Reads the whole file anew at each call, which lets `logged` see lines as they are added.
  std::string log() const { return TempDir::read(dir / "logs" / "latest.log"); }
  // Waits until the text is in the log or the process bound passes. A line written before the call
  // counts too, so two calls in a row don't prove the order of their lines.
  bool logged(const std::string& text) const {
    return testing::eventually([&] { return log().find(text) != std::string::npos; }, timeouts::process());
  }
};

// A fake dev server in game-port mode; `velocity_toml` makes it the proxy.
FakeServerRun start_server(const TempDir& root, const std::string& id, const std::optional<std::string>& velocity_toml = {},
                           const std::string& extra_properties = "") {
  // The port is picked before the start because it has to be written into the server's
  // configuration.
  FakeServerRun run{.dir = root / id, .port = testing::free_loopback_port()};
  fs::create_directories(run.dir);
  if (velocity_toml) {
    // `bind` and `fake-game-port` must come before the caller's text: in TOML, a key after a table
    // header such as `[servers]` belongs to that table.
    std::ofstream(run.dir / "velocity.toml") << "bind = \"127.0.0.1:" << run.port << "\"\nfake-game-port = true\n"
                                             << *velocity_toml;
  } else {
    testing::write_fake_server_properties(run.dir, {.port = run.port});
    // Opened for appending, since the helper has just written the base properties to this file.
    // `extra_properties` has no effect on a proxy, which takes the other branch.
    std::ofstream(run.dir / "server.properties", std::ios::app) << "fake-game-port=true\n" << extra_properties;
  }
  run.java = std::make_unique<JavaChild>(run.dir, std::vector<std::string>{"-jar", testing::fake_dev_server_jar()->string()});
  // Waits for the line that reports the start as done, so callers can start a client right after.
  // If it doesn't come, the console output is shown, which also holds errors from before the log
  // existed.
  EXPECT_TRUE(run.logged("Done (")) << TempDir::read(run.dir / "console.log");
  return run;
}

// FakeClient started by hand as a spawn starts it: its folder below the
// dev home's `clients`, a Steward client jar in its mods.
std::unique_ptr<JavaChild> start_client(const fs::path& dev_home, const std::string& name, std::uint16_t port) {
  std::string id = name;
  // The folder is named after the player in lower case: "Bot_1" lives in "clients/bot_1". The cast
  // is needed because `std::tolower` is undefined for negative `char` values.
  for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const fs::path dir = dev_home / "clients" / id;
  fs::create_directories(dir / "mods");
  // The content is three letters, not an archive, so no code can be loaded from it; what the game
  // can find is the file and its name.
  std::ofstream(dir / "mods" / "steward-1.0+1.20.4.jar") << "jar";
  // The `-D` options must stand before the main class, or Java would hand them to the game as
  // arguments. No fixed MCP port is given, so the tests take the endpoint's URL from the
  // connection file.
  return std::make_unique<JavaChild>(
      dir, std::vector<std::string>{"-Dsteward.lean=true", "-Dsteward.mcp.port=0", "-cp",
                                    testing::fake_game_jar()->string(), testing::kFakeClientMainClass, "--username",
                                    name, "--version", "1.20.4", "--quickPlayMultiplayer",
                                    "127.0.0.1:" + std::to_string(port)});
}

// A text that can't be read as a connection gives no value rather than a failure, so
// `reaches_state` can call this while the client is still starting.
std::optional<StewardConnection> connection_of(const fs::path& client_dir) {
  auto text = TempDir::read(client_dir / kClientConnectionFile);
  auto conn = read_client_connection_json(text);
  if (!conn) return std::nullopt;
  return *conn;
}

// Sees just the state in the file at the moment of each look, so a short-lived state can be
// missed. The tests wait for "in_game" and "menu", where a client stays.
bool reaches_state(const fs::path& client_dir, const std::string& state) {
  return testing::eventually(
      [&] {
        auto conn = connection_of(client_dir);
        return conn && conn->state == state;
      },
      timeouts::process());
}

// Reads the URL and token anew at each call and opens a client of its own. A failed call comes
// back as an error, while a failure reported by the tool is in `is_error`, so callers check both.
core::Result<StewardToolReply> run_command(const fs::path& client_dir, const std::string& command) {
  const auto conn = connection_of(client_dir);
  if (!conn) return core::fail(core::CoreError::invalid_input("no connection file"));
  StewardClient client(conn->url, conn->token, "varu-launcher", "client", core::shared_http_client());
  return steward_call_tool(client, "client_run_command", Json{{"command", command}, {"wait_ms", 300}},
                           timeouts::process());
}

class StandInGame : public ::testing::Test {
 protected:
  // A machine without a JDK skips these tests, but missing npm peers fail them, as a setup script
  // can install those. In both cases the test body doesn't run.
  void SetUp() override {
    if (!testing::fake_game_jar() || !testing::fake_dev_server_jar()) GTEST_SKIP() << "no JDK on this machine";
    if (!testing::stand_in_peers_installed()) GTEST_FAIL() << "the npm peers aren't installed: run scripts/setup";
  }
  // A fixture member outlives the locals of a test body, so the servers and clients are killed
  // before their folder's owner is destroyed.
  TempDir root;
};

// A FakeClient joins the stand-in server, reports each state in its
// connection file, runs a chat command through its MCP endpoint and ends
// with its mod when its group gets SIGTERM.
TEST_F(StandInGame, AClientJoinsRunsACommandAndStops) {
  FakeServerRun server = start_server(root, "paper");
  const fs::path dev_home = root / "dev";
  auto client = start_client(dev_home, "Tester1", server.port);
  const fs::path dir = dev_home / "clients" / "tester1";

  ASSERT_TRUE(reaches_state(dir, "in_game")) << TempDir::read(dir / "console.log");
  EXPECT_TRUE(server.logged("Tester1 joined the game"));
  const auto conn = connection_of(dir);
  ASSERT_TRUE(conn);
  // Shows that the file was written by this very process, not by a wrapper or an earlier run.
  EXPECT_EQ(conn->pid, static_cast<std::uint32_t>(client->pid()));
  EXPECT_TRUE(conn->url.starts_with("http://127.0.0.1:"));

  const auto report = testing::read_fake_client_report(dir);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->props.at("steward.lean"), "true");
  // The temporary folder may be reached through a symbolic link, while a process sees its resolved
  // path, so the expected side is resolved too.
  EXPECT_EQ(fs::path(report->cwd), fs::canonical(dir));
  EXPECT_NE(TempDir::read(dir / "logs" / "latest.log").find("Setting user: Tester1"), std::string::npos);

  auto ran = run_command(dir, "/hello there");
  ASSERT_TRUE(ran) << ran.error().to_string();
  EXPECT_FALSE(ran->is_error) << ran->text;
  EXPECT_TRUE(ran->text.starts_with("Ran /hello there")) << ran->text;
  EXPECT_TRUE(server.logged("Tester1 issued server command: /hello there"));

  // The live view: multipart frames the bench's frame reader takes.
  auto stream_url = live_view_url(conn->url, {.fps = 10});
  ASSERT_TRUE(stream_url);
  core::HttpRequest get{.url = *stream_url, .headers = {{"Authorization", "Bearer " + conn->token}},
                        .timeout = timeouts::process()};
  // Empty at first because the boundary is known only once the response head has arrived. The head
  // callback fills it and asks to go on only if there is a boundary, so the body callback can rely
  // on it.
  std::optional<FrameReader> reader;
  std::vector<LiveFrame> frames;
  (void)core::shared_http_client().stream(
      get,
      [&](const core::HttpHead& head) {
        EXPECT_EQ(head.status, 200);
        const auto boundary = stream_boundary(core::find_header(head.headers, "Content-Type").value_or(std::string_view()));
        EXPECT_TRUE(boundary);
        reader = new_frame_reader(boundary.value_or(""));
        return head.status == 200 && boundary.has_value();
      },
      [&](std::string_view bytes) {
        push_frame_bytes(*reader, bytes);
        // Network chunks don't line up with frames: one push may complete no frame or several. An
        // empty result means more bytes are needed, an error fails the test, and both leave the
        // loop.
        while (frames.size() < 2) {
          auto frame = take_frame(*reader);
          if (!frame || !*frame) {
            EXPECT_TRUE(frame) << frame.error().to_string();
            break;
          }
          frames.push_back(std::move(**frame));
        }
        // Returning false after the second frame ends a stream that has no end of its own. The
        // stream's result is ignored for that reason, and the frames are checked instead.
        return frames.size() < 2;
      });
  ASSERT_EQ(frames.size(), 2u);
  for (const LiveFrame& frame : frames) {
    // These are the first four bytes of the PNG signature.
    EXPECT_TRUE(frame.bytes.starts_with("\x89PNG"));
    EXPECT_GT(frame.time, 0u);
  }

  // The negative pid reaches the whole group, not just the Java process.
  ASSERT_EQ(::kill(-client->pid(), SIGTERM), 0);
  const auto status = client->wait_end();
  ASSERT_TRUE(status);
  // A JVM ended by SIGTERM usually exits with 143, so 0 shows that the game shut itself down. The
  // connection file stays behind and holds the final state.
  EXPECT_EQ(core::exit_code_of(*status), 0);
  EXPECT_EQ(connection_of(dir)->state, "stopped");
  EXPECT_TRUE(server.logged("Tester1 lost connection: Disconnected"));
}

// The stand-in proxy joins a player to its first backend under the player's
// name, and `server <id>` moves it; the backends' logs show the moves.
TEST_F(StandInGame, TheProxyMovesAPlayerBetweenBackends) {
  // Both backends start before the proxy, because their ports go into its configuration.
  FakeServerRun lobby = start_server(root, "lobby");
  FakeServerRun arena = start_server(root, "arena");
  FakeServerRun proxy =
      start_server(root, "proxy",
                   "[servers]\nlobby = \"127.0.0.1:" + std::to_string(lobby.port) + "\"\narena = \"127.0.0.1:" +
                       std::to_string(arena.port) + "\"\ntry = [\"lobby\"]\n\n[forced-hosts]\n");
  const fs::path dev_home = root / "dev";
  // The client knows the proxy's port alone, so a join in the lobby's log must have come through
  // the proxy.
  auto client = start_client(dev_home, "Bot_1", proxy.port);
  const fs::path dir = dev_home / "clients" / "bot_1";

  ASSERT_TRUE(reaches_state(dir, "in_game")) << TempDir::read(dir / "console.log");
  EXPECT_TRUE(lobby.logged("Bot_1 joined the game"));
  EXPECT_TRUE(proxy.logged("Bot_1 (/127.0.0.1:"));

  auto moved = run_command(dir, "server arena");
  ASSERT_TRUE(moved) << moved.error().to_string();
  EXPECT_FALSE(moved->is_error) << moved->text;
  EXPECT_TRUE(arena.logged("Bot_1 joined the game"));
  EXPECT_TRUE(lobby.logged("Bot_1 lost connection: Disconnected"));
  // The proxy handles `server arena` itself, so the new backend must not have logged it as a
  // player's command.
  EXPECT_EQ(arena.log().find("issued server command"), std::string::npos);
}

// Behaviour asked per player name in the dev home's control file, and the
// server's whitelist.
TEST_F(StandInGame, ControlledBehaviourAndTheWhitelist) {
  FakeServerRun server = start_server(root, "paper", std::nullopt, "white-list=true\n");
  const fs::path dev_home = root / "dev";
  fs::create_directories(dev_home);
  // Written before any client starts. "Stranger" has no entry and behaves normally, so the
  // whitelist alone keeps it out.
  std::ofstream(dev_home / "fake-client-control.json")
      << R"({"Kicked": {"kick": "Banned for testing"}, "Idle": {"neverJoin": true}, "Crash": {"exit": 3}})";
  server.java->command("whitelist add Kicked");
  server.java->command("whitelist add Idle");
  // Waiting for the second command is enough: both go down the same pipe in order.
  ASSERT_TRUE(server.logged("Added Idle to the whitelist"));

  auto kicked = start_client(dev_home, "Kicked", server.port);
  auto stranger = start_client(dev_home, "Stranger", server.port);
  auto idle = start_client(dev_home, "Idle", server.port);
  auto crash = start_client(dev_home, "Crash", server.port);

  // The client's own port stands between the address and the reason and differs at each run, so
  // the line is checked in two pieces.
  EXPECT_TRUE(server.logged("Disconnecting Kicked (/127.0.0.1:"));
  EXPECT_TRUE(server.logged("): Banned for testing"));
  EXPECT_TRUE(server.logged("Disconnecting Stranger (/127.0.0.1:"));
  EXPECT_TRUE(server.logged("): You are not white-listed on this server!"));
  EXPECT_TRUE(reaches_state(dev_home / "clients" / "kicked", "menu"));
  EXPECT_TRUE(reaches_state(dev_home / "clients" / "stranger", "menu"));
  EXPECT_TRUE(reaches_state(dev_home / "clients" / "idle", "menu"));
  const auto status = crash->wait_end();
  ASSERT_TRUE(status);
  // The code 3 is the one the control file asks for under "Crash".
  EXPECT_EQ(core::exit_code_of(*status), 3);

  // Let in now, a player joins.
  server.java->command("whitelist add Stranger");
  ASSERT_TRUE(server.logged("Added Stranger to the whitelist"));
  auto again = start_client(dev_home, "Stranger", server.port);
  EXPECT_TRUE(server.logged("Stranger joined the game"));
  // "Idle" is on the whitelist, so its missing join comes from `neverJoin`. Checked last, after
  // the other clients have had their time.
  EXPECT_EQ(server.log().find("Idle joined"), std::string::npos);
}

// A target that refuses the connection: the game logs it as the game does
// and falls back to the menu after showing its connect screen.
TEST_F(StandInGame, ARefusedConnectionIsLoggedAndEndsInTheMenu) {
  const fs::path dev_home = root / "dev";
  // The port was just found free and no server is started on it, so the connection is refused.
  auto client = start_client(dev_home, "Tester1", testing::free_loopback_port());
  const fs::path dir = dev_home / "clients" / "tester1";
  ASSERT_TRUE(reaches_state(dir, "menu")) << TempDir::read(dir / "console.log");
  // Read once, without polling: the error lines must be in the log by the time the file says
  // "menu".
  const std::string log = TempDir::read(dir / "logs" / "latest.log");
  EXPECT_NE(log.find("Couldn't connect to server"), std::string::npos) << log;
  EXPECT_NE(log.find("Connection refused"), std::string::npos) << log;
}

}  // namespace
}  // namespace varu::dev
