// Test helpers for installs: Modrinth version records built as JSON, and a
// project's version list on the fake that filters by the "loaders" and
// "game_versions" of the query as Modrinth does.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/download/batch.h"
#include "core/endpoints.h"
#include "core/http/factories.h"
#include "core/util/hash.h"
#include "tests/support/fake_modrinth.h"
#include "tests/support/http_server.h"

namespace varu::content::testing {

struct FakeVersion {
  std::string id;
  std::string project;
  std::vector<std::string> loaders = {"fabric"};
  std::vector<std::string> game_versions = {"1.20.1"};
  std::string type = "release";
  std::string date = "2024-01-01T00:00:00Z";
  std::string status = "listed";
  nlohmann::json files = nlohmann::json::array({nlohmann::json{
      {"url", "https://cdn.test/f.jar"}, {"filename", "f.jar"}, {"hashes", nlohmann::json::object()}, {"size", 1},
      {"primary", true}}});
  nlohmann::json dependencies = nlohmann::json::array();

  std::string json() const {
    return nlohmann::json{{"id", id},           {"project_id", project},     {"version_number", "v-" + id},
                          {"version_type", type}, {"status", status},        {"date_published", date},
                          {"loaders", loaders}, {"game_versions", game_versions}, {"files", files},
                          {"dependencies", dependencies}}
        .dump();
  }
};

inline nlohmann::json required_project(const std::string& project) {
  return {{"project_id", project}, {"dependency_type", "required"}};
}

// Serves /v2/version/<id> for each version and /v2/project/<project>/version
// with the versions whose loaders and game versions meet the query's.
inline void serve_versions(varu::testing::FakeModrinth& fake, const std::string& project,
                           const std::vector<FakeVersion>& versions) {
  for (const FakeVersion& v : versions) fake.add_version(v.id, v.json());
  fake.server().route("/v2/project/" + project + "/version", [versions](const varu::testing::RecordedRequest& r) {
    const auto wanted = [&](const char* key) {
      return varu::testing::FakeModrinth::string_array(varu::testing::FakeModrinth::query_value(r.target, key));
    };
    const auto loaders = wanted("loaders");
    const auto games = wanted("game_versions");
    const auto meets = [](const std::vector<std::string>& want, const std::vector<std::string>& have) {
      if (want.empty()) return true;
      for (const auto& w : want)
        for (const auto& h : have)
          if (w == h) return true;
      return false;
    };
    nlohmann::json out = nlohmann::json::array();
    for (const FakeVersion& v : versions)
      if (meets(loaders, v.loaders) && meets(games, v.game_versions)) out.push_back(nlohmann::json::parse(v.json()));
    return varu::testing::Reply{.body = out.dump(), .content_type = "application/json"};
  });
}

// A downloader that retries at once.
inline core::Downloader quick_downloader() {
  core::DownloadPolicy policy;
  policy.base_delay = std::chrono::milliseconds(1);
  policy.max_delay = std::chrono::milliseconds(20);
  return core::Downloader(core::shared_http_client(), policy);
}

// A loopback stand-in for Modrinth's file host: the endpoints table points
// its file host at it, so plain http from it passes the https check.
struct FakeCdn {
  // The files' requests being answered now and the most answered at once;
  // `hold`, when set, runs inside each answer (on the server's thread)
  // before it goes out, so a test can hold one file's reads.
  std::atomic<int> in_flight{0};
  std::atomic<int> most_in_flight{0};
  // Set from the test's thread while the server's threads read it, so it
  // is kept under a lock and called from a copy.
  struct Hold {
    using Fn = std::function<void(const varu::testing::RecordedRequest&)>;
    Hold& operator=(Fn f) {
      std::lock_guard lock(mutex);
      fn = std::move(f);
      return *this;
    }
    void operator()(const varu::testing::RecordedRequest& r) const {
      Fn f;
      {
        std::lock_guard lock(mutex);
        f = fn;
      }
      if (f) f(r);
    }
    mutable std::mutex mutex;
    Fn fn;
  } hold;

  varu::testing::HttpServer server;
  core::Endpoints endpoints = [this] {
    core::Endpoints e = core::Endpoints::builtin();
    e.set(core::Endpoint::ModrinthCdn, server.url());
    return e;
  }();

  struct File {
    std::string filename;
    std::string bytes;
    bool sha1 = true;
    bool sha512 = true;
    bool primary = true;
    std::optional<std::string> file_type;
  };
  // Serves the bytes at /files/<n>, byte ranges too, and gives the Modrinth
  // file record.
  nlohmann::json serve(const File& f) {
    const std::string path = "/files/" + std::to_string(served_++);
    server.route(path, [this, bytes = f.bytes](const varu::testing::RecordedRequest& r) {
      const int now = ++in_flight;
      for (int most = most_in_flight.load(); now > most && !most_in_flight.compare_exchange_weak(most, now);) {
      }
      hold(r);
      --in_flight;
      return varu::testing::Reply{.body = bytes, .ranges = true};
    });
    nlohmann::json hashes = nlohmann::json::object();
    if (f.sha1) hashes["sha1"] = core::digest_hex(core::digest_of_bytes(core::HashKind::Sha1, f.bytes));
    if (f.sha512) hashes["sha512"] = core::digest_hex(core::digest_of_bytes(core::HashKind::Sha512, f.bytes));
    nlohmann::json out{{"url", server.url(path)}, {"filename", f.filename}, {"hashes", hashes},
                       {"size", f.bytes.size()}, {"primary", f.primary}};
    if (f.file_type) out["file_type"] = *f.file_type;
    return out;
  }
  int served_ = 0;
};

}  // namespace varu::content::testing
