/*
 * Checks the connection file's reader, the live view helpers and the way a file changes a
 * registered client. The first three tests feed texts to pure functions. The rest use a fixture
 * that writes a file into the client's folder and reads it in on the test's own thread, with no
 * watcher running, so results can be checked at once. Local MCP peers show that an endpoint made
 * from a file can be used, and real child processes stand behind the pid checks.
 */
#include "dev/clients/connection.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <vector>

#include "core/util/time.h"
#include "dev/clients/headless_clients.h"
#include "dev/clients/steward_sessions.h"
#include "dev/mcp/steward.h"
#include "tests/support/mcp_peer.h"
#include "tests/support/temp_dir.h"

// POSIX leaves the declaration of this variable to the program. It is handed to posix_spawn so
// that the children get the test's own environment.
extern char** environ;

namespace varu::dev {
namespace {

using nlohmann::ordered_json;

TEST(ClientConnection, ReadsTheFileAndRefusesBadShapes) {
  // White space on both sides, members in another order and a nested unknown member must not
  // disturb the reading.
  auto full = read_client_connection_json(
      R"( {"state":"in_game","extra":[1,{"x":2}],"pid":4242,"token":"t0k","url":"http://127.0.0.1:25900/mcp"} )");
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_EQ(full->url, "http://127.0.0.1:25900/mcp");
  EXPECT_EQ(full->token, "t0k");
  EXPECT_EQ(full->pid, 4242u);
  EXPECT_EQ(full->state, "in_game");

  // A null pid reads like a missing one, and a missing state reads as the empty text.
  auto bare = read_client_connection_json(R"({"url":"http://h/","token":"t","pid":null})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->pid, std::nullopt);
  EXPECT_EQ(bare->state, "");

  struct Case {
    const char* text;
    const char* says;  // a piece of the error's text
  };
  // The pid cases lie just outside the range: -1 is below it and 4294967296 is 2^32, one more than
  // 32 bits hold. An empty `says` is found in any text, so for the last three cases only the kind
  // of error and its context count.
  const Case bad[] = {
      {R"({"token":"t"})", "missing field `url`"},
      {R"({"url":"u"})", "missing field `token`"},
      {R"({"url":"u","token":"t","url":"v"})", "duplicate field `url`"},
      {R"({"url":"u","token":"t","pid":"12"})", "invalid type"},
      {R"({"url":"u","token":"t","pid":-1})", "expected u32"},
      {R"({"url":"u","token":"t","pid":4294967296})", "expected u32"},
      {R"({"url":"u","token":"t"} x)", ""},
      {R"(["u","t"])", ""},
      {"", ""},
  };
  for (const Case& c : bad) {
    auto r = read_client_connection_json(c.text, "clients/a/config/steward/client-mcp.json");
    ASSERT_FALSE(r) << c.text;
    ASSERT_TRUE(r.error().is<core::JsonError>()) << c.text;
    EXPECT_NE(r.error().to_string().find("client-mcp.json"), std::string::npos) << r.error().to_string();
    // The context is looked for in the short text and the cause in the debug dump.
    EXPECT_NE(r.error().debug_dump().find(c.says), std::string::npos) << c.text << ": " << r.error().debug_dump();
  }
}

TEST(ClientConnection, LiveViewUrlBoundsTheSettingsAndKeepsTheServer) {
  struct Case {
    LiveViewSettings asked;
    const char* query;
  };
  // The first two cases overstep the limits in both directions, so 4000 becomes 1920 and 100
  // becomes 160. The empty one shows the defaults, and the last two sit exactly on the limits and
  // must come out unchanged.
  const Case cases[] = {
      {{0, 4000, 10}, "fps=1&width=1920&quality=30"},
      {{45, 100, 99}, "fps=30&width=160&quality=95"},
      {{}, "fps=10&width=640&quality=70"},
      {{30, 1920, 95}, "fps=30&width=1920&quality=95"},
      {{1, 160, 30}, "fps=1&width=160&quality=30"},
  };
  for (const Case& c : cases) {
    // The given address has a path and a query of its own, so the comparison shows that both are
    // replaced and not added to.
    auto url = live_view_url("http://127.0.0.1:25900/mcp?session=1", c.asked);
    ASSERT_TRUE(url) << url.error().to_string();
    EXPECT_EQ(*url, std::string("http://127.0.0.1:25900/stream?") + c.query);
  }
  auto no_path = live_view_url("http://localhost:8080", {});
  ASSERT_TRUE(no_path);
  EXPECT_EQ(*no_path, "http://localhost:8080/stream?fps=10&width=640&quality=70");

  // Three ways to be no URL: plain words, nothing at all, and an IPv6 host whose bracket isn't
  // closed.
  for (const char* bad : {"not a url", "", "http://[::1"}) {
    auto r = live_view_url(bad, {});
    ASSERT_FALSE(r) << bad;
    ASSERT_TRUE(r.error().is<core::InvalidDataError>());
    EXPECT_NE(r.error().to_string().find("Steward's client-mcp.json"), std::string::npos) << r.error().to_string();
    // The message quotes the address as given; for the empty one the piece looked for is "url : ".
    EXPECT_NE(r.error().to_string().find(std::string("url ") + bad + ": "), std::string::npos)
        << r.error().to_string();
  }
}

TEST(ClientConnection, StreamBoundaryIsTheParameterInAnyCaseAndQuoting) {
  struct Case {
    const char* header;
    std::optional<std::string> boundary;
  };
  // The cases cover how a header is cut up: several quotes at both ends are dropped, a piece
  // without "=" is passed over, an empty value lets a later one count, and the name must match as
  // a whole, so "boundaryx" doesn't. A boundary in the place of the media type isn't a parameter.
  const Case cases[] = {
      {R"(multipart/x-mixed-replace; Boundary = "frame")", "frame"},
      {"multipart/x-mixed-replace;boundary=steward-frame", "steward-frame"},
      {R"(multipart/x-mixed-replace; charset=utf-8; BOUNDARY="""b1""" ; x=y)", "b1"},
      {"multipart/x-mixed-replace; nothing; boundary=late", "late"},
      {R"(multipart/x-mixed-replace; boundary=""; boundary=second)", "second"},
      {"multipart/x-mixed-replace", std::nullopt},
      {"multipart/x-mixed-replace; boundary=", std::nullopt},
      {R"(multipart/x-mixed-replace; boundary="")", std::nullopt},
      {"boundary=first-piece-is-the-type", std::nullopt},
      {"multipart/x-mixed-replace; boundaryx=a", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(stream_boundary(c.header), c.boundary) << c.header;
}


// One registered client in a temporary folder, the states the registry
// announced for it, and its connection file written on demand.
class ReadConnection : public ::testing::Test {
 protected:
  // The listener is set before the client is added. The start time lies 5 seconds back, which
  // gives the launch time a known lower bound.
  void SetUp() override {
    registry.set_listeners({.state = [this](const TestClient&, ClientState state) {
                              std::lock_guard lock(heard_lock);
                              heard.push_back(state);
                            },
                            .changed = {}});
    client = add_client("c1", core::now_unix_ms() - 5'000);
  }

  // Builds the client from a ClientInfo instead of a run record, so no process is needed. A pid of
  // 0 leaves the field unset, and such a client then shows 0 as its pid.
  std::shared_ptr<TestClient> add_client(std::string id, std::uint64_t started_ms, std::uint32_t pid = 0) {
    ClientInfo info;
    info.id = id;
    info.dir = (dir / ("clients/" + id)).string();
    if (pid != 0) info.pid = pid;
    auto c = std::make_shared<TestClient>(info, started_ms);
    registry.add(c);
    return c;
  }

  // Writes `text` as the client's file and reads it in.
  void report(const std::string& text, const std::shared_ptr<TestClient>& who = nullptr) {
    // Without `who` the report goes to the fixture's own client.
    const auto& c = who ? who : client;
    dir.write("clients/" + c->id() + "/config/steward/client-mcp.json", text);
    read_client_connection(registry, *c);
  }
  // For well-formed files; the text overload serves those that an ordered_json object can't
  // express, such as repeated members or trailing text.
  void report(const ordered_json& file) { report(file.dump()); }

  // Returns a copy made under the lock, so the caller can compare it without holding the lock.
  std::vector<ClientState> announced() {
    std::lock_guard lock(heard_lock);
    return heard;
  }

  varu::testing::TempDir dir;
  TestClientRegistry registry;
  std::shared_ptr<TestClient> client;
  std::mutex heard_lock;
  std::vector<ClientState> heard;
};

// A real child process: running until the test ends, or already ended and
// reaped.
struct Child {
  // In `cwd` when given, else in the test's working folder.
  explicit Child(const char* program, bool wait_for_end, const std::filesystem::path& cwd = {}) {
    // The "30" is how many seconds sleep runs, long enough to outlast the checks; /bin/true
    // ignores it.
    const char* argv[] = {program, "30", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!cwd.empty()) {
      // The folder must exist first, because a failed change of folder in the child makes the
      // spawn fail.
      std::filesystem::create_directories(cwd);
      // Changes the folder for the child alone; the test process stays where it is.
      posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    }
    EXPECT_EQ(posix_spawn(&pid, program, &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Reaping, and not just waiting for the end, is what makes the pid disappear: an ended child
    // that nobody has waited for stays in the process table.
    if (wait_for_end) reap();
  }
  ~Child() {
    // A reaped pid may be given to another process, so it must not be signalled again; the flag
    // keeps the destructor from doing so.
    if (running) {
      ::kill(pid, SIGKILL);
      reap();
    }
  }
  void reap() {
    int status = 0;
    // A signal can interrupt the wait before the child has ended, so it is tried again on EINTR
    // and on no other error.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    running = false;
  }
  std::uint32_t id() const { return static_cast<std::uint32_t>(pid); }
  pid_t pid = 0;
  bool running = true;
};

TEST_F(ReadConnection, TheStewardClientIsMadeOnceAndReplacedOnlyWhenTheUrlChanges) {
  // Two peers with different addresses and tokens stand for the mod before and after a restart.
  varu::testing::McpPeer first("json", "token-of-the-first-start"), second("json", "token-of-the-second-start");
  ASSERT_TRUE(first.ready() && second.ready());

  read_client_connection(registry, *client);  // no file yet
  EXPECT_EQ(client->connection(), nullptr);

  report({{"url", first.url()}, {"token", "token-of-the-first-start"}});
  const auto made = client->connection();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->url(), first.url());
  EXPECT_EQ(made->kind(), "client");
  EXPECT_EQ(client->pid(), 0u);
  // The file has no state member, so the endpoint is made while the client stays launching and
  // nothing is announced.
  EXPECT_EQ(client->state(), ClientState::Launching);
  EXPECT_TRUE(announced().empty());
  ASSERT_TRUE(steward_list_tools(*client_mcp_session(*made, "", "")))
      << "the endpoint made from the file reaches the mod";

  // The same file, then a new token at the same address: the cached client
  // stays, with its session and its token.
  report({{"url", first.url()}, {"token", "token-of-the-first-start"}});
  // Compares the pointers, not the contents: the very same object must stay, since its sessions
  // would be lost with it.
  EXPECT_EQ(client->connection(), made);
  report({{"url", first.url()}, {"token", "token-of-the-second-start"}});
  EXPECT_EQ(client->connection(), made);
  // A call after the token changed in the file shows that the kept endpoint still reaches the
  // peer.
  auto still = steward_list_tools(*client_mcp_session(*client->connection(), "", ""));
  EXPECT_TRUE(still) << still.error().to_string();

  // The mod started again on another port.
  report({{"url", second.url()}, {"token", "token-of-the-second-start"}});
  const auto replaced = client->connection();
  ASSERT_NE(replaced, made);
  EXPECT_EQ(replaced->url(), second.url());
  auto tools = steward_list_tools(*client_mcp_session(*replaced, "", ""));
  EXPECT_TRUE(tools) << tools.error().to_string();
  EXPECT_TRUE(announced().empty());
}

TEST_F(ReadConnection, ReportedStatesMapOntoTheClientAndTheJoinTimeIsKeptFromTheFirstGame) {
  const std::string url = "http://127.0.0.1:25900/mcp";
  struct Step {
    const char* reported;
    ClientState expected;
  };
  // The order matters, because what "menu" gives depends on the state before it: Menu at first,
  // Disconnected once the client was in a game, and still Disconnected when it is reported again.
  // "loading" and the missing state leave the client as it was.
  const Step steps[] = {
      {"menu", ClientState::Menu},          // before the game: the main menu
      {"joining", ClientState::Joining},
      {"in_game", ClientState::InGame},
      {"loading", ClientState::InGame},     // not a reported state
      {"in_game", ClientState::InGame},
      {"menu", ClientState::Disconnected},  // after the game: disconnected
      {"menu", ClientState::Disconnected},
      {"", ClientState::Disconnected},
      {"starting", ClientState::Launching},
      {"stopped", ClientState::Stopping},
  };
  std::optional<std::uint64_t> join_time;
  for (const Step& step : steps) {
    ordered_json file = {{"url", url}, {"token", "t"}};
    // An empty text stands for a file without the member, not for one with an empty state.
    if (*step.reported) file["state"] = step.reported;
    report(file);
    EXPECT_EQ(client->state(), step.expected) << step.reported;
    if (!join_time && client->launch_ms()) join_time = client->launch_ms();
    // Before the first game both sides are empty. From then on the value is fixed, and the second
    // "in_game" step must not move it.
    EXPECT_EQ(client->launch_ms(), join_time) << step.reported << ": the join time is the first game's";
    if (std::string_view(step.reported) == "joining") {
      EXPECT_TRUE(client->joined());
    }
    // The flag comes from "stopped" alone, so it stays unset until the last step.
    EXPECT_EQ(client->reported_stopped(), std::string_view(step.reported) == "stopped") << step.reported;
  }
  ASSERT_TRUE(join_time);
  // The client started 5 seconds before the clock was read, so the time is at least 5000 ms. The
  // upper bound allows a slow machine another minute.
  EXPECT_GE(*join_time, 5'000u);
  EXPECT_LT(*join_time, 65'000u);
  // Ten steps make six announcements: a report that leaves the state as it was isn't announced
  // again.
  EXPECT_EQ(announced(), (std::vector<ClientState>{ClientState::Menu, ClientState::Joining, ClientState::InGame,
                                                   ClientState::Disconnected, ClientState::Launching,
                                                   ClientState::Stopping}));

  // A start time after the clock's now gives 0; a client whose stop was
  // asked for stays stopping whatever it reports.
  auto early = add_client("c2", core::now_unix_ms() + 600'000);
  report(std::string(R"({"url":"http://127.0.0.1:25901/mcp","token":"t","state":"in_game"})"), early);
  EXPECT_EQ(early->launch_ms(), 0u);
  EXPECT_EQ(early->state(), ClientState::InGame);
  // The client is in the game at this point, so without the request the "menu" report would make
  // it Disconnected.
  early->mark_stop_requested();
  report(std::string(R"({"url":"http://127.0.0.1:25901/mcp","token":"t","state":"menu"})"), early);
  EXPECT_EQ(early->state(), ClientState::Stopping);
}

TEST_F(ReadConnection, OnlyANewPidOfAProcessRunningInTheClientsFolderIsTaken) {
  const std::string head = R"({"url":"http://127.0.0.1:25900/mcp","token":"t","pid":)";
  // It was started in the client's own folder, so its pid is refused because the process is gone
  // and not because of where it ran.
  Child ended("/bin/true", true, client->dir());
  // The opposite case: the process is alive, but it works in a folder beside the client's.
  Child elsewhere("/bin/sleep", false, dir / "elsewhere");
  Child running("/bin/sleep", false, client->dir());

  report(head + "0}");
  EXPECT_EQ(client->pid(), 0u);
  report(head + std::to_string(ended.id()) + "}");
  EXPECT_EQ(client->pid(), 0u) << "an ended process";
  report(head + std::to_string(elsewhere.id()) + "}");
  EXPECT_EQ(client->pid(), 0u) << "a process working in another folder";
  // Pid 1 does exist, so a mere check that the process is alive would let it pass.
  report(head + "1}");
  EXPECT_EQ(client->pid(), 0u) << "init";
  // The first pid that meets both conditions is taken. The three reports after it, with null, an
  // ended process and 0, must neither clear nor replace it.
  report(head + std::to_string(running.id()) + "}");
  EXPECT_EQ(client->pid(), running.id());
  report(head + "null}");
  EXPECT_EQ(client->pid(), running.id());
  report(head + std::to_string(ended.id()) + "}");
  EXPECT_EQ(client->pid(), running.id());
  report(head + "0}");
  EXPECT_EQ(client->pid(), running.id());
}

TEST_F(ReadConnection, AFileThatIsNoConnectionChangesNothing) {
  Child running("/bin/sleep", false);
  // A good file first gives the client an endpoint and a state that a bad one could spoil.
  report(std::string(R"({"url":"http://127.0.0.1:25900/mcp","token":"t","state":"menu"})"));
  const auto connection = client->connection();
  ASSERT_NE(connection, nullptr);
  ASSERT_EQ(client->state(), ClientState::Menu);
  const std::string pid = std::to_string(running.id());
  // Most of these would show at once if part of them were applied, because they carry another
  // address or the "stopped" state next to the faulty member. The whole file has to be refused,
  // including the one whose only fault is the text after the object.
  const std::string bad[] = {
      R"({"url":"http://127.0.0.1:25901/mcp","token":"t","state":"stopped","pid":")" + pid + R"("})",
      R"({"url":"http://127.0.0.1:25901/mcp","token":"t","state":"joining","state":"stopped","pid":)" + pid + "}",
      R"({"url":"http://127.0.0.1:25901/mcp","url":"http://127.0.0.1:25902/mcp","token":"t","state":"stopped"})",
      R"({"url":"not a url","token":"t","state":"stopped","pid":)" + pid + "}",
      R"({"url":"","token":"t","state":"stopped"})",
      R"({"url":"http://127.0.0.1:25901/mcp","state":"stopped"})",
      R"({"url":"http://127.0.0.1:25901/mcp","token":"t","state":"stopped"} trailing)",
      "",
  };
  for (const auto& text : bad) {
    report(text);
    EXPECT_EQ(client->connection(), connection) << text;
    EXPECT_EQ(client->pid(), 0u) << text;
    EXPECT_EQ(client->state(), ClientState::Menu) << text;
    EXPECT_FALSE(client->reported_stopped()) << text;
    EXPECT_FALSE(client->joined()) << text;
  }
  // The one entry is from the good file at the start; no bad file led to an announcement.
  EXPECT_EQ(announced(), std::vector<ClientState>{ClientState::Menu});

  // A client without a folder reads nothing, even a file in the working folder.
  auto nowhere = std::make_shared<TestClient>(ClientInfo{.id = "c3"});
  // This client has no folder and isn't in the registry; the call must return before it needs
  // either.
  read_client_connection(registry, *nowhere);
  EXPECT_EQ(nowhere->connection(), nullptr);
}

}  // namespace
}  // namespace varu::dev
