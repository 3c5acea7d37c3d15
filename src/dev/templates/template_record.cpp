#include "dev/templates/template_record.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json/document.h"
#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/util/fs.h"

namespace varu::core::json {

template <>
struct Reader<dev::ModFile> {
  static Read<dev::ModFile> read(const Value& v) {
    dev::ModFile m;
    VARU_TRY_VOID(read_record(v, {.name = "ModFile"}, {required("file", m.file), required("sha1", m.sha1)}));
    return m;
  }
};

}  // namespace varu::core::json

namespace varu::dev {

namespace json = core::json;
using J = nlohmann::ordered_json;

std::string template_key(std::string_view minecraft, const std::optional<std::string>& workspace) {
  if (!workspace) return std::string(minecraft);
  return fmt::format("{}+{}", minecraft, *workspace);
}

std::string template_key(const TemplateRecord& record) { return template_key(record.minecraft, record.workspace); }

namespace {

json::Read<TemplateRecord> read_template_record(const json::Value& v) {
  TemplateRecord r;
  VARU_TRY_VOID(json::read_record(
      v, {.name = "TemplateRecord"},
      {json::required("minecraft", r.minecraft), json::required("instanceId", r.instance_id),
       json::field("loaderVersion", r.loader_version), json::required("stewardSha1", r.steward_sha1),
       json::required("mods", r.mods), json::required("modsHash", r.mods_hash),
       json::field("dataVersion", r.data_version), json::field("optimized", r.optimized),
       json::field("workspace", r.workspace), json::field("modrinth", r.modrinth), json::field("jars", r.jars),
       json::required("updatedAt", r.updated_at)}));
  return r;
}

J mod_files_json(const std::vector<ModFile>& files) {
  return json::json_array_of(files, [](const ModFile& m) { return J{{"file", m.file}, {"sha1", m.sha1}}; });
}

J record_json(const TemplateRecord& r) {
  J o{{"minecraft", r.minecraft}, {"instanceId", r.instance_id}};
  if (r.loader_version) o["loaderVersion"] = *r.loader_version;
  o["stewardSha1"] = r.steward_sha1;
  o["mods"] = mod_files_json(r.mods);
  o["modsHash"] = r.mods_hash;
  if (r.data_version) o["dataVersion"] = *r.data_version;
  o["optimized"] = r.optimized;
  if (r.workspace) o["workspace"] = *r.workspace;
  if (!r.modrinth.empty()) o["modrinth"] = r.modrinth;
  if (!r.jars.empty()) o["jars"] = mod_files_json(r.jars);
  o["updatedAt"] = r.updated_at;
  return o;
}

}  // namespace

TemplateMap parse_templates(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return {};
  auto members = doc->root().object();
  if (!members) return {};
  TemplateMap out;
  for (const json::Member& m : *members) {
    auto record = read_template_record(m.value());
    if (!record) return {};
    // A key given twice keeps its later record.
    out.insert_or_assign(std::string(m.key), std::move(*record));
  }
  return out;
}

TemplateMap load_templates(const std::filesystem::path& file) {
  auto text = core::read_whole_file(file);
  if (!text) return {};
  return parse_templates(*text);
}

core::Result<std::string> templates_text(const TemplateMap& templates) {
  J o = J::object();
  for (const auto& [key, record] : templates) o[key] = record_json(record);
  return json::write_pretty(o, "templates.json");
}

core::Status write_templates(const std::filesystem::path& file, const TemplateMap& templates) {
  auto text = templates_text(templates);
  if (!text) return core::fail(std::move(text).error());
  return core::write_private_file(file, *text);
}

}  // namespace varu::dev
