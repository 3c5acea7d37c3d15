// A loopback fake of the Modrinth API: v2 under /v2 (project, projects,
// version, versions, project versions, version_files, version_files/update,
// search, members) and v3 under /v3 (organization). Tests add records as
// JSON texts; the bulk endpoints answer from them (ids from the query,
// hashes from the body). Any path can be scripted instead with `route`, for
// rate-limit headers, 429, 410, 5xx, slow, cut or malformed answers.
//
//   varu::testing::FakeModrinth modrinth;
//   modrinth.add_project("AABB", "sodium", R"({"id":"AABB","slug":"sodium"})");
//   // the client's API root: modrinth.api_root() (it works on ".../v2")
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/http_server.h"

namespace varu::testing {

class FakeModrinth {
 public:
  FakeModrinth();

  HttpServer& server() { return server_; }
  std::string api_root() const { return server_.url(); }
  std::string v2() const { return server_.url("/v2"); }

  // A project served at /v2/project/<id> and /v2/project/<slug> and through
  // /v2/projects.
  void add_project(const std::string& id, const std::string& slug, std::string json);
  // A version served at /v2/version/<id>, through /v2/versions and, for each
  // of `sha1s`, through /v2/version_files.
  void add_version(const std::string& id, std::string json, const std::vector<std::string>& sha1s = {});
  // What /v2/version_files/update answers for a hash.
  void add_update(const std::string& sha1, std::string json);
  // The answer of /v2/project/<project>/version (a JSON array text).
  void project_versions(const std::string& project, std::string json_array);
  // The same path answered by its "game_versions" filter: the list of the
  // filter's first version ("[]" for a version not in the map), `unfiltered`
  // when the request has no filter.
  void project_versions_by_game(const std::string& project, std::map<std::string, std::string> by_game_version,
                                std::string unfiltered);
  void members(const std::string& project_id, std::string json_array);
  void organization(const std::string& id, std::string json);
  void search(std::string json);

  // Scripted answers for a path under the server (replaces what it answers).
  void route(const std::string& path, std::vector<Reply> replies) { server_.route(path, std::move(replies)); }
  void route(const std::string& path, std::function<Reply(const RecordedRequest&)> handler) {
    server_.route(path, std::move(handler));
  }

  std::vector<RecordedRequest> requests(std::string_view path) const { return server_.requests(path); }
  std::size_t count(std::string_view path) const { return server_.count(path); }
  // Waits, at most `limit`, until `path` has been read `n` times: a request
  // the client gave up on at its deadline may not have been read by then.
  bool await_count(std::string_view path, std::size_t n,
                   std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    return server_.await_count(path, n, limit);
  }
  std::size_t total_requests() const { return server_.requests().size(); }

  // The decoded value of `key` in a request target's query ("" when none).
  static std::string query_value(std::string_view target, std::string_view key);
  // The JSON array of texts held by a query value or body member.
  static std::vector<std::string> string_array(std::string_view json);

 private:
  static Reply json_reply(std::string body, int status = 200);

  mutable std::mutex mutex_;
  std::map<std::string, std::string> projects_;  // by id and by slug
  std::map<std::string, std::string> versions_;  // by id
  std::map<std::string, std::string> by_hash_;
  std::map<std::string, std::string> updates_;
  // Last, so that it stops (and its handlers end) before the members the
  // handlers use are destroyed.
  HttpServer server_;
};

}  // namespace varu::testing
