#include "app/dev_host/host_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/dev_host/host_events.h"
#include "app/dev_host/real_host_test_support.h"
#include "core/async/runtime.h"
#include "core/command_error.h"
#include "core/util/fs.h"
#include "core/util/split.h"
#include "dev/process/server_files.h"
#include "tests/support/child_test.h"
#include "tests/support/fake_dev_server.h"
#include "tests/support/fake_host.h"
#include "tests/support/fake_java.h"
#include "tests/support/http_server.h"
#include "tests/support/launcher_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/rcon_peer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::HttpServer;
using testing::RecordedRequest;
using testing::Reply;
using testing::TempDir;

const std::string kToken(64, 'f');

// A stand-in host with this file's token.
class FakeHost : public varu::testing::FakeHost {
 public:
  explicit FakeHost(std::function<std::uint32_t()> pid, std::uint32_t protocol = 1)
      : varu::testing::FakeHost(kToken, std::move(pid), protocol) {}
};

void write_host_json(const fs::path& dev, const std::string& url, std::uint32_t pid, std::uint32_t protocol = 1) {
  dev::HostInfo info{.url = url, .token = kToken, .pid = pid, .protocol = protocol, .version = "0.3.0",
                     .started_at = "2026-12-27T16:00:00Z", .exe = ""};
  ASSERT_TRUE(dev::write_host_info_file(dev, info));
}

// The pid `host.json` names now, 0 when there is none.
std::uint32_t pid_in_host_json(const fs::path& dev) {
  auto text = core::read_whole_file(dev / "host.json");
  if (!text) return 0;
  auto info = dev::parse_host_info(*text);
  return info ? info->pid : 0;
}

// A child process that only waits to be killed.
pid_t start_sleeper() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

class HostClientTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dev_); }
  void TearDown() override {
    // The host scripts wait to be killed; so do the sleepers.
    for (std::uint32_t pid : started_pids())
      if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
    for (pid_t pid : sleepers_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // The pids the host script wrote, one a line.
  std::vector<std::uint32_t> started_pids() const {
    std::vector<std::uint32_t> out;
    const std::string text = TempDir::read(dir_ / "starts");
    for (auto line : core::split_lines(text))
      if (!line.empty()) out.push_back(static_cast<std::uint32_t>(std::stoul(std::string(line))));
    return out;
  }

  // A launch that starts a host announcing itself in `host.json` as the
  // fake at `url` (protocol 1), after `delay` seconds.
  HostLaunch host_script(const std::string& url, const std::string& delay = "0") const {
    const std::string script =
        "echo $$ >> starts; sleep " + delay + "; printf '{\"url\":\"%s\",\"token\":\"%s\",\"pid\":%s,\"protocol\":1,"
        "\"version\":\"0.3.0\",\"startedAt\":\"t\",\"exe\":\"\"}' '" + url + "' '" + kToken +
        "' $$ > dev/host.json.tmp && mv dev/host.json.tmp dev/host.json; exec sleep 60";
    return HostLaunch{"/bin/sh", {"-c", script}};
  }

  // The stand-in hosts listen in this process, whatever pid their record
  // names: the port's owner is checked against this process.
  std::shared_ptr<HostClient> client(HostLaunch launch, HostWaits waits = {.start = varu::testing::timeouts::process()}) {
    return new_host_client(dev_, std::move(launch), waits,
                           [](std::uint16_t port, pid_t) { return core::loopback_port_owner(port, ::getpid()); });
  }

  // The host started in place of a gone one: the host `host.json` names,
  // whose calls answer "second".
  std::unique_ptr<FakeHost> replacement() const {
    auto host = std::make_unique<FakeHost>([this] { return pid_in_host_json(dev_); });
    host->set_on_call([](const RecordedRequest&) {
      return Reply{.body = R"({"ok":true,"result":"second"})", .content_type = "application/json"};
    });
    return host;
  }

  pid_t sleeper() {
    sleepers_.push_back(start_sleeper());
    return sleepers_.back();
  }

  TempDir dir_;
  fs::path dev_ = dir_ / "dev";
  std::vector<pid_t> sleepers_;
};

TEST_F(HostClientTest, WithoutHostJsonAHostIsStartedAndKept) {
  FakeHost fresh([this] { return pid_in_host_json(dev_); });
  auto c = client(host_script(fresh.url()));
  auto host = ensure_host_started(*c);
  ASSERT_TRUE(host) << host.error().to_string();
  EXPECT_EQ(host->info.url, fresh.url());
  EXPECT_EQ(host->info.protocol, 1u);
  ASSERT_EQ(started_pids().size(), 1u);
  EXPECT_EQ(host->info.pid, started_pids()[0]);

  // The slot answers from now on, without a look at the host.
  const std::size_t looks = fresh.server().count("/api/info");
  auto again = ensure_host_started(*c);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->info.pid, host->info.pid);
  EXPECT_EQ(fresh.server().count("/api/info"), looks);
  EXPECT_EQ(started_pids().size(), 1u);
}

// After an unclean end another user binds the freed port and answers with
// the pid of `host.json`: it gets no request, so no token, and a host of
// our own is started.
TEST_F(HostClientTest, AStandInOfAnotherUserGetsNoTokenAndANewHostStarts) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  int ready[2], seen[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(seen, O_CLOEXEC), 0);
  const pid_t impostor = ::fork();
  if (impostor == 0) {
    // As nobody: listen, say the port, pass on whatever arrives.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ::_exit(3);
    const std::uint16_t port = ntohs(a.sin_port);
    if (::write(ready[1], &port, sizeof port) != sizeof port) ::_exit(4);
    for (;;) {
      const int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) continue;
      char buf[4096];
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n > 0 && ::write(seen[1], buf, static_cast<std::size_t>(n)) < 0) ::_exit(5);
      ::close(c);
    }
  }
  ::close(ready[1]);
  ::close(seen[1]);
  std::uint16_t port = 0;
  ASSERT_EQ(::read(ready[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  ::close(ready[0]);

  varu::testing::LogCapture log(dir_, "varu_launcher_lib::dev_host=warn");
  write_host_json(dev_, "http://127.0.0.1:" + std::to_string(port), static_cast<std::uint32_t>(impostor));
  EXPECT_EQ(core::loopback_port_owner(port, impostor), core::PortOwner::OtherUser);
  FakeHost fresh([this] { return pid_in_host_json(dev_); });
  auto c = new_host_client(
      dev_, host_script(fresh.url()), {.start = varu::testing::timeouts::process()}, [](std::uint16_t p, pid_t pid) {
        // The new host is this process's stand-in; the impostor is checked as it is.
        const auto real = core::loopback_port_owner(p, pid);
        return real == core::PortOwner::OtherProcess ? core::loopback_port_owner(p, ::getpid()) : real;
      });
  auto host = ensure_host_started(*c);
  ::kill(impostor, SIGKILL);
  ::waitpid(impostor, nullptr, 0);
  std::string received;
  char buf[4096];
  for (ssize_t n; (n = ::read(seen[0], buf, sizeof buf)) > 0;) received.append(buf, static_cast<std::size_t>(n));
  ::close(seen[0]);
  EXPECT_EQ(received, "") << "the stand-in was sent a request";
  ASSERT_TRUE(host) << host.error().to_string();
  EXPECT_EQ(host->info.url, fresh.url());
  EXPECT_EQ(started_pids().size(), 1u);
  EXPECT_EQ(log.count("The dev host's port belongs to another user."), 1u);
}

TEST_F(HostClientTest, ALiveHostOfOurProtocolIsUsedAsItIs) {
  const pid_t pid = sleeper();
  FakeHost running([pid] { return static_cast<std::uint32_t>(pid); });
  write_host_json(dev_, running.url(), static_cast<std::uint32_t>(pid));
  auto c = client(host_script("http://127.0.0.1:9"));
  auto r = call_host_method(*c, "dev_status", ordered_json::object());
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, "pong");
  EXPECT_TRUE(started_pids().empty());
}

TEST_F(HostClientTest, AStaleHostJsonLeadsToANewHost) {
  FakeHost fresh([this] { return pid_in_host_json(dev_); });
  // A dead host: nobody listens at the file's address.
  std::string closed;
  {
    HttpServer gone;
    closed = gone.url();
  }
  // Another process at the address: it answers with another pid.
  FakeHost other([] { return 200u; });
  for (const auto& [url, what] : {std::pair{closed, "dead"}, std::pair{other.url(), "pid mismatch"}}) {
    SCOPED_TRACE(what);
    write_host_json(dev_, url, 100);
    EXPECT_FALSE(read_host_info(dev_));
    auto c = client(host_script(fresh.url()));
    auto host = ensure_host_started(*c);
    ASSERT_TRUE(host) << host.error().to_string();
    EXPECT_EQ(host->info.url, fresh.url());
  }
  EXPECT_EQ(started_pids().size(), 2u);
}

TEST_F(HostClientTest, AHostOfAnotherProtocolIsShutDownAndReplaced) {
  testing::LogCapture log(dir_, "varu_launcher_lib::dev_host=info");
  FakeHost fresh([this] { return pid_in_host_json(dev_); });
  const pid_t old_pid = sleeper();
  FakeHost old([old_pid] { return static_cast<std::uint32_t>(old_pid); }, 2);
  old.set_on_call([old_pid](const RecordedRequest&) {
    ::kill(old_pid, SIGKILL);
    return Reply{.body = R"({"ok":true,"result":null})", .content_type = "application/json"};
  });
  write_host_json(dev_, old.url(), static_cast<std::uint32_t>(old_pid), 2);

  auto c = client(host_script(fresh.url()));
  auto host = ensure_host_started(*c);
  ASSERT_TRUE(host) << host.error().to_string();
  EXPECT_EQ(host->info.url, fresh.url());
  const auto calls = old.server().requests("/api/call");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].body, R"({"method":"dev_host_shutdown","params":{"stopServers":false}})");
  EXPECT_EQ(log.count("the dev host speaks protocol 2, this launcher 1: replacing it"), 1u);
  EXPECT_EQ(started_pids().size(), 1u);
}

TEST_F(HostClientTest, AnOldHostThatDoesNotEndIsReplacedAfterTheWait) {
  FakeHost fresh([this] { return pid_in_host_json(dev_); });
  const pid_t old_pid = sleeper();
  FakeHost old([old_pid] { return static_cast<std::uint32_t>(old_pid); }, 2);
  write_host_json(dev_, old.url(), static_cast<std::uint32_t>(old_pid), 2);

  auto c = client(host_script(fresh.url()), HostWaits{.old_host_exit = std::chrono::milliseconds(600),
                                                      .start = varu::testing::timeouts::process()});
  const auto start = std::chrono::steady_clock::now();
  auto host = ensure_host_started(*c);
  ASSERT_TRUE(host) << host.error().to_string();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
  EXPECT_EQ(host->info.url, fresh.url());
  EXPECT_TRUE(dev::pid_alive(static_cast<std::uint32_t>(old_pid)));
}

TEST_F(HostClientTest, AHostThatNeverAnswersFailsWithTheEndOfItsLog) {
  std::string script = "for i in $(seq 1 25); do echo \"line $i\"; done; echo last >&2";
  auto c = client(HostLaunch{"/bin/sh", {"-c", script}}, HostWaits{.start = std::chrono::seconds(3)});
  auto r = ensure_host_started(*c);
  ASSERT_FALSE(r);
  const auto* area = r.error().get<core::AreaError>();
  ASSERT_NE(area, nullptr) << r.error().to_string();
  EXPECT_EQ(area->said.code, "dev_host_failed");
  EXPECT_EQ(area->said.english, "The dev host didn't start.");
  std::string expected = (dir_ / "logs" / "dev-host.log").string() + ":";
  for (int i = 7; i <= 25; ++i) expected += "\nline " + std::to_string(i);
  EXPECT_EQ(area->detail, expected + "\nlast");
  // The slot stays empty: the next call starts over.
  EXPECT_FALSE(**c->slot().try_lock());
}

TEST_F(HostClientTest, ANewHostOfAnotherProtocolIsNotTaken) {
  FakeHost other([this] { return pid_in_host_json(dev_); }, 2);
  auto c = client(host_script(other.url()), HostWaits{.start = std::chrono::seconds(3)});
  auto r = ensure_host_started(*c);
  ASSERT_FALSE(r);
  EXPECT_EQ(core::error_code(r.error()), "dev_host_failed");
  EXPECT_GE(other.server().count("/api/info"), 1u);
  EXPECT_EQ(other.server().count("/api/call"), 0u);  // only a host found before the start is replaced
}

TEST_F(HostClientTest, TwoCallersAtOnceStartOneHost) {
  FakeHost fresh([this] { return pid_in_host_json(dev_); });
  auto c = client(host_script(fresh.url(), "0.5"));
  std::vector<core::Result<HostHandle>> results(2, core::fail(core::CoreError::cancelled()));
  {
    std::jthread a([&] { results[0] = ensure_host_started(*c); });
    std::jthread b([&] { results[1] = ensure_host_started(*c); });
  }
  ASSERT_TRUE(results[0]) << results[0].error().to_string();
  ASSERT_TRUE(results[1]) << results[1].error().to_string();
  EXPECT_EQ(results[0]->info.pid, results[1]->info.pid);
  EXPECT_EQ(started_pids().size(), 1u);
}

// The cached host's process dies. Its address stays held here, answering
// as it did, so that no other program can take the port: the client sees
// the process gone and sends nothing more there.
TEST_F(HostClientTest, AHostGoneSinceItWasFoundIsReplacedAndTheCallMadeAgain) {
  const pid_t pid = sleeper();
  FakeHost first([pid] { return static_cast<std::uint32_t>(pid); });
  const auto second = replacement();
  write_host_json(dev_, first.url(), static_cast<std::uint32_t>(pid));
  auto c = client(host_script(second->url()));
  ASSERT_TRUE(call_host_method(*c, "dev_status", ordered_json::object()));
  first.server().clear_requests();
  ::kill(pid, SIGKILL);  // the cached host dies
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  std::erase(sleepers_, pid);

  auto r = call_host_method(*c, "dev_status", ordered_json::object());
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, "second");
  EXPECT_EQ(second->server().count("/api/call"), 1u);
  EXPECT_EQ(started_pids().size(), 1u);
  EXPECT_TRUE(first.server().requests().empty());
}

// The host's pid still runs (say, reused by another program) while another
// listener answers at the host's address, here a real server holding the
// host's own port. Its answer isn't taken, whatever it says: the host is
// taken as gone, a new one is started and called, and the listener gets
// nothing after that one answer, though `host.json` still names it and
// its port passes the owner check.
TEST_F(HostClientTest, AListenerThatIsNotTheHostAtItsAddressIsTakenForAGoneHost) {
  struct Case {
    const char* what;
    Reply reply;
    varu::testing::HeaderList headers;
  } cases[] = {
      {"a 404", Reply{.status = 404, .body = "not found", .content_type = "text/plain"}, {}},
      {"a call's answer", Reply{.body = R"({"ok":true,"result":"impostor"})", .content_type = "application/json"}, {}},
      {"another host's pid",
       Reply{.body = R"({"ok":true,"result":"impostor"})", .content_type = "application/json"},
       {{"Varu-Host-Pid", "1"}}},
  };
  std::size_t starts = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t pid = sleeper();
    FakeHost first([pid] { return static_cast<std::uint32_t>(pid); });
    const auto second = replacement();
    write_host_json(dev_, first.url(), static_cast<std::uint32_t>(pid));
    auto cl = client(host_script(second->url()));
    auto r = call_host_method(*cl, "dev_status", ordered_json::object());
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, "pong");

    // The host goes; the other listener answers at its address from now on.
    first.server().set_answer_headers([headers = c.headers] { return headers; });
    first.server().route("/api/info", c.reply);
    first.server().route("/api/call", c.reply);
    first.server().clear_requests();
    r = call_host_method(*cl, "dev_status", ordered_json::object());
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, "second");
    EXPECT_EQ(started_pids().size(), ++starts);
    r = call_host_method(*cl, "dev_status", ordered_json::object());
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(second->server().count("/api/call"), 2u);
    const auto seen = first.server().requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/api/call");
  }
}

TEST_F(HostClientTest, AnAnswerCutOffIsNotRepeatedButTheHostIsForgotten) {
  const pid_t pid = sleeper();
  FakeHost host([pid] { return static_cast<std::uint32_t>(pid); });
  host.set_on_call([](const RecordedRequest&) { return Reply{.body = std::string(100000, ' '), .drop_after = 10}; });
  write_host_json(dev_, host.url(), static_cast<std::uint32_t>(pid));
  auto c = client(host_script("http://127.0.0.1:9"));
  auto r = call_host_method(*c, "dev_status", ordered_json::object());
  ASSERT_FALSE(r);
  const auto* area = r.error().get<core::AreaError>();
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->said.code, "dev_host_lost");
  EXPECT_EQ(host.server().count("/api/call"), 1u);
  EXPECT_FALSE(**c->slot().try_lock());

  // The next call looks for the host again.
  const std::size_t looks = host.server().count("/api/info");
  host.set_on_call(nullptr);
  ASSERT_TRUE(call_host_method(*c, "dev_status", ordered_json::object()));
  EXPECT_EQ(host.server().count("/api/info"), looks + 1);
}

// The end of a test's hosts: a host that never answered (it is still
// starting, say), working in its data folder in a session of its own, is
// killed once the bound has passed.
TEST(RealHostTeardown, AHostThatDoesntAnswerIsKilled) {
  TempDir dir;
  const fs::path dev = dir / "data" / "dev";
  fs::create_directories(dev);
  ASSERT_TRUE(spawn_host_process(dev, HostLaunch{"/bin/sh", {"-c", "exec sleep 600"}}));
  std::vector<std::uint32_t> started;
  ASSERT_TRUE(varu::testing::eventually([&] {
    started = varu::testing::processes_working_in(dir / "data");
    return !started.empty();
  }));
  varu::testing::stop_real_hosts(dev);
  for (const auto pid : started) EXPECT_FALSE(dev::pid_alive(pid)) << pid;
  EXPECT_TRUE(varu::testing::processes_working_in(dir / "data").empty());
}

// The launcher built beside this test program, started by the client itself
// as the host of a data folder of its own. Whatever a test's outcome, the
// hosts it started end with it.
class HostClientWithTheLauncher : public ::testing::Test {
 protected:
  void TearDown() override { varu::testing::stop_real_hosts(dir / "data" / "dev"); }
  TempDir dir;
};

TEST_F(HostClientWithTheLauncher, StartsTheRealHostCallsItAndShutsItDown) {
  const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path() / "varu-launcher";
  if (!fs::exists(exe)) GTEST_SKIP() << "the launcher isn't built";
  const fs::path dev = dir / "data" / "dev";
  auto c = new_host_client(dev, dev_host_launch(exe), HostWaits{.start = std::chrono::seconds(60)});

  auto settings = call_host_method(*c, "dev_settings_get", ordered_json::object());
  ASSERT_TRUE(settings) << settings.error().to_string() << "\n" << TempDir::read(dir / "data" / "logs" / "dev-host.log");
  EXPECT_TRUE(settings->is_object());
  auto host = ensure_host_started(*c);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->info.protocol, 1u);
  EXPECT_EQ(host->info.exe, exe.string());
  EXPECT_TRUE(dev::pid_alive(host->info.pid));
  EXPECT_EQ(pid_in_host_json(dev), host->info.pid);

  // A method the host doesn't have is the host's own failure.
  auto unknown = call_host_method(*c, "dev_no_such_method", ordered_json::object());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(core::error_code(unknown.error()), "not_implemented");

  // The host's event stream ends with the host.
  auto events = subscribe_events(*c, "");
  ASSERT_TRUE(events) << events.error().to_string();

  ASSERT_TRUE(call_host_method(*c, "dev_host_shutdown", ordered_json{{"stopServers", false}}));
  core::async::WaitError end_of_stream = core::async::WaitError::Abandoned;
  while (true) {
    auto e = events->recv(core::async::Until::timeout(std::chrono::seconds(10)));
    if (!e) {
      end_of_stream = e.error();
      break;
    }
  }
  EXPECT_EQ(end_of_stream, core::async::WaitError::Closed);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (dev::pid_alive(host->info.pid) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(dev::pid_alive(host->info.pid));
  EXPECT_FALSE(fs::exists(dev / "host.json"));
}

// The real host killed while a call is out (a workspace action that runs
// until it is stopped): the call ends at once as stopped, and is neither
// sent again nor given to a new host.
TEST_F(HostClientWithTheLauncher, ACallOutWhenTheHostIsKilledEndsAsStoppedAndIsNotSentAgain) {
  const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path() / "varu-launcher";
  if (!fs::exists(exe)) GTEST_SKIP() << "the launcher isn't built";
  const fs::path dev = dir / "data" / "dev";
  const fs::path ws = dir / "ws";
  dir.write("ws/hold.sh", "#!/bin/sh\necho $$ >> runs\nexec sleep 600\n");
  fs::permissions(ws / "hold.sh", fs::perms::owner_all);
  dir.write("ws/varu-dev.yml", "version: 1\nid: ws\nactions:\n  hold: {run: [./hold.sh]}\n");
  // The action's program outlives the killed host: it ends with the test.
  struct Reaper {
    fs::path runs;
    void end() const {
      const std::string text = TempDir::read(runs);
      for (auto line : core::split_lines(text))
        if (!line.empty()) ::kill(static_cast<pid_t>(std::stol(std::string(line))), SIGKILL);
    }
    ~Reaper() { end(); }
  } reaper{ws / "runs"};

  auto c = new_host_client(dev, dev_host_launch(exe), HostWaits{.start = std::chrono::seconds(60)});
  auto added = call_host_method(*c, "dev_workspace_add", {{"path", ws.string()}});
  ASSERT_TRUE(added) << added.error().to_string() << "\n" << TempDir::read(dir / "data" / "logs" / "dev-host.log");
  auto host = ensure_host_started(*c);
  ASSERT_TRUE(host);

  auto out = std::async(std::launch::async, [&] {
    return call_host_method(*c, "dev_action_run", {{"action", "hold"}, {"runId", "r1"}});
  });
  ASSERT_TRUE(varu::testing::eventually([&] { return !TempDir::read(ws / "runs").empty(); },
                                        varu::testing::timeouts::launcher()))
      << TempDir::read(dir / "data" / "logs" / "dev-host.log");
  ASSERT_EQ(::kill(static_cast<pid_t>(host->info.pid), SIGKILL), 0);
  const bool ended = out.wait_for(varu::testing::timeouts::launcher()) == std::future_status::ready;
  // A call still out waits on the action: its end lets the call end.
  if (!ended) reaper.end();
  ASSERT_TRUE(ended) << "the call waited on after the host was killed";
  const auto r = out.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(core::error_code(r.error()), "dev_host_stopped") << r.error().to_string();
  const std::string runs = TempDir::read(ws / "runs");
  EXPECT_EQ(std::ranges::count(runs, '\n'), 1) << "the action ran again";
  EXPECT_EQ(pid_in_host_json(dev), host->info.pid) << "a new host was started for the call";
  EXPECT_TRUE(
      varu::testing::eventually([&] { return !dev::pid_alive(host->info.pid); }, varu::testing::timeouts::process()));
}

// A server the host didn't start and holds no console of, adopted by its
// address with RCON only: the host's console commands go over RCON, and an
// independent RCON client sees the same server answer the same.
TEST_F(HostClientWithTheLauncher, ConsoleCommandsReachAServerOverRcon) {
  const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path() / "varu-launcher";
  if (!fs::exists(exe)) GTEST_SKIP() << "the launcher isn't built";
  const auto java = varu::testing::system_jdk_java();
  const auto jar = varu::testing::fake_dev_server_jar();
  if (!java || !jar) GTEST_SKIP() << "no JDK";
  const fs::path folder = dir / "outside";
  fs::create_directories(folder);
  fs::copy_file(*jar, folder / "fake.jar");
  const std::uint16_t game = varu::testing::free_loopback_port();
  const std::uint16_t rcon = varu::testing::free_loopback_port();
  varu::testing::write_fake_server_properties(folder, {.port = game, .rcon_port = rcon, .rcon_password = "hunter2"});
  auto server = varu::testing::start_launcher_process(
      "/bin/sh",
      {"-c", "cd " + varu::testing::shell_quote(folder.string()) + " && exec " +
                 varu::testing::shell_quote(java->string()) + " -Xmx64m -jar fake.jar"},
      {}, dir / "server.txt");
  ASSERT_GT(server.pid(), 0);
  const auto printed = [&](const std::string& text) {
    return TempDir::read(dir / "server.txt").find(text) != std::string::npos;
  };
  ASSERT_TRUE(varu::testing::eventually([&] { return printed("RCON running") && printed("Done ("); },
                                        varu::testing::timeouts::launcher()))
      << TempDir::read(dir / "server.txt");

  auto c = new_host_client(dir / "data" / "dev", dev_host_launch(exe), HostWaits{.start = std::chrono::seconds(60)});
  const auto adopt = [&](const std::string& name, const std::string& password) {
    auto r = call_host_method(*c, "dev_server_adopt_external",
                              {{"request",
                                {{"name", name},
                                 {"address", "127.0.0.1:" + std::to_string(game)},
                                 {"rconPort", rcon},
                                 {"rconPassword", password}}}});
    EXPECT_TRUE(r) << r.error().to_string() << "\n" << TempDir::read(dir / "data" / "logs" / "dev-host.log");
    return r ? (*r)["id"].get<std::string>() : std::string();
  };
  const std::string id = adopt("Outside", "hunter2");
  ASSERT_FALSE(id.empty());
  const auto console = [&](const std::string& server_id, const std::string& command) {
    return call_host_method(*c, "dev_server_console", {{"serverId", server_id}, {"request", {{"command", command}}}});
  };

  auto list = console(id, "list");
  ASSERT_TRUE(list) << list.error().to_string();
  EXPECT_EQ((*list)["via"], "rcon");
  EXPECT_EQ((*list)["lines"], ordered_json::array({"There are 2 of a max of 20 players online: Alex, Steve"}));
  const auto peer = varu::testing::peer_rcon(rcon, "hunter2", {"list", "spigot:tps"});
  ASSERT_TRUE(peer.contains("replies")) << peer.dump();
  EXPECT_EQ(peer["replies"][0], (*list)["lines"][0]);
  // The host's lines lose the formatting codes the server's reply carries.
  auto tps = console(id, "spigot:tps");
  ASSERT_TRUE(tps) << tps.error().to_string();
  EXPECT_EQ((*tps)["lines"], ordered_json::array({"TPS from last 1m, 5m, 15m: *19.5, 20.0, 20.0"}));
  EXPECT_NE(peer["replies"][1], (*tps)["lines"][0]);
  // A reply longer than one packet comes whole.
  auto big = console(id, "big 10000");
  ASSERT_TRUE(big) << big.error().to_string();
  ASSERT_EQ((*big)["lines"].size(), 1u);
  EXPECT_EQ((*big)["lines"][0].get<std::string>().size(), 10000u);

  // A wrong password is refused by the server, for the host as for the peer.
  const std::string wrong = adopt("Wrong", "not-it");
  auto denied = console(wrong, "list");
  ASSERT_FALSE(denied);
  EXPECT_EQ(core::error_code(denied.error()), "rcon_bad_password");
  EXPECT_TRUE(varu::testing::peer_rcon(rcon, "not-it", {"list"}).contains("error"));

  // A line sent without waiting for an answer still reaches the server: it stops.
  ASSERT_TRUE(call_host_method(*c, "dev_server_send", {{"serverId", id}, {"command", "stop"}}));
  const auto status = server.wait_exit(varu::testing::timeouts::launcher());
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_TRUE(printed("Stopping the server"));

  auto host = ensure_host_started(*c);
  ASSERT_TRUE(host);
  ASSERT_TRUE(call_host_method(*c, "dev_host_shutdown", ordered_json{{"stopServers", false}}));
  EXPECT_TRUE(
      varu::testing::eventually([&] { return !dev::pid_alive(host->info.pid); }, varu::testing::timeouts::launcher()));
}

}  // namespace
}  // namespace varu::app
