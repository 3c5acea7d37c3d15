// A loopback HTTP/1.1 server for tests (cpp-httplib underneath).
//
// Routes are exact paths (the query is not part of the match), or a prefix
// followed by "*", which answers every path below it that has no exact
// route. Each route answers with a `Reply`: status, body, headers, and the
// faults tests need:
// an ETag that turns a matching If-None-Match into a 304, byte ranges, a
// delay before the answer, a slow body sent in small pieces, a body cut off
// after some bytes (the connection is dropped), or a body announced with a
// length it does not have. A route may hold a sequence of replies (one per
// request, the last one repeating) or a handler that builds the reply from
// the request. Every request is recorded, in arrival order.
//
//   varu::testing::HttpServer server;
//   server.route("/a.json", {.body = "{}", .etag = "\"v1\""});
//   client.get(server.url("/a.json"));
//   EXPECT_EQ(server.count("/a.json"), 1);
//
// Unknown paths answer 404. `stop` (also run by the destructor) ends every
// delay and slow body at once and drops their connections, and returns once
// every handler has returned: a handler never runs after it. A handler that
// reads state outside the server needs the server stopped before that state
// goes, which `StopServerFirst` does for a server that belongs to a base
// class or to another object.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <map>
#include <vector>

namespace varu::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // path and query as sent
  HeaderList headers;
  std::string body;
  // A multipart/form-data body as the server's parser reads it, by field
  // name (`body` stays empty for such requests).
  struct FormPart {
    std::string content;
    std::string filename;
    std::string content_type;
  };
  std::map<std::string, FormPart> form;

  // First value of a header, name compared without case.
  std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  HeaderList headers;
  std::string content_type = "application/octet-stream";
  // Sent as ETag; a request whose If-None-Match equals it gets a bodiless 304.
  std::optional<std::string> etag;
  // Sent as Last-Modified; a request whose If-Modified-Since equals it gets a
  // 304 (when no ETag decides first).
  std::optional<std::string> last_modified;
  // Answer "Range: bytes=N-" and "bytes=N-M" with 206 and Content-Range;
  // without it a range request gets the whole body with this reply's status.
  bool ranges = false;
  // Waits this long before answering at all.
  std::chrono::milliseconds delay{0};
  // Sends the body in pieces of this size with this pause between them.
  std::size_t chunk_size = 0;
  std::chrono::milliseconds chunk_delay{0};
  // Called before each piece after the first, on the server's thread: the
  // piece waits until it returns, and false drops the connection. A test
  // holds a stream at a point of its own this way.
  std::function<bool()> before_each_chunk;
  // Announces the full length, sends this many body bytes, then drops the
  // connection.
  std::optional<std::size_t> drop_after;
  // Content-Length announced instead of the body's real length; the body is
  // then cut or the connection dropped where the two disagree.
  std::optional<std::size_t> announced_length;
  // Sends the body with chunked transfer coding (no length announced).
  bool chunked = false;
};

class HttpServer {
 public:
  // Starts listening on 127.0.0.1, on a free port.
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "") const;

  // Replaces what `path` answers. A sequence answers its replies in turn, one
  // per request; the last one repeats.
  void route(std::string path, Reply reply);
  void route(std::string path, std::vector<Reply> sequence);
  void route(std::string path, std::function<Reply(const RecordedRequest&)> handler);
  void remove(const std::string& path);
  // Headers every answer carries from now on, 404s included, made afresh
  // for each answer (none: no such headers, the default).
  void set_answer_headers(std::function<HeaderList()> headers);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(std::string_view path) const;
  std::size_t count(std::string_view path) const;
  // Waits until `path` has been asked for `n` times since the start or the
  // last `clear_requests`; false when `limit` passed first.
  bool await_count(std::string_view path, std::size_t n,
                   std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  void clear_requests();

  // Stops listening, ends pending delays and slow bodies, and waits for
  // the handlers still running. Idempotent.
  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Stops a server when it goes, before the members declared ahead of it: a
// fixture whose routes' handlers read its own members while the server
// belongs to a base fixture (whose members go only after the derived
// fixture's) or to an object declared earlier declares one after those
// members, so that no handler runs, or wakes, once they are gone.
// `release`, when given, runs first: it opens what a handler waits on, so
// that a handler the test still holds doesn't hold the stop.
//
//   std::mutex gate_; bool open_ = false; ...
//   varu::testing::StopServerFirst stop_first_{cdn.server, [this] { open(); }};
class StopServerFirst {
 public:
  explicit StopServerFirst(HttpServer& server, std::function<void()> release = {});
  ~StopServerFirst();
  StopServerFirst(const StopServerFirst&) = delete;
  StopServerFirst& operator=(const StopServerFirst&) = delete;

 private:
  HttpServer& server_;
  std::function<void()> release_;
};

}  // namespace varu::testing
