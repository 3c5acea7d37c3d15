/*
 * Tests the three roads a console command can take, and the small helpers for times, patterns and
 * line splitting. The stdin road writes into a real FIFO in a temporary folder, where a
 * FakeConsole thread reads the command and appends fixed answer lines to the ConsoleStore the road
 * collects from. The other two roads talk to a fake MCP server and a fake RCON server. Where the
 * length of a wait must be exact, the road runs on a runtime whose ManualClock moves only when the
 * test advances it; the other waits take real time.
 */
#include "dev/process/console_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/unique_fd.h"
#include "core/async/manual_clock.h"
#include "core/async/runtime.h"
#include "core/http/factories.h"
#include "tests/support/area_code.h"
#include "tests/support/fake_mcp.h"
#include "tests/support/fake_rcon.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

namespace async = core::async;
namespace timeouts = testing::timeouts;
using testing::TempDir;
using namespace std::chrono_literals;

using varu::testing::code_of;

TEST(ConsoleRequests, TimesLinesAndPatterns) {
  // 50 lies below the lower bound and 500000 above the upper one, so each moves to the nearer
  // bound. The quiet time isn't raised in this way: an explicit 0 stays 0.
  EXPECT_EQ(console_timeout({.timeout_ms = 50}), 100ms);
  EXPECT_EQ(console_timeout({.timeout_ms = 500000}), 120000ms);
  EXPECT_EQ(console_timeout({}), 10000ms);
  EXPECT_EQ(console_quiet({}), 500ms);
  EXPECT_EQ(console_quiet({.quiet_ms = 0}), 0ms);
  // An empty line in the middle counts as a line, so this gives three, while the line break that
  // ends "a\n" adds none.
  EXPECT_EQ(split_lines("a\r\n\nb"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(split_lines("a\n"), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(split_lines("").empty());
  auto bad = compile_until({.command = "x", .until = "(unclosed"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().get<core::InvalidInputError>()->message.starts_with("Invalid regex for until: "));
  // The star takes the value out of the Result, so this checks for a null pattern after a
  // successful call, not for an error.
  EXPECT_FALSE(*compile_until({.command = "x"}));
  EXPECT_EQ(console_answer_json(ConsoleAnswer{{"a"}, true, false, 12, "rcon"}).dump(),
            R"({"lines":["a"],"matched":true,"timedOut":false,"elapsedMs":12,"via":"rcon"})");
}

TEST(ConsoleInputFifo, NoReaderBusyAndLines) {
  TempDir dir;
  const auto fifo = dir / "stdin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // No read end is open yet. The write has to come back with an error here, where a plain blocking
  // open of a FIFO for writing would hang.
  ConsoleInput nobody(fifo);
  auto gone = nobody.write_line("list");
  ASSERT_FALSE(gone);
  EXPECT_EQ(code_of(gone.error()), "dev_server_stopped");
  EXPECT_TRUE(gone.error().get<core::AreaError>()->detail->starts_with(fifo.string() + ": "));

  // O_NONBLOCK lets the open return although there is no writer; a blocking one would wait for it
  // on the very thread that has to write next.
  base::UniqueFd read_end(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  const int reader = read_end.get();
  ASSERT_GE(reader, 0);
  ConsoleInput input(fifo);
  ASSERT_TRUE(input.write_line("say hi\r\n"));
  ASSERT_TRUE(input.write_line(""));
  // Only line breaks at the end are folded into one, those inside pass through. The three writes
  // leave "say hi\n", "\n" and "two\nlines\n" in the pipe, and a single read returns them
  // together.
  ASSERT_TRUE(input.write_line("two\nlines\n\n"));
  char buf[64] = {};
  const ssize_t n = ::read(reader, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "say hi\n\ntwo\nlines\n");

  // Nobody reads: the pipe fills and the line isn't taken within 5 s.
  const std::string big(1 << 20, 'x');
  const auto start = std::chrono::steady_clock::now();
  // One MiB is far more than the 64 KiB a Linux pipe usually holds, so the line can't fit while
  // read_end stays open but unread.
  auto busy = input.write_line(big);
  ASSERT_FALSE(busy);
  EXPECT_EQ(code_of(busy.error()), "dev_console_busy");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 4900ms);
  read_end.reset();

  const auto plain = dir.write("not-a-fifo", "");
  // A regular file can be opened for writing with no reader at all, so a successful open alone
  // doesn't show that a server listens.
  ConsoleInput file(plain);
  auto refused = file.write_line("x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(code_of(refused.error()), "dev_server_stopped");
}

// A server's console: reads commands from the FIFO and prints the answer
// lines given for each into the store.
class FakeConsole {
 public:
  // Opens the read end before it returns, so a ConsoleInput used afterwards finds a reader. The
  // thread starts last, when the descriptor and the answers it uses are in place.
  FakeConsole(const std::filesystem::path& fifo, ConsoleStore& store, std::vector<std::string> answer)
      : store_(store), answer_(std::move(answer)) {
    ::mkfifo(fifo.c_str(), 0600);
    fd_.reset(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    thread_ = std::thread([this] {
      std::string got;
      while (!stop_.load()) {
        char buf[256];
        const ssize_t n = ::read(fd_.get(), buf, sizeof buf);
        // Zero (no writer has the FIFO open) and -1 (a writer, but no data yet) are treated alike,
        // so the fake keeps listening while writers come and go.
        if (n > 0) {
          got.append(buf, static_cast<std::size_t>(n));
          // A command may arrive in pieces, so the bytes pile up until a newline shows. The
          // command's text isn't looked at: the same lines answer whatever was sent.
          if (got.find('\n') != std::string::npos) {
            for (const auto& l : answer_) store_.append(l, false, 0);
            got.clear();
          }
        } else {
          std::this_thread::sleep_for(5ms);  // polls the non-blocking FIFO for the next command
        }
      }
    });
  }
  // The thread uses the members through `this`, so it has to be joined before they are destroyed.
  ~FakeConsole() {
    stop_ = true;
    thread_.join();
  }

 private:
  // Not owned. A test declares the store before the fake, so that the store is destroyed after the
  // thread has been joined.
  ConsoleStore& store_;
  std::vector<std::string> answer_;
  base::UniqueFd fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(ConsoleRoad, UntilQuietAndDeadline) {
  TempDir dir;
  ConsoleStore store;
  FakeConsole server(dir / "stdin", store, {"[10:00:00 INFO]: one", "[10:00:00 INFO]: two", "[10:00:00 INFO]: Saved the game", "after"});
  ConsoleInput input(dir / "stdin");

  ConsoleRequest until{.command = "save-all flush", .until = "(?i)saved the (game|world)"};
  auto re = *compile_until(until);
  auto matched = console_road(store, input, until, re.get());
  ASSERT_TRUE(matched) << matched.error().to_string();
  // Collecting stops at the matching line and includes it: three of the four lines, without
  // "after".
  EXPECT_EQ(matched->lines.size(), 3u);
  EXPECT_TRUE(matched->matched);
  EXPECT_FALSE(matched->timed_out);
  EXPECT_EQ(matched->via, "stdin");

  // Long enough for the fake to answer on a loaded machine; the wait runs to the deadline anyway.
  ConsoleRequest never{.command = "list", .until = "nothing like this", .timeout_ms = 1500};
  auto never_re = *compile_until(never);
  // With a pattern set, the default 500 ms of quiet doesn't end the wait, though the fake prints
  // its four lines in one go.
  auto timed = console_road(store, input, never, never_re.get());
  ASSERT_TRUE(timed);
  EXPECT_TRUE(timed->timed_out);
  EXPECT_FALSE(timed->matched);
  // Every line printed meanwhile; on a loaded machine the first answer's
  // last line may come late enough to be among them.
  EXPECT_GE(timed->lines.size(), 4u);
  EXPECT_EQ(timed->lines.back(), "after");

  // With no quiet at all, the answer is what came with the first line. On
  // a clock that only the test moves, the first line's wait ends only with
  // the line, however late the fake prints it.
  auto clock = std::make_shared<async::ManualClock>();
  async::Runtime rt{async::Runtime::Options{.workers = 1, .clock = clock}};
  auto road = rt.spawn_blocking([&] { return console_road(store, input, {.command = "plugins", .quiet_ms = 0}, nullptr); });
  // The join's limit runs in real time, because the road's own clock stands still and couldn't end
  // a stuck wait.
  auto quiet = road.join(async::Until::timeout(timeouts::event()));
  ASSERT_TRUE(quiet && *quiet);
  EXPECT_FALSE((*quiet)->timed_out);
  EXPECT_GE((*quiet)->lines.size(), 1u);
  // Zero although real time has passed: the elapsed time is measured on the runtime's clock, which
  // nobody advanced.
  EXPECT_EQ((*quiet)->elapsed_ms, 0u);
}

TEST(ConsoleRoad, SilenceAnswersAfterTheFirstQuiet) {
  TempDir dir;
  ConsoleStore store;
  FakeConsole server(dir / "stdin", store, {});
  ConsoleInput input(dir / "stdin");
  auto clock = std::make_shared<async::ManualClock>();
  async::Runtime rt{async::Runtime::Options{.workers = 1, .clock = clock}};
  const auto t0 = clock->read();
  auto road = rt.spawn_blocking([&] { return console_road(store, input, {.command = "nothing"}, nullptr); });
  // Nothing answers: the road waits 1.5 s for a first line (longer than its
  // quiet of 0.5 s), on the runtime's clock.
  ASSERT_TRUE(clock->await_deadline(t0 + 1500ms, timeouts::event()));
  // Advancing only once the road is blocked matters: moved earlier, the clock would already stand
  // at the later time when the road starts, and its deadline would never come.
  clock->advance(1500ms);
  auto a = road.join(async::Until::timeout(timeouts::event()));
  ASSERT_TRUE(a && *a);
  EXPECT_TRUE((*a)->lines.empty());
  EXPECT_FALSE((*a)->timed_out);  // a road that waited for its time limit would say so
  EXPECT_EQ((*a)->elapsed_ms, 1500u);
}

TEST(OtherRoads, StewardAndRcon) {
  testing::FakeMcp fake;
  fake.script([](const testing::McpExchange& x) -> testing::Reply {
    if (x.is_notification()) return testing::FakeMcp::accepted();
    if (x.method() == "initialize") return testing::FakeMcp::json_result(x.message["id"], nlohmann::json::object(), "s1");
    return testing::FakeMcp::json_result(
        x.message["id"], {{"content", {{{"type", "text"}, {"text", "\xC2\xA7" "aline one\r\nline two\n"}}}}});
  });
  StewardClient client(fake.url(), "tok", "varu-launcher", "server", core::shared_http_client());
  const auto start = std::chrono::steady_clock::now();
  auto plain = steward_road(client, {.command = "plugins"}, nullptr, start);
  ASSERT_TRUE(plain);
  // This road leaves the formatting code in the line; the RCON road below removes the same bytes.
  EXPECT_EQ(plain->lines, (std::vector<std::string>{"\xC2\xA7" "aline one", "line two"}));
  EXPECT_EQ(plain->via, "steward");
  EXPECT_FALSE(plain->timed_out);
  // Called only for the arguments it sends: a quiet time of 100 ms must go out as a wait of 250.
  steward_road(client, {.command = "plugins", .quiet_ms = 100}, nullptr, start);
  ConsoleRequest until{.command = "save-all", .until = "saved", .timeout_ms = 3000};
  auto re = *compile_until(until);
  auto unmatched = steward_road(client, until, re.get(), start);
  ASSERT_TRUE(unmatched);
  // The fake replied at once, but no line holds "saved", and a pattern without a match is reported
  // as a time-out.
  EXPECT_TRUE(unmatched->timed_out);
  // The tool calls' arguments, read from the fake's record under its lock.
  std::vector<nlohmann::json> args;
  for (const auto& x : fake.exchanges())
    if (x.http_method == "POST" && !x.is_notification() && x.method() != "initialize")
      args.push_back(x.message["params"]["arguments"]);
  ASSERT_EQ(args.size(), 3u);
  // Without a pattern the quiet time is sent as wait_ms, here the default 500. With one, the
  // time-out goes out instead, and the pattern as wait_for.
  EXPECT_EQ(args[0], (nlohmann::json{{"command", "plugins"}, {"wait_ms", 500}}));
  EXPECT_EQ(args[1]["wait_ms"], 250);
  EXPECT_EQ(args[2], (nlohmann::json{{"command", "save-all"}, {"wait_for", "saved"}, {"wait_ms", 3000}}));

  StewardClient nowhere("http://127.0.0.1:1/mcp", "tok", "varu-launcher", "server", core::shared_http_client());
  EXPECT_FALSE(steward_road(nowhere, {.command = "x"}, nullptr, start));

  // After the login each packet is answered under its own id. One of the reply type gets an empty
  // body, which suits RCON clients that send such a packet after the command to find the end of a
  // long answer.
  testing::FakeRcon rcon([](testing::RconPeerConnection& c, int) {
    if (!c.login()) return;
    while (auto p = c.read()) c.write(p->id, kRconReply, p->type == kRconReply ? "" : "\xC2\xA7" "aHello\n\xC2\xA7" "7World\n");
  });
  ServerConfig config;
  config.ports.rcon = rcon.port();
  config.rcon_password = "pw";
  RconSlot slot;
  const re2::RE2 world("World");
  auto r = rcon_road(slot, config, {.command = "list", .until = "World"}, &world, start);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->lines, (std::vector<std::string>{"Hello", "World"}));
  EXPECT_TRUE(r->matched);
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->via, "rcon");
  // The slot has just served a command, yet a config given neither port nor password is refused.
  ServerConfig none;
  EXPECT_EQ(code_of(rcon_road(slot, none, {.command = "x"}, nullptr, start).error()), "rcon_disabled");
}

}  // namespace
}  // namespace varu::dev
