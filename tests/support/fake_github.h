// A loopback fake of GitHub's releases API: the latest release of a
// repository at /repos/<owner>/<name>/releases/latest, with its assets
// served at /downloads/<owner>/<name>/<asset>. Assets carry GitHub's
// "sha256:<hex>" digest unless a test leaves it out or sets another. The
// release document has an ETag, so a revalidation costs a 304; any path can
// be scripted instead with `route`.
//
//   varu::testing::FakeGithub github;
//   github.release("varu-launcher/steward", "v1.0.0", {{"steward-server-1.0.0.jar", jar}});
//   // the client's base: github.base()
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/http_server.h"

namespace varu::testing {

struct FakeAsset {
  std::string name;
  std::string bytes;
  // The digest member: none gives "sha256:<hex of bytes>"; an empty text
  // leaves it null; anything else is sent as it is.
  std::optional<std::string> digest;
};

class FakeGithub {
 public:
  FakeGithub() = default;

  HttpServer& server() { return server_; }
  std::string base() const { return server_.url(); }

  // Makes the release the latest of `repo` ("owner/name").
  void release(const std::string& repo, const std::string& tag, const std::vector<FakeAsset>& assets);
  static std::string release_path(const std::string& repo) { return "/repos/" + repo + "/releases/latest"; }

  void route(const std::string& path, std::vector<Reply> replies) { server_.route(path, std::move(replies)); }
  std::size_t count(std::string_view path) const { return server_.count(path); }
  std::vector<RecordedRequest> requests(std::string_view path) const { return server_.requests(path); }

 private:
  HttpServer server_;
};

}  // namespace varu::testing
