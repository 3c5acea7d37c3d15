#include "game/instance/install_stamp.h"

#include <nlohmann/json.hpp>

#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/util/fs.h"
#include "game/instance/instance_config.h"

namespace varu::game {

namespace json = core::json;
using nlohmann::ordered_json;

namespace {

json::Read<StampJava> read_stamp_java(const json::Value& v) {
  StampJava j;
  VARU_TRY_VOID(json::read_record(v, {.name = "StampJava"},
                                  {json::required("component", j.component), json::required("major", j.major),
                                   json::field("runtime", j.runtime), json::required("arch", j.arch)}));
  return j;
}

json::Read<AppliedLibrary> read_applied(const json::Value& v) {
  AppliedLibrary a;
  VARU_TRY_VOID(json::read_record(v, {.name = "AppliedLibrary"},
                                  {json::required("rule", a.rule), json::required("from", a.from),
                                   json::required("to", a.to)}));
  return a;
}

json::Read<InstallStamp> read_stamp(const json::Value& v) {
  InstallStamp s;
  VARU_TRY_VOID(json::read_record(
      v, {.name = "InstallStamp"},
      {json::required("v", s.v), json::required("key", s.key), json::required("versionId", s.versionId),
       json::required("vanillaSha1", s.vanillaSha1), json::field("loaderSha1", s.loaderSha1),
       json::custom(
           "java",
           [&](const json::Value& j) -> json::ReadStatus {
             s.java = VARU_TRY(read_stamp_java(j));
             return {};
           },
           true),
       json::field("nativesDir", s.nativesDir), json::field("gameAssets", s.gameAssets),
       json::field("assetIndex", s.assetIndex), json::required("files", s.files), json::required("bytes", s.bytes),
       json::required("installedAt", s.installedAt), json::field("security", s.security),
       json::custom("securityLibraries", [&](const json::Value& l) -> json::ReadStatus {
         auto items = VARU_TRY(l.array());
         s.securityLibraries.clear();
         for (const json::Value& item : items) s.securityLibraries.push_back(VARU_TRY(read_applied(item)));
         return {};
       })}));
  return s;
}

}  // namespace

std::filesystem::path install_stamp_path(const core::Paths& paths, std::string_view id) {
  return instance_varu_dir(paths, id) / "install.json";
}

std::filesystem::path instance_version_json_path(const core::Paths& paths, std::string_view id) {
  return instance_varu_dir(paths, id) / "version.json";
}

std::filesystem::path placed_files_path(const core::Paths& paths, std::string_view id) {
  return instance_varu_dir(paths, id) / "install-files";
}

std::optional<std::string> install_key(const InstanceConfig& config) {
  std::string loader_version;
  if (config.loader.kind != Loader::Vanilla) {
    if (!config.loader.version) return std::nullopt;
    loader_version = *config.loader.version;
  }
  return config.gameVersion + "|" + std::string(loader_name(config.loader.kind)) + "|" + loader_version;
}

std::optional<InstallStamp> parse_install_stamp(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return std::nullopt;
  auto root = doc->root();
  if (!root.is_object() && !root.is_array()) return std::nullopt;
  auto stamp = read_stamp(root);
  if (!stamp || stamp->v != 1) return std::nullopt;
  return std::move(*stamp);
}

std::optional<InstallStamp> read_install_stamp(const core::Paths& paths, std::string_view id) {
  auto text = core::read_whole_file(install_stamp_path(paths, id));
  if (!text) return std::nullopt;
  return parse_install_stamp(*text);
}

core::Result<std::string> write_install_stamp(const InstallStamp& s) {
  const auto omit = json::Absent::Omit;
  ordered_json o = ordered_json::object();
  o["v"] = s.v;
  o["key"] = s.key;
  o["versionId"] = s.versionId;
  o["vanillaSha1"] = s.vanillaSha1;
  json::put(o, "loaderSha1", s.loaderSha1, omit);
  ordered_json java = ordered_json::object();
  java["component"] = s.java.component;
  java["major"] = s.java.major;
  json::put(java, "runtime", s.java.runtime, json::Absent::Null);
  java["arch"] = s.java.arch;
  o["java"] = std::move(java);
  json::put(o, "nativesDir", s.nativesDir, omit);
  json::put(o, "gameAssets", s.gameAssets, omit);
  json::put(o, "assetIndex", s.assetIndex, json::Absent::Null);
  o["files"] = s.files;
  o["bytes"] = s.bytes;
  o["installedAt"] = s.installedAt;
  if (!s.security.empty()) o["security"] = s.security;
  if (!s.securityLibraries.empty()) {
    ordered_json list = ordered_json::array();
    for (const auto& a : s.securityLibraries) list.push_back(ordered_json{{"rule", a.rule}, {"from", a.from}, {"to", a.to}});
    o["securityLibraries"] = std::move(list);
  }
  return json::write_pretty(o, "install stamp");
}

bool installed(const core::Paths& paths, std::string_view id, const InstanceConfig& config) {
  auto key = install_key(config);
  if (!key) return false;
  auto stamp = read_install_stamp(paths, id);
  return stamp && stamp->key == *key;
}

}  // namespace varu::game
