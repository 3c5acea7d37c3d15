// A loopback fake of PaperMC's Fill API v3 under /v3: project documents
// (versions by group), version documents, `builds/latest` and the build's
// jar at /files/<project>/<name>, with SHA-256 and size from the served
// bytes. Documents carry ETags, so a revalidation costs a 304. Any path can
// be scripted instead with `route` (404, 429, 500, malformed or
// duplicate-keyed bodies, slow answers).
//
//   varu::testing::FakeFill fill;
//   fill.add_build("paper", "1.21.4", 232, "paper-1.21.4-232.jar", jar_bytes);
//   // the client's base: fill.base()
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/http_server.h"

namespace varu::testing {

class FakeFill {
 public:
  FakeFill() = default;

  HttpServer& server() { return server_; }
  std::string base() const { return server_.url("/v3"); }

  // Makes `build` the latest build of the version (listed in the project
  // under the group of its first two dotted parts) with the jar `bytes`.
  // `java` is the version's minimum Java, left out when none.
  void add_build(const std::string& project, const std::string& version, std::int64_t build, const std::string& name,
                 std::string bytes, std::optional<int> java = 21);
  // Lists a version in the project without serving it (a 404 version).
  void list_version(const std::string& project, const std::string& version);

  // The jar's URL path ("/files/<project>/<name>").
  static std::string jar_path(const std::string& project, const std::string& name);

  // Scripted answers for a path under the server (replaces what it answers).
  void route(const std::string& path, std::vector<Reply> replies) { server_.route(path, std::move(replies)); }
  std::size_t count(std::string_view path) const { return server_.count(path); }

 private:
  void publish_project(const std::string& project);

  HttpServer server_;
  std::mutex mutex_;
  // project -> group -> versions in the order added
  std::map<std::string, std::map<std::string, std::vector<std::string>>> versions_;
  std::map<std::string, std::vector<std::int64_t>> builds_;  // "<project>/<version>" -> ids
};

}  // namespace varu::testing
