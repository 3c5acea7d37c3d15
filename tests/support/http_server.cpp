/*
 * Answers HTTP requests on loopback from a table of routes that a test can change while the server
 * runs. The library's method handlers all lead to `handle`, which copies the request, has `pick`
 * log it and choose a reply, then turns that reply into a 304, a byte range, a plain body or a
 * streamed one. Test threads and server threads share one `State`, whose mutex is released before
 * a test's callback runs. `stop` sets a flag that pauses and streamed pieces check, then joins the
 * listening thread.
 */
#include "tests/support/http_server.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <variant>

namespace varu::testing {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// "bytes=N-" or "bytes=N-M" (M the last byte, inclusive); nothing for
// anything else.
struct ByteRange {
  std::size_t start = 0;
  std::optional<std::size_t> last;
};
// Only a single range with a start is understood. "bytes=-5" has no digits before the dash,
// "bytes=0-1,4-5" leaves "1,4-5" as its end, and "bytes=5-2" ends before it starts: all give
// nothing, and `handle` then sends the whole body.
std::optional<ByteRange> parse_byte_range(const std::string& value) {
  constexpr std::string_view prefix = "bytes=";
  if (!value.starts_with(prefix)) return std::nullopt;
  const std::string spec = value.substr(prefix.size());
  const auto dash = spec.find('-');
  const auto digits = [](const std::string& d) {
    return !d.empty() && std::ranges::all_of(d, [](char c) { return c >= '0' && c <= '9'; });
  };
  if (dash == std::string::npos || !digits(spec.substr(0, dash))) return std::nullopt;
  ByteRange range{static_cast<std::size_t>(std::stoull(spec.substr(0, dash))), std::nullopt};
  const std::string last = spec.substr(dash + 1);
  if (last.empty()) return range;
  if (!digits(last) || std::stoull(last) < range.start) return std::nullopt;
  range.last = static_cast<std::size_t>(std::stoull(last));
  return range;
}

using Route = std::variant<std::vector<Reply>, std::function<Reply(const RecordedRequest&)>>;

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

struct HttpServer::State {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  // Guards the flag, routes, header callback, counters and log below. `server`, `thread` and
  // `port` are set up by the constructor without it.
  std::mutex mutex;
  std::condition_variable cv;
  std::condition_variable recorded;  // a request joined `log`
  bool stopping = false;
  std::map<std::string, Route, std::less<>> routes;
  std::function<HeaderList()> answer_headers;
  std::map<std::string, std::size_t, std::less<>> served;  // replies of a sequence used so far
  std::vector<RecordedRequest> log;

  // Sleeps for `d`; false when the server stopped meanwhile.
  bool pause(std::chrono::milliseconds d) {
    // The predicate is checked before sleeping too, so a pause begun after the stop returns false
    // at once.
    std::unique_lock lock(mutex);
    return !cv.wait_for(lock, d, [&] { return stopping; });
  }
  bool is_stopping() {
    std::lock_guard lock(mutex);
    return stopping;
  }

  std::optional<Reply> pick(const RecordedRequest& rec) {
    std::function<Reply(const RecordedRequest&)> handler;
    {
      std::lock_guard lock(mutex);
      // Logged before the route is looked up, so requests that end in a 404 are recorded and
      // counted as well.
      log.push_back(rec);
      recorded.notify_all();
      auto it = routes.find(rec.path);
      // A route "<prefix>*" answers every path below the prefix.
      for (auto p = routes.begin(); it == routes.end() && p != routes.end(); ++p)
        if (p->first.ends_with('*') && rec.path.starts_with(std::string_view(p->first).substr(0, p->first.size() - 1)))
          it = p;
      if (it == routes.end()) return std::nullopt;
      if (auto* seq = std::get_if<std::vector<Reply>>(&it->second)) {
        if (seq->empty()) return std::nullopt;
        // Counted by the route's key, so all paths under one prefix route draw from the same
        // sequence. With two replies the counter runs 0, 1, 2 and the index 0, 1, 1: the last
        // reply repeats.
        std::size_t& n = served[it->first];
        std::size_t i = std::min(n, seq->size() - 1);
        ++n;
        return (*seq)[i];
      }
      // Copied so that it can run unlocked: a handler may block on a test's gate or ask this
      // server for its requests, and a route replaced meanwhile doesn't destroy it mid-call.
      handler = std::get<1>(it->second);
    }
    Reply reply = handler(rec);
    // The lock again once the handler is done: whatever the test reads from
    // the server later is ordered after the handler's work. (The reply's way
    // back through the socket orders it too, but the thread sanitizer can't
    // see that.)
    std::lock_guard lock(mutex);
    return reply;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    // One request per connection: nothing idles in keep-alive, so `stop`
    // returns at once.
    res.set_header("Connection", "close");
    std::function<HeaderList()> own;
    {
      // Only the copy is made under the lock; the callback itself runs outside it, once per answer
      // and before the route is chosen, so a 404 gets its headers too.
      std::lock_guard lock(mutex);
      own = answer_headers;
    }
    if (own)
      for (const auto& [k, v] : own()) res.set_header(k, v);
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    rec.target = req.target;
    for (const auto& [k, v] : req.headers) rec.headers.emplace_back(k, v);
    rec.body = req.body;
    // Assignment by name: of several parts with the same name, the last one stays.
    for (const auto& [name, part] : req.files) rec.form[name] = {part.content, part.filename, part.content_type};
    // Ranges are answered here, never by the library on its own.
    const_cast<httplib::Request&>(req).ranges.clear();

    std::optional<Reply> picked = pick(rec);
    if (!picked) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    Reply r = std::move(*picked);
    // A stop during the delay ends it with a 503 instead of the reply.
    if (r.delay.count() > 0 && !pause(r.delay)) {
      res.status = 503;
      return;
    }
    for (const auto& [k, v] : r.headers) res.set_header(k, v);
    if (r.etag) res.set_header("ETag", *r.etag);
    if (r.last_modified) res.set_header("Last-Modified", *r.last_modified);
    auto inm = rec.header("If-None-Match");
    auto ims = rec.header("If-Modified-Since");
    // Validators are compared as whole strings, so a list of tags doesn't match. Once the reply
    // has an ETag, If-Modified-Since is ignored, even when the tags differ.
    if ((r.etag && inm && *inm == *r.etag) || (!r.etag && r.last_modified && ims && *ims == *r.last_modified)) {
      res.status = 304;
      return;
    }

    res.status = r.status;
    // Shared because the library calls the content providers after this function has returned;
    // their copies all read the same string.
    auto body = std::make_shared<std::string>(std::move(r.body));
    if (r.ranges) {
      res.set_header("Accept-Ranges", "bytes");
      if (auto range = rec.header("Range")) {
        auto asked = parse_byte_range(*range);
        if (asked && asked->start >= body->size()) {
          res.status = 416;
          res.set_header("Content-Range", "bytes */" + std::to_string(body->size()));
          return;
        }
        if (asked) {
          // An end past the body is pulled back: "bytes=4-99" of 10 bytes gives last = 9, "bytes
          // 4-9/10" and 6 bytes. The body is cut to that slice first, so the cut-off and announced
          // lengths below count within the slice.
          const std::size_t last = std::min(asked->last.value_or(body->size() - 1), body->size() - 1);
          res.status = 206;
          res.set_header("Content-Range", "bytes " + std::to_string(asked->start) + "-" + std::to_string(last) + "/" +
                                              std::to_string(body->size()));
          *body = body->substr(asked->start, last - asked->start + 1);
        }
      }
    }

    // `chunk_delay` and `before_each_chunk` don't make a reply streamed by themselves: without a
    // chunk size or one of the other settings the body goes out whole and neither is used.
    bool plain = !r.chunked && !r.drop_after && !r.announced_length && r.chunk_size == 0;
    if (plain) {
      res.body = std::move(*body);
      res.set_header("Content-Type", r.content_type);
      return;
    }
    std::size_t piece = r.chunk_size ? r.chunk_size : 64 * 1024;
    // The smallest bound wins: a 100-byte body with `drop_after` 40 and `announced_length` 60
    // stops at 40.
    std::size_t limit = body->size();
    if (r.drop_after) limit = std::min(limit, *r.drop_after);
    if (r.announced_length) limit = std::min(limit, *r.announced_length);
    auto delay = r.chunk_delay;
    auto gate = r.before_each_chunk;
    // Writes the body from `offset` one piece at a time; false drops the
    // connection (cut-off bodies, a stopped server).
    auto provide = [this, body, piece, limit, delay, gate](std::size_t offset, httplib::DataSink& sink) {
      // Reached when more was announced than may be sent: the library asks for the rest, and the
      // refusal drops the connection.
      if (offset >= limit) return false;
      if (offset > 0 && delay.count() > 0 && !pause(delay)) return false;
      if (offset > 0 && gate && !gate()) return false;
      // Checked again after the gate, which may have held this piece until after the stop began.
      if (is_stopping()) return false;
      // The last piece may be shorter: a limit of 10 in pieces of 4 goes out as 4, 4 and 2.
      std::size_t n = std::min(piece, limit - offset);
      if (!sink.write(body->data() + offset, n)) return false;
      return true;
    };
    if (r.chunked) {
      res.set_chunked_content_provider(r.content_type, [provide, limit](std::size_t offset, httplib::DataSink& sink) {
        // With no announced length, the end has to be told through `done`. This comes before
        // `provide`, which would return false at the limit and drop the connection.
        if (offset >= limit) {
          sink.done();
          return true;
        }
        return provide(offset, sink);
      });
      return;
    }
    // The real length is announced even when `drop_after` cuts the body: 100 announced and 40 sent
    // leaves the client waiting for 60 bytes when the connection drops.
    std::size_t announced = r.announced_length.value_or(body->size());
    res.set_content_provider(announced, r.content_type,
                             [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               return provide(offset, sink);
                             });
  }
};

HttpServer::HttpServer() : state_(std::make_shared<State>()) {
  auto* st = state_.get();
  // A held or delayed handler keeps its thread, so the pool is large enough for others to be
  // answered meanwhile.
  st->server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  st->server.set_keep_alive_max_count(100000);
  st->server.set_keep_alive_timeout(1);
  auto handler = [st](const httplib::Request& req, httplib::Response& res) { st->handle(req, res); };
  // The library sees one catch-all pattern per method; paths are matched in `pick` at request
  // time, which lets routes change while it listens.
  st->server.Get(".*", handler);
  st->server.Post(".*", handler);
  st->server.Put(".*", handler);
  st->server.Delete(".*", handler);
  st->server.Patch(".*", handler);
  st->port = st->server.bind_to_any_port("127.0.0.1");
  if (st->port <= 0) throw std::runtime_error("the test server could not bind a loopback port");
  // The port is bound by now, so `port` and `url` are valid; the wait below makes sure the server
  // is running before a test can use or stop it.
  st->thread = std::thread([st] { st->server.listen_after_bind(); });
  while (!st->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpServer::~HttpServer() { stop(); }

std::uint16_t HttpServer::port() const { return static_cast<std::uint16_t>(state_->port); }

std::string HttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(state_->port) + std::string(path);
}

void HttpServer::route(std::string path, Reply reply) { route(std::move(path), std::vector<Reply>{std::move(reply)}); }

void HttpServer::route(std::string path, std::vector<Reply> sequence) {
  std::lock_guard lock(state_->mutex);
  // A new sequence starts from its first reply, whatever the old route had already served.
  state_->served.erase(path);
  state_->routes.insert_or_assign(std::move(path), Route(std::move(sequence)));
}

void HttpServer::set_answer_headers(std::function<HeaderList()> headers) {
  std::lock_guard lock(state_->mutex);
  state_->answer_headers = std::move(headers);
}

void HttpServer::route(std::string path, std::function<Reply(const RecordedRequest&)> handler) {
  std::lock_guard lock(state_->mutex);
  state_->routes.insert_or_assign(std::move(path), Route(std::move(handler)));
}

void HttpServer::remove(const std::string& path) {
  std::lock_guard lock(state_->mutex);
  state_->routes.erase(path);
}

std::vector<RecordedRequest> HttpServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

std::vector<RecordedRequest> HttpServer::requests(std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : state_->log)
    if (r.path == path) out.push_back(r);
  return out;
}

std::size_t HttpServer::count(std::string_view path) const { return requests(path).size(); }

bool HttpServer::await_count(std::string_view path, std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  // The log is counted before waiting, so requests that arrived before this call count too.
  return state_->recorded.wait_for(lock, limit, [&] {
    return static_cast<std::size_t>(std::ranges::count(state_->log, path, &RecordedRequest::path)) >= n;
  });
}

void HttpServer::clear_requests() {
  std::lock_guard lock(state_->mutex);
  // The sequence counters stay: a route goes on with its next reply after the log is emptied.
  state_->log.clear();
}

void HttpServer::stop() {
  {
    // Set under the lock so that a `pause` can't miss it between its check and its sleep, and
    // released before the join, since running handlers need the same mutex to finish.
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->stopping = true;
  }
  state_->cv.notify_all();
  state_->server.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

StopServerFirst::StopServerFirst(HttpServer& server, std::function<void()> release)
    : server_(server), release_(std::move(release)) {}

StopServerFirst::~StopServerFirst() {
  // Before the stop, which waits for running handlers and can't wake one that is blocked on
  // something of the test's own.
  if (release_) release_();
  server_.stop();
}

}  // namespace varu::testing
