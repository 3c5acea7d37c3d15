/*
 * Serves canned JSON from a loopback server in two ways. Records given by tests go into maps,
 * which handlers set up once in the constructor read for each bulk request, and the same texts are
 * routed as fixed replies under paths of their own. A handler may run while a test is still adding
 * records, so both sides take mutex_ around the maps. Version lists, members, organizations and
 * searches bypass the maps: each is one reply, or one small handler, bound to its path.
 */
#include "tests/support/fake_modrinth.h"

#include <nlohmann/json.hpp>

#include "base/percent.h"

namespace varu::testing {

Reply FakeModrinth::json_reply(std::string body, int status) {
  return Reply{.status = status, .body = std::move(body), .content_type = "application/json"};
}

// Returns the first pair whose decoded key matches, so a repeated key gives its first value. Pairs
// are split before they are decoded, which keeps an escaped & or = inside its value: for "ids",
// the target /v2/projects?ids=%5B%22A%22%5D gives ["A"]. A key without = gives the same empty
// string as a missing key.
std::string FakeModrinth::query_value(std::string_view target, std::string_view key) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (base::form_decode_lenient(pair.substr(0, eq)) == key)
      return eq == std::string_view::npos ? "" : base::form_decode_lenient(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

// Parses without exceptions: malformed text becomes a discarded value, which is not an array, and
// so gives an empty list. Elements that are not strings are dropped.
std::vector<std::string> FakeModrinth::string_array(std::string_view json) {
  std::vector<std::string> out;
  auto parsed = nlohmann::json::parse(json, nullptr, false);
  if (!parsed.is_array()) return out;
  for (const auto& e : parsed)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

FakeModrinth::FakeModrinth() {
  // The inner handler holds a reference to the member map, not a copy, so records added after
  // construction are found. Records come back in the order asked, unknown ids are left out and no
  // match at all gives [].
  const auto bulk = [this](const std::map<std::string, std::string>& store) {
    return [this, &store](const RecordedRequest& r) {
      std::string body = "[";
      std::lock_guard lock(mutex_);
      bool first = true;
      for (const auto& id : string_array(query_value(r.target, "ids"))) {
        auto it = store.find(id);
        if (it == store.end()) continue;
        if (!first) body += ",";
        first = false;
        body += it->second;
      }
      return json_reply(body + "]");
    };
  };
  server_.route("/v2/projects", bulk(projects_));
  server_.route("/v2/versions", bulk(versions_));
  const auto by_hash = [this](const std::map<std::string, std::string>& store) {
    return [this, &store](const RecordedRequest& r) {
      auto parsed = nlohmann::json::parse(r.body, nullptr, false);
      if (!parsed.is_object() || !parsed.contains("hashes")) return json_reply(R"({"error":"invalid_input"})", 400);
      std::string body = "{";
      std::lock_guard lock(mutex_);
      bool first = true;
      for (const auto& h : parsed["hashes"]) {
        auto it = store.find(h.get<std::string>());
        if (it == store.end()) continue;
        if (!first) body += ",";
        first = false;
        // The key is dumped as JSON to get its quotes and escapes, while the stored value is JSON
        // text already and is pasted in unchanged.
        body += nlohmann::json(it->first).dump() + ":" + it->second;
      }
      return json_reply(body + "}");
    };
  };
  server_.route("/v2/version_files", by_hash(by_hash_));
  server_.route("/v2/version_files/update", by_hash(updates_));
}

void FakeModrinth::add_project(const std::string& id, const std::string& slug, std::string json) {
  {
    // The lock covers only the map writes and is released before the calls into the server.
    std::lock_guard lock(mutex_);
    projects_[id] = json;
    if (!slug.empty()) projects_[slug] = json;
  }
  server_.route("/v2/project/" + id, json_reply(json));
  if (!slug.empty()) server_.route("/v2/project/" + slug, json_reply(json));
}

void FakeModrinth::add_version(const std::string& id, std::string json, const std::vector<std::string>& sha1s) {
  {
    std::lock_guard lock(mutex_);
    versions_[id] = json;
    for (const auto& h : sha1s) by_hash_[h] = json;
  }
  server_.route("/v2/version/" + id, json_reply(json));
}

void FakeModrinth::add_update(const std::string& sha1, std::string json) {
  std::lock_guard lock(mutex_);
  updates_[sha1] = std::move(json);
}

void FakeModrinth::project_versions(const std::string& project, std::string json_array) {
  server_.route("/v2/project/" + project + "/version", json_reply(std::move(json_array)));
}

void FakeModrinth::project_versions_by_game(const std::string& project,
                                            std::map<std::string, std::string> by_game_version,
                                            std::string unfiltered) {
  // The handler owns its map and never changes it, so it needs no lock. With the filter
  // ["1.20.1","1.19"] only 1.20.1 is looked up; a filter that is not a JSON array, or an empty
  // one, is answered like an unknown version.
  server_.route("/v2/project/" + project + "/version",
                [by = std::move(by_game_version), all = std::move(unfiltered)](const RecordedRequest& r) {
                  const std::string filter = query_value(r.target, "game_versions");
                  if (filter.empty()) return json_reply(all);
                  const auto versions = string_array(filter);
                  const auto found = versions.empty() ? by.end() : by.find(versions.front());
                  return json_reply(found == by.end() ? "[]" : found->second);
                });
}

void FakeModrinth::members(const std::string& project_id, std::string json_array) {
  server_.route("/v2/project/" + project_id + "/members", json_reply(std::move(json_array)));
}

void FakeModrinth::organization(const std::string& id, std::string json) {
  server_.route("/v3/organization/" + id, json_reply(std::move(json)));
}

void FakeModrinth::search(std::string json) { server_.route("/v2/search", json_reply(std::move(json))); }

}  // namespace varu::testing
