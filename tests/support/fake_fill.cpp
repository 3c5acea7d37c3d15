/*
 * Serves projects, versions and builds as JSON documents, along with the jars they point to.
 * Adding a build lists its version, then routes the version document, the latest-build document
 * and the jar. The lists behind them are guarded by mutex_, and a change builds the affected
 * documents anew.
 */
#include "tests/support/fake_fill.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "tests/support/fake_adoptium.h"

namespace varu::testing {

namespace {

Reply document(std::string body) {
  // The tag comes from the body, so equal documents share one; it has to be computed before body
  // is moved.
  std::string etag = "\"" + sha256_hex(body).substr(0, 16) + "\"";
  return Reply{.body = std::move(body), .content_type = "application/json", .etag = std::move(etag)};
}

// "1.21.4" and "1.21-rc1" both give "1.21", as does "1.21" itself, where no second separator is
// found and substr takes everything. A version without a dot is its own group.
std::string group_of(const std::string& version) {
  const auto first = version.find('.');
  if (first == std::string::npos) return version;
  const auto second = version.find_first_of(".-", first + 1);
  return version.substr(0, second);
}

}  // namespace

std::string FakeFill::jar_path(const std::string& project, const std::string& name) {
  return "/files/" + project + "/" + name;
}

// The caller holds mutex_, as versions_ is used here without locking.
void FakeFill::publish_project(const std::string& project) {
  auto versions = nlohmann::ordered_json::object();
  for (const auto& [group, list] : versions_[project]) versions[group] = list;
  nlohmann::ordered_json doc = {{"project", {{"id", project}, {"name", project}}}, {"versions", versions}};
  server_.route("/v3/projects/" + project, document(doc.dump()));
}

void FakeFill::list_version(const std::string& project, const std::string& version) {
  std::lock_guard lock(mutex_);
  auto& group = versions_[project][group_of(version)];
  if (std::find(group.begin(), group.end(), version) == group.end()) group.push_back(version);
  publish_project(project);
}

void FakeFill::add_build(const std::string& project, const std::string& version, std::int64_t build,
                         const std::string& name, std::string bytes, std::optional<int> java) {
  // This comes before the lock below because list_version locks mutex_ itself.
  list_version(project, version);
  std::lock_guard lock(mutex_);
  auto& ids = builds_[project + "/" + version];
  ids.push_back(build);
  const std::string version_path = "/v3/projects/" + project + "/versions/" + version;
  nlohmann::ordered_json info = {{"id", version}};
  if (java) info["java"] = {{"version", {{"minimum", *java}}}, {"flags", {{"recommended", nlohmann::json::array()}}}};
  server_.route(version_path, document(nlohmann::ordered_json{{"version", info}, {"builds", ids}}.dump()));
  // Latest means last added, not highest: after build 10 and then 9, this describes 9.
  nlohmann::ordered_json latest = {
      {"id", build},
      {"time", "2026-12-01T12:00:00Z"},
      {"channel", "STABLE"},
      {"commits", nlohmann::json::array()},
      {"downloads",
       {{"server:default",
         {{"name", name},
          {"checksums", {{"sha256", sha256_hex(bytes)}}},
          {"size", bytes.size()},
          {"url", server_.url(jar_path(project, name))}}}}}};
  server_.route(version_path + "/builds/latest", document(latest.dump()));
  // bytes is moved away here, so its checksum and size are taken above.
  server_.route(jar_path(project, name), Reply{.body = std::move(bytes), .ranges = true});
}

}  // namespace varu::testing
