/*
 * Turns an install stamp into JSON text and back, and decides from it whether an instance counts
 * as installed. One row list, `stamp_fields`, drives both directions, so reading and writing share
 * the same keys. The check builds a key from the instance's record, loads the stamp from disk and
 * compares the two keys; a stamp that is missing or can't be decoded gives the same answer as one
 * with another key.
 */
#include "game/instance/install_stamp.h"

#include <nlohmann/json.hpp>

#include "core/json/record.h"
#include "core/json/record_fields.h"
#include "core/json/writer.h"
#include "core/util/fs.h"
#include "game/instance/instance_config.h"

namespace varu::game {

namespace json = core::json;
namespace rows = core::json::rows;

template <json::Over<StampJava> Self>
json::Description<Self> describe(Self& j) {
  return {.rules = {.name = "StampJava"},
          .fields = {rows::required("component", j.component), rows::required("major", j.major),
                     rows::field("runtime", j.runtime, json::Absent::Null), rows::required("arch", j.arch)}};
}

template <json::Over<AppliedLibrary> Self>
json::Description<Self> describe(Self& a) {
  return {.rules = {.name = "AppliedLibrary"},
          .fields = {rows::required("rule", a.rule), rows::required("from", a.from), rows::required("to", a.to)}};
}

namespace {

// The security keys are left out when no rule applies.
template <class Self>
json::FieldsFor<Self> stamp_fields(Self& s) {
  using rows::Omit;
  // The order of the rows is the key order of the written file, so moving one changes the bytes of
  // stamps written afterwards.
  return {
      rows::required("v", s.v),
      rows::required("key", s.key),
      rows::required("versionId", s.version_id),
      rows::required("vanillaSha1", s.vanilla_sha1),
      rows::field("loaderSha1", s.loader_sha1),
      rows::required("java", s.java),
      rows::field("nativesDir", s.natives_dir),
      rows::field("gameAssets", s.game_assets),
      rows::field("assetIndex", s.asset_index, json::Absent::Null),
      rows::required("files", s.files),
      rows::required("bytes", s.bytes),
      rows::required("installedAt", s.installed_at),
      rows::field("security", s.security, Omit::Default),
      rows::field("securityLibraries", s.security_libraries, Omit::Default),
  };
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
  // A version left on a vanilla record is ignored, so it can't change the key: 1.8.9 gives
  // "1.8.9|vanilla|", with the last part empty.
  if (config.loader.kind != Loader::Vanilla) {
    if (!config.loader.version) return std::nullopt;
    loader_version = *config.loader.version;
  }
  return config.game_version + "|" + std::string(loader_name(config.loader.kind)) + "|" + loader_version;
}

std::optional<InstallStamp> parse_install_stamp(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return std::nullopt;
  auto root = doc->root();
  // An array is let through for the positional form; a bare number, text or null stops here.
  if (!root.is_object() && !root.is_array()) return std::nullopt;
  InstallStamp stamp;
  // A stamp that decodes but has another `v`, such as 2, counts as none, so `installed` answers
  // false for it.
  if (!stamp_fields(stamp).read(root, {.name = "InstallStamp"}) || stamp.v != 1) return std::nullopt;
  return stamp;
}

std::optional<InstallStamp> read_install_stamp(const core::Paths& paths, std::string_view id) {
  auto text = core::read_whole_file(install_stamp_path(paths, id));
  if (!text) return std::nullopt;
  return parse_install_stamp(*text);
}

core::Result<std::string> write_install_stamp(const InstallStamp& stamp) {
  return json::write_pretty(stamp_fields(stamp).write(), "install stamp");
}

bool installed(const core::Paths& paths, std::string_view id, const InstanceConfig& config) {
  auto key = install_key(config);
  if (!key) return false;
  auto stamp = read_install_stamp(paths, id);
  // Compares the keys alone: the stamp's file count, byte count and checksums play no part, and no
  // game file is looked at.
  return stamp && stamp->key == *key;
}

}  // namespace varu::game
