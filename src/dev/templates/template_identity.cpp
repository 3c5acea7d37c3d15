/*
 * Derives the values that tell one template from another and writes them out as JSON.
 * list_template_mods selects a folder's jars, has jar_fingerprints hash them and sorts the result;
 * template_mods_hash turns such a list into text and hashes that. The text follows the list's
 * order, so lists with the same jars need the same order to give the same hash.
 */
#include "dev/templates/template_identity.h"

#include <algorithm>
#include <system_error>

#include "content/util/zip_archive.h"
#include "core/json/document.h"
#include "core/util/hash.h"
#include "core/util/path_name.h"

namespace varu::dev {

namespace fs = std::filesystem;

std::string jar_file_name(const fs::path& path) {
  auto name = core::last_normal_name(path);
  // Reached for "", "/" and "/a/..". The fallback keeps the result non-empty, which
  // copy_into_folder needs for its target name.
  if (!name) return "mod.jar";
  return core::path_display(fs::path(std::string(*name)));
}

core::Result<std::vector<ModFile>> jar_fingerprints(const std::vector<fs::path>& jars) {
  std::vector<ModFile> out;
  for (const fs::path& jar : jars) {
    auto digest = core::hash_file(jar, core::HashKind::Sha1);
    // One unreadable jar gives up the whole list, so a returned list matches the input index by
    // index.
    if (!digest) return core::fail(std::move(digest).error());
    out.push_back(ModFile{.file = jar_file_name(jar), .sha1 = core::digest_hex(digest->digest)});
  }
  return out;
}

core::Result<std::vector<ModFile>> list_template_mods(const fs::path& mods) {
  std::error_code ec;
  fs::directory_iterator it(mods, ec);
  if (ec) return core::fail(core::CoreError::io(mods, ec));
  std::vector<fs::path> jars;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.size() <= 3 || !name.ends_with(".jar")) continue;
    std::error_code type_ec;
    // The entry itself, links not followed: a link to a jar isn't kept.
    const fs::file_status status = it->symlink_status(type_ec);
    // Leaves out folders such as "x.jar" and entries whose type can't be read.
    if (type_ec || status.type() != fs::file_type::regular) continue;
    jars.push_back(it->path());
  }
  auto files = jar_fingerprints(jars);
  if (!files) return files;
  // Directory order isn't fixed, so sorting by name makes the list, and a hash over it,
  // independent of it. Names compare by bytes: upper case comes before lower case.
  std::stable_sort(files->begin(), files->end(), [](const ModFile& a, const ModFile& b) { return a.file < b.file; });
  return files;
}

std::string template_mods_hash(std::string_view minecraft, const std::optional<std::string>& loader_version,
                               const std::vector<ModFile>& mods) {
  std::string text;
  // A missing loader still gets its line, empty, so the jar lines can't slide into the loader's
  // place. Any change to this text changes the hash for the same content.
  text.append(minecraft).append("\n").append(loader_version.value_or("")).append("\n");
  for (const ModFile& m : mods) text.append(m.file).append(" ").append(m.sha1).append("\n");
  return core::sha1_hex(text).substr(0, 12);
}

std::optional<std::int64_t> read_data_version(const fs::path& client_jar) {
  auto archive = content::open_archive(client_jar);
  if (!archive) return std::nullopt;
  // version.json is a few hundred bytes; a bound keeps a hostile jar small.
  auto bytes = content::meta_icon_bytes(*archive, "version.json", 1 << 20);
  if (!bytes) return std::nullopt;
  auto doc = core::json::Document::parse(*bytes);
  if (!doc) return std::nullopt;
  auto value = doc->root().find("world_version");
  // A value written as 4189.0 or as a string isn't taken. The integer call below fails for one
  // beyond 64 bits, such as 9223372036854775808.
  if (!value || value->kind() != core::json::Kind::Integer) return std::nullopt;
  auto n = value->integer<std::int64_t>();
  if (!n) return std::nullopt;
  return *n;
}

nlohmann::ordered_json write_template_info(const TemplateInfo& info) {
  // ordered_json keeps keys in the order they are added, so the order of these statements is the
  // order in the output.
  nlohmann::ordered_json o{{"instanceId", info.instance_id}, {"minecraft", info.minecraft}};
  if (info.loader_version) o["loaderVersion"] = *info.loader_version;
  o["mods"] = info.mods;
  o["modsHash"] = info.mods_hash;
  o["cdsArchive"] = info.cds_archive.empty() ? std::string() : core::path_display(info.cds_archive);
  o["stewardJar"] = core::path_display(info.steward_jar);
  if (!info.workspace_jars.empty()) {
    auto jars = nlohmann::ordered_json::array();
    for (const fs::path& p : info.workspace_jars) jars.push_back(core::path_display(p));
    o["workspaceJars"] = std::move(jars);
  }
  return o;
}

}  // namespace varu::dev
