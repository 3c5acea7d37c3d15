// A loopback fake of the Minetric server directory, speaking its HTTP API:
//   GET /v1/tracker/servers?platform=…&sort=…&q=…&page=…  a page of servers
//   GET /v1/tracker/servers/<id>                           {"server": {...}}
//   GET /v1/tracker/servers/<id>/history?range=…           the history
// Tests add servers (Minetric's snake_case server objects) and histories as
// JSON texts. The list holds the servers whose address or name contains the
// `q` text (ASCII case ignored), in the order they were added, all on page
// 1. With `tag_rules` on, the list also keeps only servers carrying every
// `tag` (exact case) and, like the real directory, refuses a query with two
// or more tags with 400. Every answer carries an ETag of its body, so a matching If-None-Match
// gets a 304; unknown ids and ranges answer 404. Replies queued for a path
// are answered first, one per request (429 with Retry-After, 500, slow,
// oversized or broken bodies). Every request is recorded.
//
//   varu::testing::FakeMinetric minetric;
//   minetric.add_server("s1", R"({"id":"s1","address":"play.example.com"})");
//   MinetricClient client(minetric.base_url(), cache_root, http);
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/http_server.h"

namespace varu::testing {

class FakeMinetric {
 public:
  static constexpr std::string_view kListPath = "/v1/tracker/servers";
  static std::string detail_path(std::string_view id);
  static std::string history_path(std::string_view id);

  FakeMinetric();

  HttpServer& server() { return server_; }
  // The service's base address ("http://127.0.0.1:<port>").
  std::string base_url() const { return server_.url(); }

  // A server object, listed and served as the detail of `id`.
  void add_server(const std::string& id, std::string json);
  // The history answer of `id` for `range`.
  void add_history(const std::string& id, const std::string& range, std::string json);
  void tag_rules(bool on) {
    std::lock_guard lock(mutex_);
    tag_rules_ = on;
  }
  // Answered for the next request of `path` before its data (in turn).
  void queue(const std::string& path, Reply reply);

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::vector<RecordedRequest> requests(std::string_view path) const { return server_.requests(path); }
  std::size_t count(std::string_view path) const { return server_.count(path); }
  std::size_t total_requests() const { return server_.requests().size(); }

  // A JSON reply of `body` with an ETag derived from it.
  static Reply json_reply(std::string body, int status = 200);

 private:
  struct Server {
    std::string id;
    std::string json;
  };
  Reply answer(const RecordedRequest& request);
  Reply list(const RecordedRequest& request);

  mutable std::mutex mutex_;
  std::vector<Server> servers_;                              // in the order added
  std::map<std::string, std::map<std::string, std::string>> histories_;  // id, range
  std::map<std::string, std::deque<Reply>> queued_;           // by path
  bool tag_rules_ = false;
  // Last, so that it stops (and its handlers end) before the members the
  // handlers use are destroyed.
  HttpServer server_;
};

}  // namespace varu::testing
