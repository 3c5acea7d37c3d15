/*
 * Tests the live view at three levels. The LiveViewTest cases run the whole path over a loopback
 * HTTP server: a client record leads to its connection file, the file to the stream, and the
 * stream's frames to a recording channel. The WatchRelay cases leave HTTP out and feed the relay's
 * signals by hand, on a clock that moves when the test says so. The last test checks the boundary
 * parsing by itself. Relays run on other threads, so a test waits on the channel, the registry or
 * the relay's future before it checks a result.
 */
#include "dev/clients/live_view.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>

#include "core/async/manual_clock.h"
#include "core/async/runtime.h"

#include "core/command_error.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

using nlohmann::ordered_json;
using namespace std::chrono_literals;

// Records what a view sends; can refuse frames like a closed page.
class RecordingChannel : public FrameChannel {
 public:
  // Atomic because the relay's thread reads it while the test's thread owns the object.
  std::atomic<bool> accept = true;
  // The frame is recorded before the answer is given, so a refused frame shows up in the list too.
  bool send_binary(std::string bytes) override {
    std::lock_guard lock(mutex_);
    frames_.push_back(std::move(bytes));
    changed_.notify_all();
    return accept;
  }
  bool send_json(const ordered_json& message) override {
    std::lock_guard lock(mutex_);
    end_ = message;
    changed_.notify_all();
    return true;
  }
  // Waits for `n` frames (or the end); the whole messages received so far.
  std::vector<std::string> await_messages(std::size_t n) {
    // A wait that runs out isn't reported here: the caller gets what has arrived, and its
    // comparison fails. Once the end is in, the wait returns at once whatever `n` is, so asking
    // for one frame more than expected proves that the extra one never came.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, testing::timeouts::event(), [&] { return frames_.size() >= n || !end_.is_null(); });
    return frames_;
  }
  // The same, the pictures only.
  std::vector<std::string> await_frames(std::size_t n) {
    std::vector<std::string> pictures;
    // Drops the 8 time bytes; a message shorter than that would make `substr` throw.
    for (const auto& f : await_messages(n)) pictures.push_back(f.substr(8));
    return pictures;
  }
  ordered_json await_end() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, testing::timeouts::event(), [&] { return !end_.is_null(); });
    return end_;
  }
  // Doesn't wait, so the answer is final only after the relay has returned; null means no end
  // message was sent.
  ordered_json end() {
    std::lock_guard lock(mutex_);
    return end_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> frames_;
  // Null until the end message arrives, which is the condition the waits above test for.
  ordered_json end_;
};

// Builds one part without an `x-frame-time` line. Its Content-Length is the picture's size in
// bytes, so "f1" gives 2, and the closing line break isn't counted.
std::string part(std::string_view boundary, std::string_view picture) {
  return fmt::format("--{}\r\nContent-Type: image/jpeg\r\nContent-Length: {}\r\n\r\n{}\r\n", boundary, picture.size(),
                     picture);
}

class LiveViewTest : public ::testing::Test {
 protected:
  // A client record of the host's list with its folder below the test's.
  ordered_json client(std::string id, std::optional<std::string> connection, ordered_json pid = 4242) {
    const auto dir = tmp_ / id;
    std::filesystem::create_directories(dir);
    // Without a connection the folder exists but the file doesn't, which is the state of a client
    // that is still starting.
    if (connection) tmp_.write(id + "/config/steward/client-mcp.json", *connection);
    return {{"id", id}, {"name", "Bot " + id}, {"dir", dir.string()}, {"pid", pid}};
  }
  // The path is that of the url in the file, not of the stream: client "b" below has "/other" and
  // its stream is still requested at "/stream".
  std::string connection(std::string_view path = "/mcp") const {
    return ordered_json{{"url", server_.url(path)}, {"token", "s3cret"}, {"pid", 4242}}.dump();
  }
  // Overwrites the request's client and view, so a test sets no more than the picture settings. It
  // uses the `channel_` of the moment: a test that wants a fresh recorder replaces it before the
  // call.
  core::Result<std::uint64_t> watch(const ordered_json& clients, std::string id, LiveViewRequest request = {}) {
    request.client_id = std::move(id);
    request.view = "main";
    return start_live_view(clients, request, watches_, channel_, core::loopback_http_client());
  }

  testing::TempDir tmp_;
  testing::HttpServer server_;
  // Shared with the relays, so replacing `channel_` or ending the test doesn't destroy an object
  // that a relay still uses.
  std::shared_ptr<ClientWatches> watches_ = std::make_shared<ClientWatches>();
  std::shared_ptr<RecordingChannel> channel_ = std::make_shared<RecordingChannel>();
};

TEST_F(LiveViewTest, EachFrameGoesOutWithItsTimeAndTheStreamsEndClosesTheView) {
  struct Case {
    std::string head;  // the part's x-frame-time line, none when empty
    std::string time;  // the message's first 8 bytes
  };
  // The explicit length 8 keeps the NUL bytes, at which a plain literal would end. 17 is 0x11 in
  // the last byte; 1099511627777 is 2^40 + 1, so a 1 stands in the third byte and in the last. A
  // missing time and an unreadable one both give eight zero bytes.
  const Case cases[] = {
      {"x-frame-time: 17\r\n", std::string("\0\0\0\0\0\0\0\x11", 8)},
      {"X-Frame-Time: +1099511627777\r\n", std::string("\0\0\x01\0\0\0\0\x01", 8)},
      {"", std::string(8, '\0')},
      {"x-frame-time: soon\r\n", std::string(8, '\0')},
  };
  const ordered_json clients = {client("a", connection())};
  std::uint64_t expected_id = 1;
  for (const Case& c : cases) {
    testing::Reply stream;
    // Upper case, blanks around the equals sign and quotes must all be accepted: the body is cut
    // at "--fr", so a missed parameter would fall back to the default boundary and no frame would
    // be found.
    stream.content_type = R"(multipart/x-mixed-replace; BOUNDARY = "fr")";
    // `head` brings its own line break, so an empty one still leaves a well-formed header block.
    stream.body = "--fr\r\nContent-Length: 3\r\n" + c.head + "\r\none\r\n--fr--\r\n";
    server_.route("/stream", stream);
    // A recorder keeps its end message, so with the old one `await_end` would return the previous
    // case's end at once.
    channel_ = std::make_shared<RecordingChannel>();
    auto id = watch(clients, "a");
    ASSERT_TRUE(id) << id.error().to_string();
    EXPECT_EQ(*id, expected_id++) << "ids grow by one per watch";
    EXPECT_EQ(channel_->await_end(), (ordered_json{{"ended", "closed"}, {"message", nullptr}})) << c.head;
    EXPECT_EQ(channel_->await_messages(1), std::vector<std::string>{c.time + "one"}) << c.head;
    // Polled, since the end message goes out before the relay removes its entry.
    EXPECT_TRUE(testing::eventually([&] { return !watches_->contains(*id); })) << "an ended view leaves the registry";
  }
  const auto req = server_.requests("/stream")[0];
  EXPECT_EQ(req.target, "/stream?fps=10&width=640&quality=70");
  EXPECT_EQ(req.header("Authorization"), "Bearer s3cret");
}

TEST_F(LiveViewTest, AcksLetTheNextFrameGoAndIdsGrowAcrossClients) {
  // The stream holds each part until the test lets it go.
  std::mutex gate_mutex;
  std::condition_variable gate_cv;
  // How many further chunks the server may send. Each `allow` adds one and each chunk let through
  // takes one.
  std::size_t allowed = 0;
  auto allow = [&] {
    std::lock_guard lock(gate_mutex);
    ++allowed;
    gate_cv.notify_all();
  };
  // Raises the count beyond what the stream can use, so a server thread held at the gate gets
  // through at teardown instead of waiting for its time-out. The guard that calls this is declared
  // after the mutex and the condition, so it's destroyed before them.
  const auto allow_the_rest = [&] {
    std::lock_guard lock(gate_mutex);
    allowed = SIZE_MAX;
    gate_cv.notify_all();
  };
  // The fixture's server stops before these go, every part let go.
  testing::StopServerFirst stop_server_first{server_, allow_the_rest};
  testing::Reply stream;  // no boundary parameter: the default one
  stream.content_type = "multipart/x-mixed-replace";
  stream.body = part("steward-frame", "f1") + part("steward-frame", "f2") + part("steward-frame", "f3") +
                "--steward-frame--\r\n";
  // The three parts have equal length, so each chunk carries exactly one of them and a fourth
  // carries the closing delimiter. The three `allow` calls below match the three chunks that
  // follow f1.
  stream.chunk_size = part("steward-frame", "f1").size();
  stream.before_each_chunk = [&] {
    std::unique_lock lock(gate_mutex);
    // False when the wait ran out; then no permit is taken from the count.
    const bool go = gate_cv.wait_for(lock, testing::timeouts::event(), [&] { return allowed > 0; });
    if (go) --allowed;
    return go;
  };
  server_.route("/stream", stream);
  const ordered_json clients = {client("a", connection()), client("b", connection("/other"))};

  // Each setting lies outside its range and is brought to the nearest limit: fps 0 becomes 1,
  // width 4000 becomes 1920 and quality 99 becomes 95, as the request target below shows.
  auto first = watch(clients, "b", {.fps = 0, .width = 4000, .quality = 99});
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(channel_->await_frames(1), std::vector<std::string>{"f1"});
  ack_live_view(*watches_, *first);
  allow();
  EXPECT_EQ(channel_->await_frames(2), (std::vector<std::string>{"f1", "f2"}));
  ack_live_view(*watches_, *first);
  allow();
  EXPECT_EQ(channel_->await_frames(3), (std::vector<std::string>{"f1", "f2", "f3"}));
  // f3 is never acknowledged: the stream's end closes the view without waiting for that.
  allow();
  EXPECT_EQ(channel_->await_end()["ended"], "closed");
  EXPECT_EQ(server_.requests("/stream")[0].target, "/stream?fps=1&width=1920&quality=95");

  // A stream with nothing but the closing delimiter ends as "closed" too, without a single frame.
  server_.route("/stream",
                testing::Reply{.body = "--steward-frame--\r\n", .content_type = "multipart/x-mixed-replace"});
  channel_ = std::make_shared<RecordingChannel>();
  auto second = watch(clients, "a");
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, 1u);
  EXPECT_EQ(*second, 2u);
  ack_live_view(*watches_, 99);  // a watch that is gone: nothing
  EXPECT_EQ(channel_->await_end()["ended"], "closed");
}

TEST_F(LiveViewTest, BadFramesAndClosedPagesEndTheView) {
  testing::Reply bad;
  bad.content_type = "multipart/x-mixed-replace; boundary=b";
  // No picture follows: the declared length alone makes the reader give up, and the expected error
  // names that length.
  bad.body = "--b\r\nContent-Length: 99999999\r\n\r\n";
  server_.route("/stream", bad);
  const ordered_json clients = {client("a", connection())};
  ASSERT_TRUE(watch(clients, "a"));
  const ordered_json end = channel_->await_end();
  EXPECT_EQ(end["ended"], "error");
  // The page shows the error's user message, not the error's own text.
  const auto error = core::CoreError::invalid_data("Steward's live view", "a frame of 99999999 bytes");
  EXPECT_EQ(end["message"], core::error_user_message(error)) << end.dump();
  // Keeps the check above meaningful: if both texts were equal, it couldn't tell which one was
  // sent.
  EXPECT_NE(end["message"], error.to_string());

  auto gone = std::make_shared<RecordingChannel>();
  gone->accept = false;  // a refused frame abandons the view
  channel_ = gone;
  testing::Reply slow;
  slow.content_type = "multipart/x-mixed-replace; boundary=b";
  // The line breaks fill about 64 chunks of 64 bytes, so the first frame can be refused while the
  // second is still on its way.
  slow.body = part("b", "x") + std::string(4096, '\n') + part("b", "y") + "--b--";
  slow.chunk_size = 64;
  server_.route("/stream", slow);
  ASSERT_TRUE(watch(clients, "a"));
  EXPECT_EQ(gone->await_end()["ended"], "abandoned");
}

TEST_F(LiveViewTest, RefusalsRegisterNothing) {
  // One reply per request, in this order. The first five cases below each use up one, so they must
  // stay first and in the same order as these statuses.
  server_.route("/stream", {testing::Reply{.status = 401}, testing::Reply{.status = 403},
                            testing::Reply{.status = 404}, testing::Reply{.status = 503},
                            testing::Reply{.status = 500}});
  // Apart from "ok", each record has one defect. "nodir" also lacks a name, so its message falls
  // back to the id, while the others say "Bot" and the id. "stopped" has a valid pid in the list,
  // and the state in its file decides.
  const ordered_json clients = {
      client("ok", connection()),
      client("nopid", connection(), nullptr),
      client("neg", connection(), -1),
      {{"id", "nodir"}, {"pid", 1}},
      client("nofile", std::nullopt),
      client("stopped", R"({"url":"http://127.0.0.1:1/","token":"t","state":"stopped"})"),
      client("notoken", R"({"url":"http://127.0.0.1:1/","token":""})"),
      client("strpid", R"({"url":"http://127.0.0.1:1/","token":"t","pid":"12"})"),
      client("badurl", R"({"url":"nope","token":"t"})"),
  };
  struct Case {
    std::string id;
    std::string code;  // the error's code
    std::string says;  // a piece of its user message
  };
  const Case cases[] = {
      {"ok", "dev_client_stream_token", "Steward refused the launcher's token for the live view."},
      {"ok", "dev_client_stream_token", "Steward refused"},
      {"ok", "dev_client_stream_unsupported", "This client's Steward has no live view: it needs a newer Steward."},
      {"ok", "dev_client_stream_busy", "This client already sends 4 live views: close one and try again."},
      {"ok", "network", "500"},
      {"missing", "dev_unknown_client", "There's no test client \"missing\"."},
      {"nopid", "dev_client_stopped", "Bot nopid isn't running any more."},
      {"neg", "dev_client_stopped", "Bot neg isn't running any more."},
      {"nodir", "dev_client_stopped", "nodir isn't running any more."},
      {"nofile", "dev_client_not_ready", "Bot nofile is still starting: its Steward isn't up yet."},
      {"stopped", "dev_client_stopped", "Bot stopped isn't running any more."},
      {"notoken", "dev_client_not_ready", "Bot notoken is still starting"},
      {"strpid", "json", "client-mcp.json"},
      {"badurl", "invalid_data", "url nope: "},
  };
  for (const Case& c : cases) {
    auto r = watch(clients, c.id);
    // Must stop the test on a success, since the lines below read the error.
    ASSERT_FALSE(r) << c.id;
    const std::string code = core::error_code(r.error());
    EXPECT_EQ(code, c.code) << c.id << ": " << r.error().to_string();
    // Joins the user message and the error's own text, so `says` may come from either.
    const std::string said = core::error_user_message(r.error()) + " | " + r.error().to_string();
    EXPECT_NE(said.find(c.says), std::string::npos) << c.id << ": " << said;
  }
  auto not_a_list = start_live_view(ordered_json::object(), {.client_id = "ok"}, watches_, channel_);
  ASSERT_FALSE(not_a_list);
  EXPECT_EQ(core::error_code(not_a_list.error()), "dev_unknown_client");
  // Covers every refusal above at once, as all of them used the same registry.
  EXPECT_EQ(watches_->size(), 0u);
}

// One registered view whose relay runs on a runtime with a manual clock; the
// test hands the relay its frames and the stream's end itself.
class WatchRelay : public ::testing::Test {
 protected:
  struct View {
    std::uint64_t id = 0;
    std::shared_ptr<WatchSignals> signals = std::make_shared<WatchSignals>();
    std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
    // Shared, so that a `View` can be copied and its end waited for more than once.
    std::shared_future<void> done;  // the relay returned
  };
  View start() {
    View v;
    auto done = std::make_shared<std::promise<void>>();
    v.done = done->get_future().share();
    v.id = watches_->register_watch([&](std::uint64_t id) {
      // The copy in the task and the one in the entry stand for the same stop, so cancelling
      // through the registry reaches the relay.
      core::async::CancelToken stop;
      auto task = rt_.spawn_blocking([channel = v.channel, signals = v.signals, id, watches = watches_, stop, done] {
        run_watch_relay(channel, signals, id, watches, stop);
        // Set after the relay has returned, so once `ended` answers true the end message and the
        // entry's removal are done and can be checked without polling.
        done->set_value();
      });
      return ClientWatch{"c1", "main", v.signals, stop, std::move(task)};
    });
    return v;
  }
  static bool ended(const View& v) { return v.done.wait_for(testing::timeouts::event()) == std::future_status::ready; }
  static LiveFrame frame(std::string bytes) { return LiveFrame{std::move(bytes), 0}; }

  // Declared before the runtime, whose initializer reads it.
  std::shared_ptr<core::async::ManualClock> clock_ = std::make_shared<core::async::ManualClock>();
  core::async::Runtime rt_{core::async::Runtime::Options{.workers = 1, .clock = clock_}};
  std::shared_ptr<ClientWatches> watches_ = std::make_shared<ClientWatches>();
};

// f1 needs no acknowledgement, being the first, and leaves the early one unspent. That one pays
// for f2, so f3 has to wait and is dropped when the stream ends.
TEST_F(WatchRelay, AnEarlyAckCountsForTheNextFrameAndThePendingFrameDiesWithTheStream) {
  View v = start();
  watches_->acknowledge(v.id);  // no frame out yet: kept
  v.signals->put_frame(frame("f1"));
  EXPECT_EQ(v.channel->await_frames(1), std::vector<std::string>{"f1"});
  v.signals->put_frame(frame("f2"));
  EXPECT_EQ(v.channel->await_frames(2), (std::vector<std::string>{"f1", "f2"})) << "the kept ack let f2 go";
  v.signals->put_frame(frame("f3"));  // waits for f2's ack, which never comes
  v.signals->finish(std::nullopt);
  ASSERT_TRUE(ended(v));
  EXPECT_EQ(v.channel->end(), (ordered_json{{"ended", "closed"}, {"message", nullptr}}));
  // Asks for three so that a late f3 would show.
  EXPECT_EQ(v.channel->await_frames(3), (std::vector<std::string>{"f1", "f2"}));
  EXPECT_FALSE(watches_->contains(v.id));
}

TEST_F(WatchRelay, FramesThatComeWhileOneIsOutOnlyTheNewestGoesAfterTheAck) {
  View v = start();
  v.signals->put_frame(frame("f1"));
  EXPECT_EQ(v.channel->await_frames(1), std::vector<std::string>{"f1"});
  // All three come before the acknowledgement, so f3 replaces f2 and f4 replaces f3 while f1 is
  // still out.
  for (const char* f : {"f2", "f3", "f4"}) v.signals->put_frame(frame(f));
  watches_->acknowledge(v.id);
  EXPECT_EQ(v.channel->await_frames(2), (std::vector<std::string>{"f1", "f4"}));
  v.signals->finish(core::CoreError::invalid_data("Steward's live view", "no part delimiter"));
  ASSERT_TRUE(ended(v));
  EXPECT_EQ(v.channel->end()["ended"], "error");
  EXPECT_EQ(v.channel->await_frames(3).size(), 2u);
}

TEST_F(WatchRelay, AFrameLeftUnacknowledgedForTenSecondsAbandonsTheView) {
  View v = start();
  const auto sent_at = clock_->read();  // the clock stands still until advanced
  v.signals->put_frame(frame("f1"));
  EXPECT_EQ(v.channel->await_frames(1), std::vector<std::string>{"f1"});
  // The relay must have set its deadline before the clock moves. Were the clock advanced first,
  // the deadline would be counted from the later time and the steps below would miss it.
  ASSERT_TRUE(clock_->await_deadline(sent_at + kLiveViewAckWait, testing::timeouts::event()));
  clock_->advance(kLiveViewAckWait - std::chrono::milliseconds(1));
  watches_->acknowledge(v.id);  // in time: the view goes on
  v.signals->put_frame(frame("f2"));
  EXPECT_EQ(v.channel->await_frames(2), (std::vector<std::string>{"f1", "f2"}));
  // The clock now stands 9.999 s after `sent_at`, so f2's deadline is at 19.999 s: each frame gets
  // its own full 10 s.
  ASSERT_TRUE(clock_->await_deadline(clock_->read() + kLiveViewAckWait, testing::timeouts::event()));
  // Lands exactly on the deadline, which already counts as too late.
  clock_->advance(kLiveViewAckWait);
  ASSERT_TRUE(ended(v));
  EXPECT_EQ(v.channel->end(), (ordered_json{{"ended", "abandoned"}, {"message", nullptr}}));
  EXPECT_FALSE(watches_->contains(v.id));
}

TEST_F(WatchRelay, UnwatchingOneOrAllEndsTheRelaysWithoutAnEndMessage) {
  View one = start();
  one.signals->put_frame(frame("f1"));
  EXPECT_EQ(one.channel->await_frames(1), std::vector<std::string>{"f1"});
  stop_client_watches(*watches_, one.id);  // while it waits for the ack
  ASSERT_TRUE(ended(one));
  View two = start();
  View three = start();
  // The first watch is gone by now, and its id isn't given again.
  EXPECT_EQ(two.id, one.id + 1);
  EXPECT_EQ(three.id, one.id + 2);
  stop_client_watches(*watches_, 99);  // gone: nothing
  watches_->acknowledge(one.id);       // ended: nothing
  EXPECT_EQ(watches_->size(), 2u);
  stop_client_watches(*watches_);  // the exit's stop: every view
  ASSERT_TRUE(ended(two));
  ASSERT_TRUE(ended(three));
  EXPECT_EQ(watches_->size(), 0u);
  for (const View* v : {&one, &two, &three}) EXPECT_TRUE(v->channel->end().is_null()) << v->id;
  // What the stream still hands over reaches nobody.
  one.signals->put_frame(frame("late"));
  one.signals->finish(std::nullopt);
  // Asks for 0 frames so the call returns at once: this view never gets an end message, and
  // waiting for a second frame would take the full time-out.
  EXPECT_EQ(one.channel->await_frames(0).size(), 1u);
}

TEST(LiveViewBoundary, FromTheContentTypeElseTheDefault) {
  EXPECT_EQ(live_view_boundary("multipart/x-mixed-replace; boundary=\"Zz\""), "Zz");
  EXPECT_EQ(live_view_boundary("multipart/x-mixed-replace;\tboundary=t"), "t");
  EXPECT_EQ(live_view_boundary(std::nullopt), "steward-frame");
  EXPECT_EQ(live_view_boundary("multipart/x-mixed-replace"), "steward-frame");
  // The two bytes are a letter outside ASCII in UTF-8, so the header is refused as a whole and the
  // parameter's value isn't used.
  EXPECT_EQ(live_view_boundary("multipart/x-mixed-replace; boundary=\xc3\xa9"), "steward-frame");
}

}  // namespace
}  // namespace varu::dev
