/*
 * Turns a release described by a test into the routes a client would follow: one for each asset's
 * bytes and one for the JSON document that links to them. The document is built last, from the
 * finished asset list.
 */
#include "tests/support/fake_github.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tests/support/fake_adoptium.h"

namespace varu::testing {

void FakeGithub::release(const std::string& repo, const std::string& tag, const std::vector<FakeAsset>& assets) {
  auto list = nlohmann::ordered_json::array();
  int id = 1;
  for (const auto& asset : assets) {
    const std::string path = "/downloads/" + repo + "/" + asset.name;
    nlohmann::ordered_json a = {{"id", id++}, {"name", asset.name}, {"content_type", "application/java-archive"},
                                {"size", asset.bytes.size()}};
    // Absent computes the real digest, an empty string sends null, and other text goes out
    // unchanged, so a wrong digest can be tested.
    if (!asset.digest) a["digest"] = "sha256:" + sha256_hex(asset.bytes);
    else if (asset.digest->empty()) a["digest"] = nullptr;
    else a["digest"] = *asset.digest;
    a["browser_download_url"] = server_.url(path);
    list.push_back(std::move(a));
    server_.route(path, Reply{.body = asset.bytes, .ranges = true});
  }
  nlohmann::ordered_json doc = {{"tag_name", tag}, {"name", tag}, {"draft", false}, {"prerelease", false},
                                {"assets", list}};
  std::string body = doc.dump();
  // Derived from the body, so an identical release keeps its ETag and a changed one gets another.
  std::string etag = "\"" + sha256_hex(body).substr(0, 16) + "\"";
  server_.route(release_path(repo), Reply{.body = std::move(body), .content_type = "application/json",
                                          .etag = std::move(etag)});
}

}  // namespace varu::testing
