// Test helpers of the share links: recipes as JSON, the Modrinth versions
// that make their entries available, and the links' state pointed at the
// loopback share service and Modrinth.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "content/content/install_test_support.h"
#include "content/modrinth/client.h"
#include "core/http/factories.h"
#include "online/share_links/links.h"
#include "tests/support/fake_modrinth.h"
#include "tests/support/fake_varu_service.h"

namespace varu::online::testing {

// A content entry of a recipe.
struct Entry {
  std::string project;
  std::string version;
  std::string file;
  std::string kind = "mod";
  bool enabled = true;
  std::string sha1 = "";   // none: made from the file name
  std::string bytes = "";  // the file's bytes, when it is served

  std::string hash() const {
    if (!sha1.empty()) return sha1;
    return core::sha1_hex(bytes.empty() ? file : bytes);
  }
  nlohmann::ordered_json json() const {
    return {{"projectId", project}, {"versionId", version}, {"sha1", hash()},
            {"fileName", file},     {"enabled", enabled},   {"kind", kind}};
  }
};

// A format-1 Fabric 1.21 recipe named `name` with the entries.
inline nlohmann::ordered_json recipe(const std::vector<Entry>& entries, const std::string& name = "Pack") {
  nlohmann::ordered_json content = nlohmann::ordered_json::array();
  for (const Entry& e : entries) content.push_back(e.json());
  return {{"format", 1},
          {"name", name},
          {"minecraft", "1.21"},
          {"loader", {{"kind", "fabric"}, {"version", "0.16.0"}}},
          {"content", content}};
}

// Modrinth serves the entry's version with one file whose SHA-1 is the
// entry's, downloadable at `url`; its project named `title` when given.
inline void serve_entry(varu::testing::FakeModrinth& modrinth, const Entry& e, const std::string& url,
                        const std::string& title = "") {
  content::testing::FakeVersion v{
      .id = e.version, .project = e.project, .loaders = {"fabric"}, .game_versions = {"1.21"}};
  v.files = nlohmann::json::array({nlohmann::json{{"url", url},
                                                  {"filename", e.file},
                                                  {"hashes", {{"sha1", e.hash()}}},
                                                  {"size", e.bytes.empty() ? e.file.size() : e.bytes.size()},
                                                  {"primary", true}}});
  modrinth.add_version(e.version, v.json(), {e.hash()});
  if (!title.empty())
    modrinth.add_project(e.project, "slug-" + e.project,
                         nlohmann::json{{"id", e.project}, {"slug", "slug-" + e.project}, {"title", title}}.dump());
}

inline std::shared_ptr<content::ModrinthClient> modrinth_client(const varu::testing::FakeModrinth& modrinth) {
  auto client = content::modrinth_client_with_base(core::shared_http_client(), modrinth.v2(), "https://modrinth.test");
  return client ? *client : nullptr;
}

inline std::shared_ptr<ShareLinks> share_links(const varu::testing::FakeVaruService& service) {
  return std::make_shared<ShareLinks>(service_api_client(core::shared_http_client(), service.base()));
}

}  // namespace varu::online::testing
